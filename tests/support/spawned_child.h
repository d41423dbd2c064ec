#pragma once

// A child process a test starts with posix_spawn and owns: killed and waited for when the
// object goes (or at End), so that what it ran or held is free again once the test says so.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvantel::testing {

class SpawnedChild {
 public:
  // Starts the program with the arguments (argv[0] first, a null pointer last) and the file
  // actions, if any; posix_spawn returns once the child runs the program.
  SpawnedChild(const char* program, char* const argv[],
               const posix_spawn_file_actions_t* actions = nullptr) {
    if (::posix_spawn(&pid_, program, actions, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~SpawnedChild() { End(); }
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // Ends the child and waits for it.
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
