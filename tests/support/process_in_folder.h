#pragma once

// Another process of this Linux machine that stands in a folder, as an operator's shell left
// in `C:\Morvantel\Web` does: a real sleep started by the test with that folder as its
// current folder, killed (and waited for) when the object goes. It holds no file and runs
// nothing of the machine's: what holds the folder is its current folder alone.
#include <spawn.h>

#include <filesystem>
#include <memory>

#include "tests/support/spawned_child.h"

namespace morvantel::testing {

class ProcessInFolder {
 public:
  explicit ProcessInFolder(const std::filesystem::path& folder) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    char program[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {program, seconds, nullptr};
    // posix_spawn returns once the child runs sleep, so it stands in the folder by then; a
    // folder that cannot be entered fails the spawn.
    child_ = std::make_unique<SpawnedChild>(program, argv, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
  }

  bool standing() const { return child_->started(); }
  // Ends the process and waits for it, so that the folder is no longer its current folder.
  void End() { child_->End(); }

 private:
  std::unique_ptr<SpawnedChild> child_;
};

}  // namespace morvantel::testing
