#pragma once

// A program of the simulated machine that no service stands for: a copy of sleep at a path
// under the machine's root, started by the test as a process of its own and killed when
// the object goes. While it runs, the machine's file system treats its file (and every
// folder above it) as a Windows program in use.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace morvantel::testing {

class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& program) {
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string path = program.string();
    char argument[] = "600";
    char* argv[] = {const_cast<char*>(path.c_str()), argument, nullptr};
    // posix_spawn returns once the child runs the program, so its /proc link names it.
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningProgram() { End(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool running() const { return pid_ > 0; }
  // Ends the program and waits for it, so that its file is no longer in use.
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
