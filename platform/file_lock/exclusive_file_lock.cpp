#include "platform/file_lock/exclusive_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// Creates the folder with its missing parents and adds the ones it created to the list,
// parents first. False when a parent went away before the folder below it was made: a
// holder of another lock in the same folders let go and removed them as empty.
bool CreateFolders(const fs::path& folder, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(at, error))) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code error;
    if (fs::create_directory(*it, error)) created.push_back(*it);
    if (error == std::errc::no_such_file_or_directory) return false;
    if (error) Fail("cannot create the folder of the lock file", *it, error.value());
  }
  return true;
}

// Whether the descriptor still names the file at the path: a holder that let go removed
// the file, and a lock on the removed one would hold nothing.
bool StillNamesPath(int fd, const fs::path& file) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

enum class Attempt { Taken, HeldElsewhere, Again };

// One try: the descriptor on success, -1 otherwise.
Attempt TryOnce(const fs::path& file, std::vector<fs::path>& created, int& fd) {
  if (!CreateFolders(file.parent_path(), created)) return Attempt::Again;
  fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // The folder went away with a holder that let go just now.
    if (errno == ENOENT) return Attempt::Again;
    Fail("cannot open the lock file", file, errno);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    if (error == EWOULDBLOCK || error == EINTR) return Attempt::HeldElsewhere;
    Fail("cannot lock the lock file", file, error);
  }
  if (StillNamesPath(fd, file)) return Attempt::Taken;
  ::close(fd);
  fd = -1;
  return Attempt::Again;
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::Take(const fs::path& file,
                                                         common::time::Clock& clock,
                                                         std::chrono::milliseconds wait,
                                                         std::chrono::milliseconds poll_interval) {
  std::vector<fs::path> created;
  std::chrono::milliseconds waited{0};
  // A file removed under a try is tried again at once; a handful of such races in a row
  // means something else keeps removing it.
  constexpr int kRacesAllowed = 16;
  int races = 0;
  for (;;) {
    int fd = -1;
    switch (TryOnce(file, created, fd)) {
      case Attempt::Taken:
        return ExclusiveFileLock(file, fd, std::move(created));
      case Attempt::Again:
        if (++races <= kRacesAllowed) continue;
        break;
      case Attempt::HeldElsewhere:
        break;
    }
    if (waited >= wait) break;
    const std::chrono::milliseconds pause = std::min(poll_interval, wait - waited);
    clock.Sleep(pause);
    waited += pause;
  }
  // Nothing of ours stays behind when the lock is someone else's.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);
  }
  return std::nullopt;
}

std::string ExclusiveFileLock::ReadHolder(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ExclusiveFileLock::ExclusiveFileLock(fs::path file, int fd, std::vector<fs::path> created_folders)
    : file_(std::move(file)), fd_(fd), created_folders_(std::move(created_folders)) {}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : file_(std::move(other.file_)),
      fd_(std::exchange(other.fd_, -1)),
      created_folders_(std::move(other.created_folders_)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
    fd_ = std::exchange(other.fd_, -1);
    created_folders_ = std::move(other.created_folders_);
  }
  return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  Release();
}

void ExclusiveFileLock::WriteHolder(std::string_view text) {
  if (fd_ < 0) return;
  if (::ftruncate(fd_, 0) != 0) Fail("cannot write the lock file", file_, errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write the lock file", file_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void ExclusiveFileLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, so a process that opens the path after this finds a new
  // file, and one that opened the old file sees that it no longer names the path.
  ::unlink(file_.c_str());
  ::close(fd_);
  fd_ = -1;
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);  // only when empty
  }
  created_folders_.clear();
}

}  // namespace morvantel::platform
