#include "platform/machine_files/busy_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/fs/path_safety.h"

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;

// The kernel marks the link of a file that was removed while open.
constexpr std::string_view kDeletedMark = " (deleted)";

std::optional<fs::path> ReadLink(const std::string& link) {
  char buffer[4096];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  const std::string_view target(buffer, static_cast<std::size_t>(n));
  if (target.empty() || target.front() != '/' || target.ends_with(kDeletedMark)) {
    return std::nullopt;
  }
  return fs::path(std::string(target));
}

// The process ids that /proc lists.
template <typename Visit>
void ForEachProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    visit(name);
  }
  ::closedir(proc);
}

void GatherExecuting(const fs::path& root, std::vector<fs::path>& executing) {
  std::string link = "/proc/";
  ForEachProcess([&](std::string_view pid) {
    link.resize(6);
    link.append(pid).append("/exe");
    auto exe = ReadLink(link);
    if (exe && common::fs::IsInsideOrSame(root, *exe)) executing.push_back(std::move(*exe));
  });
}

// The whole of a file of /proc, which tells no size ahead.
std::string ReadProcFile(const char* file) {
  std::string text;
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The next blank-separated field of the line, taken off its front.
std::string_view NextField(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF": an exclusive flock and its file's
// device and inode. Waiters ("1: -> FLOCK ...") and other kinds of locks are passed over.
std::optional<LockedFile> ParseLocksLine(std::string_view line) {
  NextField(line);  // the lock's number
  if (NextField(line) != "FLOCK") return std::nullopt;
  NextField(line);  // ADVISORY or MANDATORY
  if (NextField(line) != "WRITE") return std::nullopt;
  NextField(line);  // the holder's pid
  std::string_view file = NextField(line);
  const std::size_t first = file.find(':');
  const std::size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  LockedFile lock;
  if (!ParseNumber(file.substr(0, first), lock.major, 16) ||
      !ParseNumber(file.substr(first + 1, second - first - 1), lock.minor, 16) ||
      !ParseNumber(file.substr(second + 1), lock.inode, 10)) {
    return std::nullopt;
  }
  return lock;
}

void GatherLocked(const LockedFile& device, std::vector<LockedFile>& locked) {
  const std::string locks = ReadProcFile("/proc/locks");
  for (std::string_view rest = locks; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const auto lock = ParseLocksLine(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (lock && lock->major == device.major && lock->minor == device.minor) {
      locked.push_back(*lock);
    }
  }
}

LockedFile DeviceOf(const struct stat& info) {
  return {::major(info.st_dev), ::minor(info.st_dev), 0};
}

bool IsLocked(const std::vector<LockedFile>& locked, const LockedFile& device,
              std::uintmax_t inode) {
  return std::any_of(locked.begin(), locked.end(), [&](const LockedFile& lock) {
    return lock.inode == inode && lock.major == device.major && lock.minor == device.minor;
  });
}

// An overlay file system lists inodes of its layers that need not be the ones its entries
// report, so there each entry is examined.
constexpr long kOverlayMagic = 0x794c7630;

bool ListsTrueInodes(int folder_fd) {
  struct statfs info {};
  return ::fstatfs(folder_fd, &info) == 0 && static_cast<long>(info.f_type) != kOverlayMagic;
}

// Whether a locked file lies in the open folder's tree. An entry's inode is the one its
// folder lists, so no entry is examined but the folders, each entered without following a
// link; a folder on another device (a mount) is told by its own device. Takes the descriptor.
bool TreeHoldsALockedFile(const std::vector<LockedFile>& locked, int folder_fd,
                          bool listed_inodes) {
  struct stat info {};
  if (::fstat(folder_fd, &info) != 0) {
    ::close(folder_fd);
    return false;
  }
  const LockedFile device = DeviceOf(info);
  DIR* folder = ::fdopendir(folder_fd);
  if (folder == nullptr) {
    ::close(folder_fd);
    return false;
  }
  bool held = false;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::uintmax_t inode = entry->d_ino;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || !listed_inodes) {
      struct stat child {};
      if (::fstatat(::dirfd(folder), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(child.st_mode) ? DT_DIR : DT_REG;
      inode = static_cast<std::uintmax_t>(child.st_ino);
    }
    if (IsLocked(locked, device, inode)) {
      held = true;
      break;
    }
    if (type != DT_DIR) continue;
    const int child_fd =
        ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd >= 0 && TreeHoldsALockedFile(locked, child_fd, listed_inodes)) {
      held = true;
      break;
    }
  }
  ::closedir(folder);
  return held;
}

}  // namespace

BusyScope BusyScopeOf(const fs::path& canonical_root) {
  BusyScope scope{canonical_root, std::nullopt};
  struct stat info {};
  if (::stat(canonical_root.c_str(), &info) == 0) scope.device = DeviceOf(info);
  return scope;
}

BusyFiles GatherBusyFiles(const BusyScope& scope, BusyKinds kinds) {
  BusyFiles busy;
  if (kinds.executing) GatherExecuting(scope.canonical_root, busy.executing);
  if (kinds.locked && scope.device) GatherLocked(*scope.device, busy.locked);
  return busy;
}

bool HoldsALockedFile(const std::vector<LockedFile>& locked, const ResolvedPath& entry) {
  if (locked.empty() || !entry.identity) return false;
  const FileIdentity& itself = *entry.identity;
  if (IsLocked(locked, itself, itself.inode)) return true;
  if (!entry.IsFolder()) return false;
  const int fd = ::open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd >= 0 && TreeHoldsALockedFile(locked, fd, ListsTrueInodes(fd));
}

}  // namespace morvantel::platform
