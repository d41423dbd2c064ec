#include "common/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/fs/file_write_error.h"
#include "common/fs/folder_sync.h"
#include "common/fs/move_without_replacing.h"

namespace morvantel::common::fs {
namespace {

[[noreturn]] void FailAtomicWrite(const std::string& what, const std::filesystem::path& target,
                                  int error) {
  throw std::filesystem::filesystem_error(what, target,
                                          std::error_code(error, std::system_category()));
}

// A failure while the content goes to the disk tells how much the write was putting there.
[[noreturn]] void FailWriting(const std::string& what, const std::filesystem::path& target,
                              int error, std::size_t bytes) {
  throw FileWriteError(what, target, std::error_code(error, std::system_category()), bytes);
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;
// Names already taken (a temporary a killed writer of the same process id left) are
// passed over; this many in a row means something else is wrong.
constexpr int kTemporaryNameAttempts = 64;

// "<name>.tmp-<16 hex digits>" in the target's folder, the same file system, so the move
// is atomic: the process id and a number of this process, so no two writers running at
// once pick one name. Uniqueness only saves retries; the exclusive create is what keeps
// two writers apart.
std::filesystem::path TemporaryPathBeside(const std::filesystem::path& target) {
  static std::atomic<std::uint32_t> next_number{0};
  char digits[kTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<std::uint32_t>(::getpid()),
                next_number.fetch_add(1));
  std::filesystem::path temporary = target;
  temporary += std::string(kTemporaryMark) + digits;
  return temporary;
}

// The temporary file while it is being written: closed and removed unless it was renamed.
class TemporaryFile {
 public:
  TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(other.fd_), renamed_(other.renamed_) {
    other.fd_ = -1;
    other.renamed_ = true;
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closing reports the last write errors of some file systems, so it is checked.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void MarkRenamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool renamed_ = false;
};

void WriteAll(int fd, std::string_view content, const std::filesystem::path& target) {
  const std::size_t size = content.size();
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      FailWriting("cannot write the temporary file for", target, errno, size);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool IsAtomicWriteTemporaryOf(std::string_view file_name, std::string_view target_name) {
  if (target_name.empty() || !file_name.starts_with(target_name)) return false;
  const std::string_view rest = file_name.substr(target_name.size());
  if (!rest.starts_with(kTemporaryMark)) return false;
  const std::string_view digits = rest.substr(kTemporaryMark.size());
  if (digits.size() != kTemporaryDigits && digits.size() != 2 * kTemporaryDigits) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<std::filesystem::path> AtomicWriteTemporariesIn(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_target) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0) continue;
    const std::string_view target = std::string_view(name).substr(0, mark);
    if (!is_target(target) || !IsAtomicWriteTemporaryOf(name, target)) continue;
    std::error_code status_error;
    if (fs::is_regular_file(it->symlink_status(status_error))) files.push_back(it->path());
  }
  return files;
}

namespace {

// Opens a new temporary file beside the target, with the mode the permissions ask for.
TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = TemporaryPathBeside(target);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TemporaryFile(std::move(path), fd);
    if (errno != EEXIST || attempt + 1 == kTemporaryNameAttempts) {
      FailAtomicWrite("cannot create the temporary file for", target, errno);
    }
  }
}

// The temporary file beside the target, holding the whole content on the disk and closed:
// ready to take the target's name.
TemporaryFile WriteTemporaryBeside(const std::filesystem::path& target, std::string_view content,
                                   FilePermissions permissions) {
  if (target.filename().empty()) {
    FailAtomicWrite("cannot write a file without a name", target, EINVAL);
  }
  // Secret files are born owner-only, so their content is never readable by others,
  // not even for a moment before a chmod.
  const bool owner_only = permissions == FilePermissions::OwnerOnly;
  TemporaryFile temporary = CreateTemporaryBeside(target, owner_only ? S_IRUSR | S_IWUSR : 0666);
  // The umask can only take bits away; this gives the owner back what a strict umask
  // took, before any content is written.
  if (owner_only && ::fchmod(temporary.fd(), S_IRUSR | S_IWUSR) != 0) {
    FailAtomicWrite("cannot restrict the temporary file for", target, errno);
  }
  WriteAll(temporary.fd(), content, target);
  // Some file systems report a disk that filled only here, when the bytes reach it.
  if (::fsync(temporary.fd()) != 0) {
    FailWriting("cannot flush the temporary file for", target, errno, content.size());
  }
  if (temporary.Close() != 0) {
    FailWriting("cannot close the temporary file for", target, errno, content.size());
  }
  return temporary;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         FilePermissions permissions) {
  TemporaryFile temporary = WriteTemporaryBeside(target, content, permissions);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    FailAtomicWrite("cannot replace", target, errno);
  }
  temporary.MarkRenamed();
  SyncFolderOf(target);
}

void WriteNewFileAtomically(const std::filesystem::path& target, std::string_view content,
                            FilePermissions permissions) {
  TemporaryFile temporary = WriteTemporaryBeside(target, content, permissions);
  MoveWithoutReplacing(temporary.path(), target);
  temporary.MarkRenamed();
}

}  // namespace morvantel::common::fs
