#include "platform/machine_files/busy_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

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

bool IsInside(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The process ids that /proc lists.
template <typename Visit>
void ForEachProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    visit(std::string(name));
  }
  ::closedir(proc);
}

void GatherExecuting(const fs::path& root, std::vector<fs::path>& executing) {
  ForEachProcess([&](const std::string& pid) {
    auto exe = ReadLink("/proc/" + pid + "/exe");
    if (exe && IsInside(root, *exe)) executing.push_back(std::move(*exe));
  });
}

// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF": an exclusive flock and its file's
// device and inode. Waiters ("1: -> FLOCK ...") and other kinds of locks are passed over.
std::optional<LockedFile> ParseLocksLine(const std::string& line) {
  std::istringstream fields(line);
  std::string number, kind, mode, access, pid, file;
  if (!(fields >> number >> kind >> mode >> access >> pid >> file)) return std::nullopt;
  if (kind != "FLOCK" || access != "WRITE") return std::nullopt;
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) return std::nullopt;
  return LockedFile{major, minor, static_cast<std::uintmax_t>(inode)};
}

void GatherLocked(const fs::path& root, std::vector<LockedFile>& locked) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    const auto lock = ParseLocksLine(line);
    if (lock && lock->major == ::major(info.st_dev) && lock->minor == ::minor(info.st_dev)) {
      locked.push_back(*lock);
    }
  }
}

bool IsLocked(const std::vector<LockedFile>& locked, const char* path) {
  struct stat info {};
  if (::lstat(path, &info) != 0) return false;
  const LockedFile file{::major(info.st_dev), ::minor(info.st_dev),
                        static_cast<std::uintmax_t>(info.st_ino)};
  return std::find(locked.begin(), locked.end(), file) != locked.end();
}

}  // namespace

BusyFiles GatherBusyFiles(const fs::path& canonical_root, BusyKinds kinds) {
  BusyFiles busy;
  if (kinds.executing) GatherExecuting(canonical_root, busy.executing);
  if (kinds.locked) GatherLocked(canonical_root, busy.locked);
  return busy;
}

bool HoldsALockedFile(const std::vector<LockedFile>& locked, const fs::path& entry, bool below) {
  if (locked.empty()) return false;
  if (IsLocked(locked, entry.c_str())) return true;
  if (!below) return false;
  std::error_code error;
  fs::recursive_directory_iterator it(entry, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (IsLocked(locked, it->path().c_str())) return true;
  }
  return false;
}

}  // namespace morvantel::platform
