#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "core/framework/rollback_list.h"

namespace morvantel::core::framework {

// The instance's NuGet pool of one install, built beside the live pool and moved in only
// once every check of the install has passed: a release that fails half way never leaves
// its packages mixed into the pool the hosts load while the markers name the old version.
//
// The staging folder "<version dir>/.staging-pool-<stamp>" lies on the live pool's file
// system, so that moving the files in is a rename each.
class StagedPool {
 public:
  static constexpr std::string_view kFolderPrefix = ".staging-pool-";

  StagedPool(const std::filesystem::path& version_dir, std::string_view stamp);

  // Creates the staging folder (once) and registers its removal with the undo actions, so
  // that a failing install removes it after the undo of a commit has used it.
  void Create(RollbackList& rollback, std::ostream& errors);

  // Where the install writes the pool ("NugetPkgs", "NugetLibs", "runtimes").
  std::filesystem::path Root() const { return folder_ / "pool"; }
  // Where files outside the pool that the install replaces wait until it stands.
  std::filesystem::path SetAsideFolder() const { return folder_ / "set-aside"; }
  // Where the commit moves the live pool's files it replaces, at their places below it.
  std::filesystem::path ReplacedFolder() const { return folder_ / "replaced"; }

  // Moves every staged file to the same place below the live pool, replacing what stands
  // there, and registers an undo action that takes the moved files out again, puts the
  // replaced ones back and removes the folders it created. A failure part way is undone
  // by the same action.
  void CommitInto(const std::filesystem::path& live_pool, RollbackList& rollback);

  // Removes the staging folder (best effort; a failure is one line on the stream).
  void Discard(std::ostream& errors) const;

 private:
  std::filesystem::path folder_;
  bool created_ = false;
};

}  // namespace morvantel::core::framework
