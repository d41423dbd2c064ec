#pragma once

// Another process of this Linux machine that holds a file open, as an operator's
// `sleep 300 <Web/app.log` does: a real sleep started by the test with the file on its
// standard input, killed (and waited for) when the object goes. It takes no lock and runs
// nothing of the machine's: what holds the file is the open descriptor alone.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/support/spawned_child.h"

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
    child_ = std::make_unique<SpawnedChild>(program, argv, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
  }

  bool holding() const { return child_->started(); }
  // Ends the process and waits for it, so that the file is no longer open.
  void End() { child_->End(); }

 private:
  std::unique_ptr<SpawnedChild> child_;
};

}  // namespace morvantel::testing
