#include "platform/machine_files/busy_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>

namespace morvantel::platform {

namespace {

namespace fs = std::filesystem;

// The kernel marks the link of a file that was removed while open.
constexpr std::string_view kDeletedMark = " (deleted)";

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

// Whether the canonical path is the canonical folder or lies below it.
bool IsAtOrBelow(std::string_view folder, std::string_view path) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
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

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// The first `count` blank-separated fields of the line; fewer when it has fewer.
template <std::size_t count>
std::size_t SplitFields(std::string_view line, std::array<std::string_view, count>& fields) {
  std::size_t found = 0;
  for (std::size_t at = 0; found < count;) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    fields[found++] = line.substr(start, at - start);
  }
  return found;
}

// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF": an exclusive flock and its file's
// device and inode. Waiters ("1: -> FLOCK ...") and other kinds of locks are passed over.
std::optional<LockedFile> ParseLocksLine(std::string_view line) {
  std::array<std::string_view, 6> fields;
  if (SplitFields(line, fields) < fields.size()) return std::nullopt;
  if (fields[1] != "FLOCK" || fields[3] != "WRITE") return std::nullopt;
  const std::string_view file = fields[5];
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

// The line of the text that holds the place.
std::string_view LineAt(std::string_view text, std::size_t at) {
  const std::size_t start = text.rfind('\n', at);
  const std::size_t begin = start == std::string_view::npos ? 0 : start + 1;
  const std::size_t end = std::min(text.find('\n', at), text.size());
  return text.substr(begin, end - begin);
}

// Every flock of the listing on the machine's device.
std::vector<LockedFile> LocksOnTheDevice(const BusyFiles& busy) {
  std::vector<LockedFile> locked;
  const std::string_view text = busy.locks;
  for (std::size_t at = text.find(busy.device_text); at != std::string_view::npos;
       at = text.find(busy.device_text, at + 1)) {
    const auto lock = ParseLocksLine(LineAt(text, at));
    if (lock && lock->major == busy.device.major && lock->minor == busy.device.minor) {
      locked.push_back(*lock);
    }
  }
  return locked;
}

// Whether the listing holds a flock of the file on the machine's device: its lines are looked
// for by the file's own device and inode, and only those are read.
bool ListsALockOf(const BusyFiles& busy, std::uintmax_t inode) {
  const std::string file = busy.device_text + std::to_string(inode) + ' ';
  const std::string_view text = busy.locks;
  for (std::size_t at = text.find(file); at != std::string_view::npos;
       at = text.find(file, at + 1)) {
    const auto lock = ParseLocksLine(LineAt(text, at));
    if (lock && lock->inode == inode) return true;
  }
  return false;
}

LockedFile DeviceOf(const struct stat& info) {
  return {::major(info.st_dev), ::minor(info.st_dev), 0};
}

bool OnDevice(const LockedFile& file, const LockedFile& device) {
  return file.major == device.major && file.minor == device.minor;
}

// The text of a link of /proc, held in the buffer; nothing when it cannot be read (a kernel
// thread runs no program, a process may have gone).
std::optional<std::string_view> LinkText(int at, const char* link, char (&buffer)[4096]) {
  const ssize_t n = ::readlinkat(at, link, buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  return std::string_view(buffer, static_cast<std::size_t>(n));
}

// Whether a link's text names a file that is there, at or below the canonical folder.
bool NamesInside(std::string_view target, std::string_view folder) {
  return !target.ends_with(kDeletedMark) && IsAtOrBelow(folder, target);
}

// The regular files of the machine that the process has open, by inode. A descriptor is read
// by its link's text first, as a running program is found, so only the files inside the
// machine's folder are examined (the other programs of this disk hold many of theirs); of
// those, the ones on the machine's device count, each by the inode its link leads to.
void GatherOpenFiles(const std::string& descriptors_folder, const BusyScope& scope,
                     std::vector<std::uintmax_t>& open) {
  const int fd = ::open(descriptors_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // gone, or not ours to read
  DIR* descriptors = ::fdopendir(fd);
  if (descriptors == nullptr) {
    ::close(fd);
    return;
  }
  char buffer[4096];
  while (const dirent* entry = ::readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    const auto target = LinkText(fd, entry->d_name, buffer);
    if (!target || !NamesInside(*target, scope.canonical_root.native())) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
        OnDevice(DeviceOf(info), *scope.device)) {
      open.push_back(static_cast<std::uintmax_t>(info.st_ino));
    }
  }
  ::closedir(descriptors);
}

// One pass over the processes: when asked, the program each runs inside the machine's
// folder, the folder each stands in there, and the files each other process has open there
// (this process's own are its to let go). A process that runs no program (a kernel thread)
// holds no file and stands in no folder of the machine, so nothing more of it is read.
void GatherProcesses(const BusyScope& scope, const BusyKinds& kinds, bool open, BusyFiles& busy) {
  const std::string own = std::to_string(::getpid());
  const std::string_view root = scope.canonical_root.native();
  std::string path = "/proc/";
  char buffer[4096];
  // The current folders alone (an empty folder's removal) need no program: a kernel
  // thread's current folder is the root of the disk, outside the machine's.
  const bool programs = kinds.executing || open;
  ForEachProcess([&](std::string_view pid) {
    path.resize(6);
    path.append(pid).append("/");
    if (programs) {
      const auto program = LinkText(AT_FDCWD, path.append("exe").c_str(), buffer);
      if (!program) return;
      if (kinds.executing && NamesInside(*program, root)) {
        busy.executing.emplace_back(std::string(*program));
      }
      path.resize(path.size() - 3);
    }
    if (kinds.current_folders) {
      const auto folder = LinkText(AT_FDCWD, path.append("cwd").c_str(), buffer);
      if (folder && NamesInside(*folder, root)) busy.current_folders.emplace_back(*folder);
      path.resize(path.size() - 3);
    }
    if (!open || pid == own) return;
    GatherOpenFiles(path.append("fd"), scope, busy.open);
  });
  std::sort(busy.open.begin(), busy.open.end());
  busy.open.erase(std::unique(busy.open.begin(), busy.open.end()), busy.open.end());
}

bool InIdentityOrder(const LockedFile& a, const LockedFile& b) {
  return std::tie(a.major, a.minor, a.inode) < std::tie(b.major, b.minor, b.inode);
}

// The files that hold their folders, in order: the flocks and, when they count, the open
// files, all on the machine's device.
std::vector<LockedFile> HeldOnTheDevice(const BusyFiles& busy, bool open_counts) {
  std::vector<LockedFile> held = LocksOnTheDevice(busy);
  if (open_counts) {
    for (const std::uintmax_t inode : busy.open) {
      held.push_back({busy.device.major, busy.device.minor, inode});
    }
  }
  std::sort(held.begin(), held.end(), InIdentityOrder);
  return held;
}

bool IsHeld(const std::vector<LockedFile>& held, const LockedFile& device, std::uintmax_t inode) {
  const LockedFile file{device.major, device.minor, inode};
  return std::binary_search(held.begin(), held.end(), file, InIdentityOrder);
}

// An overlay file system lists inodes of its layers that need not be the ones its entries
// report, so there each entry is examined.
constexpr long kOverlayMagic = 0x794c7630;

bool ListsTrueInodes(int folder_fd) {
  struct statfs info {};
  return ::fstatfs(folder_fd, &info) == 0 && static_cast<long>(info.f_type) != kOverlayMagic;
}

// A held file in the open folder's tree, named below the folder's path. An entry's inode is
// the one its folder lists, so no entry is examined but the folders, each entered without
// following a link; a folder on another device (a mount) is told by its own device. Takes the
// descriptor.
std::optional<fs::path> TreeHeldFile(const std::vector<LockedFile>& held, int folder_fd,
                                     const fs::path& folder_path, bool listed_inodes) {
  struct stat info {};
  DIR* folder = ::fstat(folder_fd, &info) == 0 ? ::fdopendir(folder_fd) : nullptr;
  if (folder == nullptr) {
    ::close(folder_fd);
    return std::nullopt;
  }
  const LockedFile device = DeviceOf(info);
  std::optional<fs::path> found;
  while (!found) {
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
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
    if (IsHeld(held, device, inode)) {
      found = folder_path / name;
    } else if (type == DT_DIR) {
      const int child_fd =
          ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd >= 0) found = TreeHeldFile(held, child_fd, folder_path / name, listed_inodes);
    }
  }
  ::closedir(folder);
  return found;
}

}  // namespace

BusyScope BusyScopeOf(const fs::path& canonical_root) {
  BusyScope scope{canonical_root, std::nullopt, {}};
  struct stat info {};
  if (::stat(canonical_root.c_str(), &info) == 0) {
    scope.device = DeviceOf(info);
    char text[32];
    std::snprintf(text, sizeof text, " %02x:%02x:", scope.device->major, scope.device->minor);
    scope.device_text = text;
  }
  return scope;
}

BusyFiles GatherBusyFiles(const BusyScope& scope, BusyKinds kinds) {
  BusyFiles busy;
  const bool open = kinds.open && scope.device;
  if (kinds.executing || open || kinds.current_folders) GatherProcesses(scope, kinds, open, busy);
  if (!scope.device || !(kinds.locked || kinds.open)) return busy;
  busy.device = *scope.device;
  busy.device_text = scope.device_text;
  if (kinds.locked) busy.locks = ReadProcFile("/proc/locks");
  return busy;
}

std::optional<fs::path> HeldFileIn(const BusyFiles& busy, const ResolvedPath& entry,
                                   bool open_counts) {
  const bool any_open = open_counts && !busy.open.empty();
  if ((busy.locks.empty() && !any_open) || !entry.identity) return std::nullopt;
  const FileIdentity& itself = *entry.identity;
  // Only the files on the machine's device count, and an entry on another holds none of them.
  if (!OnDevice(itself, busy.device)) return std::nullopt;
  if ((!busy.locks.empty() && ListsALockOf(busy, itself.inode)) ||
      (any_open && std::binary_search(busy.open.begin(), busy.open.end(), itself.inode))) {
    return entry.path;
  }
  if (!entry.IsFolder()) return std::nullopt;
  const std::vector<LockedFile> held = HeldOnTheDevice(busy, open_counts);
  if (held.empty()) return std::nullopt;
  const int fd = ::open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return TreeHeldFile(held, fd, entry.path, ListsTrueInodes(fd));
}

}  // namespace morvantel::platform
