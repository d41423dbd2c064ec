#include "platform/machine_files/busy_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct ExclusiveFlock {
  std::string pid;
  ino_t inode = 0;
};

// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF": an exclusive flock, its holder and
// its file's inode. Waiters ("1: -> FLOCK ...") and other kinds of locks are passed over.
std::optional<ExclusiveFlock> ParseLocksLine(const std::string& line) {
  std::istringstream fields(line);
  std::string number, kind, mode, access, pid, file;
  if (!(fields >> number >> kind >> mode >> access >> pid >> file)) return std::nullopt;
  if (kind != "FLOCK" || access != "WRITE") return std::nullopt;
  const std::size_t colon = file.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  return ExclusiveFlock{pid,
                        static_cast<ino_t>(std::strtoull(file.c_str() + colon + 1, nullptr, 10))};
}

// The file under the lock, among the open files of its holder: the one inside the root whose
// inode is the lock's.
std::optional<fs::path> LockedFileOf(const ExclusiveFlock& lock, const fs::path& root) {
  const std::string fds = "/proc/" + lock.pid + "/fd";
  DIR* folder = ::opendir(fds.c_str());
  if (folder == nullptr) return std::nullopt;
  std::optional<fs::path> found;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = fds + "/" + entry->d_name;
    auto target = ReadLink(link);
    struct stat info {};
    if (!target || !IsInside(root, *target) || ::stat(link.c_str(), &info) != 0) continue;
    if (info.st_ino == lock.inode) {
      found = std::move(target);
      break;
    }
  }
  ::closedir(folder);
  return found;
}

void GatherLocked(const fs::path& root, std::vector<fs::path>& locked) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    const auto lock = ParseLocksLine(line);
    if (!lock) continue;
    if (auto file = LockedFileOf(*lock, root)) locked.push_back(std::move(*file));
  }
}

}  // namespace

BusyFiles GatherBusyFiles(const fs::path& canonical_root, BusyKinds kinds) {
  BusyFiles busy;
  if (kinds.executing) GatherExecuting(canonical_root, busy.executing);
  if (kinds.locked) GatherLocked(canonical_root, busy.locked);
  return busy;
}

}  // namespace morvantel::platform
