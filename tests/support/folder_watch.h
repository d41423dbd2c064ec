#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvantel::testing {

// Everything made, removed, renamed or written in a tree while the watch lasts, also what
// was made and removed again in between: for the runs that must leave no trace even while
// they run. Every folder of the tree when the watch starts is watched (inotify); a folder
// made later is reported where it was made.
class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& root);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // What happened since the watch started or was last asked, as "<what> <path>" lines
  // ("made C/Ops/Setup", "written C/x.json", "removed ...", "moved ..."), paths relative to
  // the root.
  std::vector<std::string> Changes();

 private:
  void Watch(const std::filesystem::path& folder);

  std::filesystem::path root_;
  int fd_ = -1;
  std::vector<std::pair<int, std::filesystem::path>> watched_;
};

}  // namespace morvantel::testing
