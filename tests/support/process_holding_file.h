#pragma once

// Another process of this Linux machine that holds a file open, as an operator's
// `sleep 300 <Web/app.log` does: a real sleep started by the test with the file on its
// standard input, killed (and waited for) when the object goes. It takes no lock and runs
// nothing of the machine's: what holds the file is the open descriptor alone.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace morvantel::testing {

class ProcessHoldingFile {
 public:
  explicit ProcessHoldingFile(const std::filesystem::path& file) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, file.c_str(), O_RDONLY, 0);
    char program[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {program, seconds, nullptr};
    // posix_spawn returns once the child runs sleep, so its descriptor is open by then; a
    // file that cannot be opened fails the spawn.
    if (::posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~ProcessHoldingFile() { End(); }
  ProcessHoldingFile(const ProcessHoldingFile&) = delete;
  ProcessHoldingFile& operator=(const ProcessHoldingFile&) = delete;

  bool holding() const { return pid_ > 0; }
  // Ends the process and waits for it, so that the file is no longer open.
  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace morvantel::testing
