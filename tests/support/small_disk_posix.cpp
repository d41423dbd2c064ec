#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace morvantel::testing {

namespace {

constexpr std::size_t kFillChunk = 64 * 1024;

}  // namespace

SmallDisk::SmallDisk(std::filesystem::path folder, std::uintmax_t bytes)
    : folder_(std::move(folder)), filler_(folder_ / ".small-disk-filler") {
  std::filesystem::create_directories(folder_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    skip_reason_ = "a tmpfs cannot be mounted on " + folder_.string() + " here (" +
                   std::strerror(errno) + "); the test needs the right to mount a small disk";
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (!mounted_) return;
  // Services the test started may still hold files open there: the file system then goes
  // as soon as they let go, and the folder is free for its owner to remove now.
  ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
  const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + filler_.string());
  const std::vector<char> chunk(kFillChunk, 'f');
  // Smaller and smaller pieces, down to the last byte the disk takes.
  for (std::size_t piece = kFillChunk; piece > 0;) {
    const ssize_t written = ::write(fd, chunk.data(), piece);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 || static_cast<std::size_t>(written) < piece) piece /= 2;
  }
  ::close(fd);
}

void SmallDisk::Free() {
  std::error_code ignored;
  std::filesystem::remove(filler_, ignored);
}

std::uintmax_t SmallDisk::Available() const {
  struct statvfs stats {};
  if (::statvfs(folder_.c_str(), &stats) != 0) return 0;
  return static_cast<std::uintmax_t>(stats.f_bavail) * stats.f_frsize;
}

}  // namespace morvantel::testing
