#include "tests/support/temp_dir.h"

#include "tools/package_builders/unique_folder.h"

namespace morvantel::testing {

// The unique name is picked and the folder made in one step, so parallel test processes
// never share one.
TempDir::TempDir(std::string_view prefix)
    : path_(tools::package_builders::MakeUniqueFolder(std::filesystem::temp_directory_path(),
                                                      prefix)) {}

TempDir::~TempDir() {
  Remove();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

namespace {

// Tests may leave read-only folders behind on purpose; opening them up first keeps the
// removal from stopping half way.
void OpenUpFolders(const std::filesystem::path& root) noexcept {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
}

}  // namespace

void TempDir::Remove() noexcept {
  if (!path_.empty()) {
    OpenUpFolders(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

}  // namespace morvantel::testing
