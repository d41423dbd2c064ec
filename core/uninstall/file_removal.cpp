#include "core/uninstall/file_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/fs/path_safety.h"

namespace morvantel::core::uninstall {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kDirectoryNoFollow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Descriptor OpenChildDirectory(int parent, const std::string& name, const fs::path& shown) {
  const int fd = ::openat(parent, name.c_str(), kDirectoryNoFollow);
  if (fd < 0) {
    const int error = errno;
    // With O_DIRECTORY a link is refused as ENOTDIR (ELOOP without); say what it means.
    struct stat status {};
    if ((error == ELOOP || error == ENOTDIR) &&
        ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      Fail("a link stands in the place of a folder and is not followed", shown, ELOOP);
    }
    Fail("cannot open folder", shown, error);
  }
  return Descriptor(fd);
}

// The folder that holds the target's last component, and that component's name.
struct ParentHandle {
  Descriptor folder;
  std::string leaf;
};

ParentHandle OpenParent(const fs::path& target, const fs::path& anchor) {
  const fs::path normal_target = common::fs::NormalizeRoot(target);
  const std::string leaf = normal_target.filename().string();
  if (leaf.empty()) Fail("cannot remove a root", normal_target, EPERM);

  if (!anchor.empty()) {
    const fs::path normal_anchor = common::fs::NormalizeRoot(anchor);
    if (common::fs::IsStrictlyInside(normal_anchor, normal_target)) {
      const int fd = ::open(normal_anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) Fail("cannot open folder", normal_anchor, errno);
      Descriptor folder(fd);
      fs::path shown = normal_anchor;
      const fs::path relative = normal_target.lexically_relative(normal_anchor);
      std::vector<std::string> parts;
      for (const auto& part : relative) parts.push_back(part.string());
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        shown /= parts[i];
        folder = OpenChildDirectory(folder.get(), parts[i], shown);
      }
      return ParentHandle{std::move(folder), leaf};
    }
  }
  const fs::path parent = normal_target.parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open folder", parent, errno);
  return ParentHandle{Descriptor(fd), leaf};
}

std::vector<std::string> EntryNames(int folder, const fs::path& shown) {
  // fdopendir takes the descriptor over; hand it a copy so the caller's stays open.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) Fail("cannot list folder", shown, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int error = errno;
    ::close(copy);
    Fail("cannot list folder", shown, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) Fail("cannot list folder", shown, error);
  return names;
}

void RemoveEntry(int parent, const std::string& name, const fs::path& shown);

void RemoveContents(int folder, const fs::path& shown) {
  for (const std::string& name : EntryNames(folder, shown)) RemoveEntry(folder, name, shown / name);
}

void RemoveEntry(int parent, const std::string& name, const fs::path& shown) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;  // gone meanwhile
    Fail("cannot remove", shown, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    {
      Descriptor folder = OpenChildDirectory(parent, name, shown);
      RemoveContents(folder.get(), shown);
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) Fail("cannot remove", shown, errno);
    return;
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0) Fail("cannot remove", shown, errno);
}

}  // namespace

void NoFollowFileRemoval::RemoveTree(const fs::path& target, const fs::path& anchor) {
  ParentHandle parent = OpenParent(target, anchor);
  RemoveEntry(parent.folder.get(), parent.leaf, common::fs::NormalizeRoot(target));
}

void NoFollowFileRemoval::RemoveEmptyDirectory(const fs::path& directory, const fs::path& anchor) {
  ParentHandle parent = OpenParent(directory, anchor);
  const fs::path shown = common::fs::NormalizeRoot(directory);
  struct stat status {};
  if (::fstatat(parent.folder.get(), parent.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail("cannot remove", shown, errno);
  }
  if (!S_ISDIR(status.st_mode)) Fail("cannot remove", shown, ENOTDIR);
  if (::unlinkat(parent.folder.get(), parent.leaf.c_str(), AT_REMOVEDIR) != 0) {
    Fail("cannot remove", shown, errno);
  }
}

void NoFollowFileRemoval::RemoveFile(const fs::path& file, const fs::path& anchor) {
  ParentHandle parent = OpenParent(file, anchor);
  const fs::path shown = common::fs::NormalizeRoot(file);
  struct stat status {};
  if (::fstatat(parent.folder.get(), parent.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail("cannot remove", shown, errno);
  }
  if (S_ISDIR(status.st_mode)) Fail("cannot remove", shown, EISDIR);
  if (::unlinkat(parent.folder.get(), parent.leaf.c_str(), 0) != 0) {
    Fail("cannot remove", shown, errno);
  }
}

}  // namespace morvantel::core::uninstall
