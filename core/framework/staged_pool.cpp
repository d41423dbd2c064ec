#include "core/framework/staged_pool.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "core/framework/host_files.h"
#include "core/framework/install_swap.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

using common::fs::Files;

// What a commit changed in the live pool, in the order it changed it.
struct CommitJournal {
  struct MovedFile {
    fs::path target;
    std::optional<fs::path> replaced;  // where the file it replaced waits
  };
  std::vector<fs::path> created_folders;
  std::vector<MovedFile> moved_files;

  void Undo() const {
    for (auto it = moved_files.rbegin(); it != moved_files.rend(); ++it) {
      Files().Remove(it->target);
      if (it->replaced) Files().Rename(*it->replaced, it->target);
    }
    for (auto it = created_folders.rbegin(); it != created_folders.rend(); ++it) {
      host_files::RemoveWhenPossible(*it);  // only when it is empty again
    }
  }
};

}  // namespace

StagedPool::StagedPool(const fs::path& version_dir, std::string_view stamp)
    : folder_(version_dir /
              common::fs::PathFromUtf8(std::string(kFolderPrefix) + std::string(stamp))) {}

void StagedPool::Create(RollbackList& rollback, std::ostream& errors) {
  if (created_) return;
  rollback.push_back([this, &errors] { Discard(errors); });
  Files().CreateFolders(Root());
  created_ = true;
}

void StagedPool::CommitInto(const fs::path& live_pool, RollbackList& rollback) {
  auto journal = std::make_shared<CommitJournal>();
  rollback.push_back([journal] { journal->Undo(); });
  const fs::path staged = Root();
  const fs::path replaced_root = ReplacedFolder();
  if (!host_files::IsRealFolder(staged)) return;
  const host_files::FolderTree entries = host_files::ListTree(staged);
  if (entries.folders.empty() && entries.files.empty()) return;
  // A folder of the live pool is reached in whatever letter case it has there; only what
  // is not there at all is made, and taken back by the undo.
  std::vector<fs::path> missing;
  for (fs::path at = live_pool; !at.empty() && !Files().Exists(at); at = at.parent_path()) {
    missing.push_back(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Files().CreateFolder(*it);
    journal->created_folders.push_back(*it);
  }
  for (const fs::path& relative : entries.folders) {
    const fs::path target = live_pool / relative;
    if (Files().Exists(target)) continue;
    Files().CreateFolder(target);
    journal->created_folders.push_back(target);
  }
  // A file in the way is moved aside, never overwritten: Windows lets a running program be
  // renamed but not replaced, and a file it refuses to let go stops the commit before
  // anything of it is lost.
  for (const fs::path& relative : entries.files) {
    const fs::path target = live_pool / relative;
    CommitJournal::MovedFile moved{target, std::nullopt};
    if (Files().Exists(target)) {
      const fs::path aside = replaced_root / relative;
      Files().CreateFolders(aside.parent_path());
      Files().Rename(target, aside);
      moved.replaced = aside;
    }
    journal->moved_files.push_back(std::move(moved));
    Files().Rename(staged / relative, target);
  }
}

void StagedPool::Discard(std::ostream& errors) const {
  InstallSwapHelper::TryDeleteDirectory(folder_, errors);
}

}  // namespace morvantel::core::framework
