#include "common/fs/file_system_plain.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

#include "common/fs/file_type_of_mode.h"
#include "common/fs/file_write_error.h"

namespace morvantel::common::fs {

namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void Fail(const std::string& what, const stdfs::path& path, int error) {
  throw stdfs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

[[noreturn]] void Fail(const std::string& what, const stdfs::path& from, const stdfs::path& to,
                       int error) {
  throw stdfs::filesystem_error(what, from, to, std::error_code(error, std::system_category()));
}

class PosixOpenedFile : public OpenedFile {
 public:
  PosixOpenedFile(stdfs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  PosixOpenedFile(const PosixOpenedFile&) = delete;
  PosixOpenedFile& operator=(const PosixOpenedFile&) = delete;
  ~PosixOpenedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) Fail("cannot read the file", path_, errno);
    }
  }

  std::size_t ReadAt(std::uintmax_t offset, char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) Fail("cannot read the file", path_, errno);
    }
  }

  void Write(std::string_view bytes) override {
    const std::uintmax_t size = written_ + bytes.size();
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileWriteError("cannot write the file", path_,
                             std::error_code(errno, std::system_category()), size);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uintmax_t>(n);
    }
  }

  void Sync() override {
    if (::fsync(fd_) != 0) {
      throw FileWriteError("cannot flush the file", path_,
                           std::error_code(errno, std::system_category()), written_);
    }
  }

  void SetLastWriteTime(stdfs::file_time_type time) override {
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())}};
    if (::futimens(fd_, times) != 0) Fail("cannot set the file's time", path_, errno);
  }

  void Close() override {
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
      throw FileWriteError("cannot close the file", path_,
                           std::error_code(errno, std::system_category()), written_);
    }
  }

 private:
  stdfs::path path_;
  int fd_;
  std::uintmax_t written_ = 0;
};

class FlockHeldFile : public HeldFile {
 public:
  FlockHeldFile(stdfs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  FlockHeldFile(const FlockHeldFile&) = delete;
  FlockHeldFile& operator=(const FlockHeldFile&) = delete;
  ~FlockHeldFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Replace(std::string_view bytes) override {
    const auto fail = [&] {
      throw FileWriteError("cannot write the file", path_,
                           std::error_code(errno, std::system_category()), bytes.size());
    };
    if (::ftruncate(fd_, 0) != 0) fail();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n =
          ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail();
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void RemoveAndLetGo() override {
    if (fd_ < 0) return;
    // Removed while still held, so one that opened the old file before sees that it no longer
    // names the path (StillNamesPath).
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  stdfs::path path_;
  int fd_;
};

// Whether the descriptor still names the file at the path: a holder that let go removed the
// file, and a hold of the removed one would hold nothing.
bool StillNamesPath(int fd, const stdfs::path& file) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return O_RDONLY;
    case OpenMode::CreateNew:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::Replace:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::Append:
      return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

// The entry's own type, asked of the entry itself; unknown when it cannot be examined
// (as a listing with its statuses tells it), not_found when it went meanwhile.
stdfs::file_type OwnTypeAt(int folder, const char* name) {
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? stdfs::file_type::not_found : stdfs::file_type::unknown;
  }
  return FileTypeOfMode(status.st_mode);
}

// A no-replace move on file systems whose rename knows no such flag: a hard link fails
// when the name exists.
void MoveByLink(const stdfs::path& from, const stdfs::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) Fail("cannot move without replacing", from, to, errno);
  if (::unlink(from.c_str()) != 0) Fail("cannot move without replacing", from, to, errno);
}

}  // namespace

stdfs::file_status PlainFileSystem::Status(const stdfs::path& path) {
  std::error_code error;
  const stdfs::file_status status = stdfs::symlink_status(path, error);
  if (error && status.type() != stdfs::file_type::not_found) {
    throw stdfs::filesystem_error("cannot examine", path, error);
  }
  return status;
}

namespace {

// The entries of the folder that `keep` keeps by their type, in the order the folder lists
// them: the type the listing gives, where the file system tells one.
template <typename Keep>
std::vector<FolderEntry> ListEntries(const stdfs::path& folder, Keep keep) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) Fail("cannot list the folder", folder, errno);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const stdfs::file_type type = entry->d_type == DT_UNKNOWN
                                      ? OwnTypeAt(::dirfd(listing), entry->d_name)
                                      : FileTypeOfMode(DTTOIF(entry->d_type));
    if (keep(type)) entries.push_back({folder / name, stdfs::file_status(type)});
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) Fail("cannot list the folder", folder, error);
  return entries;
}

}  // namespace

