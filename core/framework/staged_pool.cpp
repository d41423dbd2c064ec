#include "core/framework/staged_pool.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/framework/install_swap.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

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
      fs::remove(it->target);
      if (it->replaced) fs::rename(*it->replaced, it->target);
    }
    for (auto it = created_folders.rbegin(); it != created_folders.rend(); ++it) {
      std::error_code ignored;
      fs::remove(*it, ignored);  // only when it is empty again
    }
  }
};

// The staged entries, parents before children, in a fixed order.
std::vector<fs::path> StagedEntries(const fs::path& root) {
  std::vector<fs::path> entries;
  if (!fs::is_directory(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(fs::relative(entry.path(), root));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

StagedPool::StagedPool(const fs::path& version_dir, std::string_view stamp)
    : folder_(version_dir / (std::string(kFolderPrefix) + std::string(stamp))) {}

void StagedPool::Create(RollbackList& rollback, std::ostream& errors) {
  if (created_) return;
  rollback.push_back([this, &errors] { Discard(errors); });
  fs::create_directories(Root());
  created_ = true;
}

void StagedPool::CommitInto(const fs::path& live_pool, RollbackList& rollback) {
  auto journal = std::make_shared<CommitJournal>();
  rollback.push_back([journal] { journal->Undo(); });
  const fs::path staged = Root();
  const fs::path replaced_root = folder_ / "replaced";
  const std::vector<fs::path> entries = StagedEntries(staged);
  if (entries.empty()) return;
  std::vector<fs::path> missing;
  for (fs::path at = live_pool; !at.empty() && !fs::exists(at); at = at.parent_path()) {
    missing.push_back(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);
    journal->created_folders.push_back(*it);
  }
  for (const fs::path& relative : entries) {
    const fs::path source = staged / relative;
    const fs::path target = live_pool / relative;
    if (fs::is_directory(fs::symlink_status(source))) {
      if (!fs::exists(fs::symlink_status(target))) {
        fs::create_directory(target);
        journal->created_folders.push_back(target);
      }
      continue;
    }
    CommitJournal::MovedFile moved{target, std::nullopt};
    if (fs::exists(fs::symlink_status(target))) {
      const fs::path aside = replaced_root / relative;
      fs::create_directories(aside.parent_path());
      fs::rename(target, aside);
      moved.replaced = aside;
    }
    journal->moved_files.push_back(std::move(moved));
    fs::rename(source, target);
  }
}

void StagedPool::Discard(std::ostream& errors) const {
  InstallSwapHelper::TryDeleteDirectory(folder_, errors);
}

}  // namespace morvantel::core::framework