std::vector<FolderEntry> PlainFileSystem::List(const stdfs::path& folder) {
  return ListEntries(folder, [](stdfs::file_type) { return true; });
}

std::vector<FolderEntry> PlainFileSystem::ListFolders(const stdfs::path& folder) {
  return ListEntries(folder,
                     [](stdfs::file_type type) { return type == stdfs::file_type::directory; });
}

std::uintmax_t PlainFileSystem::FileSize(const stdfs::path& file) {
  return stdfs::file_size(file);
}

bool PlainFileSystem::SameFile(const stdfs::path& a, const stdfs::path& b) {
  std::error_code error;
  return stdfs::equivalent(a, b, error) && !error;
}

std::optional<std::uintmax_t> PlainFileSystem::SpaceAvailable(const stdfs::path& path) {
  stdfs::path at = path;
  std::error_code error;
  while (!at.empty() && !stdfs::exists(at, error)) {
    if (at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
  struct statvfs stats {};
  if (at.empty() || ::statvfs(at.c_str(), &stats) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(stats.f_bavail) * stats.f_frsize;
}

std::unique_ptr<OpenedFile> PlainFileSystem::Open(const stdfs::path& file, OpenMode mode,
                                                  FilePermissions permissions) {
  if (file.filename().empty()) Fail("cannot open a file without a name", file, EINVAL);
  // Secret files are born owner-only, so their content is never readable by others, not
  // even for a moment before a chmod.
  const bool owner_only = permissions == FilePermissions::OwnerOnly && mode != OpenMode::Read;
  const int fd =
      ::open(file.c_str(), OpenFlags(mode) | O_CLOEXEC, owner_only ? S_IRUSR | S_IWUSR : 0666);
  if (fd < 0) Fail("cannot open the file", file, errno);
  auto handle = std::make_unique<PosixOpenedFile>(file, fd);
  // The umask can only take bits away; this gives the owner back what a strict umask took
  // (and takes the others' away from a file that was there), before any content is written.
  if (owner_only && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    handle.reset();
    if (mode == OpenMode::CreateNew) ::unlink(file.c_str());
    Fail("cannot restrict the file", file, error);
  }
  return handle;
}

std::unique_ptr<HeldFile> PlainFileSystem::TryHold(const stdfs::path& file) {
  // A file removed under a try, by a holder that let go just now, is opened again at once; a
  // handful of those in a row means others keep taking it.
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot open the file", file, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK || error == EINTR) return nullptr;
      Fail("cannot hold the file", file, error);
    }
    if (StillNamesPath(fd, file)) return std::make_unique<FlockHeldFile>(file, fd);
    ::close(fd);
  }
  return nullptr;
}

void PlainFileSystem::WriteFile(const stdfs::path& file, std::string_view content,
                                FilePermissions permissions) {
  const std::unique_ptr<OpenedFile> handle = Open(file, OpenMode::Replace, permissions);
  handle->Write(content);
  handle->Close();
}

bool PlainFileSystem::CreateFolder(const stdfs::path& folder) {
  return stdfs::create_directory(folder);
}

bool PlainFileSystem::CreateFolders(const stdfs::path& folder) {
  return stdfs::create_directories(folder);
}

void PlainFileSystem::Rename(const stdfs::path& from, const stdfs::path& to, RenameMode mode) {
  if (mode == RenameMode::Replace) {
    stdfs::rename(from, to);
    return;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) Fail("cannot move without replacing", from, to, error);
  MoveByLink(from, to);
}

void PlainFileSystem::CopyFile(const stdfs::path& from, const stdfs::path& to, CopyMode mode) {
  const auto options = mode == CopyMode::Overwrite ? stdfs::copy_options::overwrite_existing
                                                   : stdfs::copy_options::none;
  stdfs::copy_file(from, to, options);
}

void PlainFileSystem::CreateLink(const stdfs::path& target, const stdfs::path& link) {
  stdfs::create_symlink(target, link);
}

bool PlainFileSystem::Remove(const stdfs::path& path) {
  return stdfs::remove(path);
}

std::uintmax_t PlainFileSystem::RemoveTree(const stdfs::path& path) {
  return stdfs::remove_all(path);
}

}  // namespace morvantel::common::fs
