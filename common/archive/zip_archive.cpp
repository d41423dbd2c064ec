#include "common/archive/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/fs/file_write_error.h"
#include "common/fs/path_safety.h"

namespace morvantel::common::archive {

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive != nullptr) zip_discard(archive);
  }
};

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string LibzipOpenError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(errno, std::generic_category()));
}

// A failure while an entry's bytes go to the disk tells how big the entry is.
[[noreturn]] void ThrowWriteErrno(const std::string& what, const std::filesystem::path& file,
                                  std::uint64_t bytes) {
  throw fs::FileWriteError(what, file, std::error_code(errno, std::generic_category()), bytes);
}

// Closes the descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

ZipEntryKind KindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
  const ZipEntryKind by_name = name.ends_with('/') ? ZipEntryKind::Folder : ZipEntryKind::File;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 ||
      opsys != ZIP_OPSYS_UNIX) {
    return by_name;
  }
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  if ((mode & S_IFMT) == 0) return by_name;  // no type recorded
  if (S_ISREG(mode)) return ZipEntryKind::File;
  if (S_ISDIR(mode)) return ZipEntryKind::Folder;
  if (S_ISLNK(mode)) return ZipEntryKind::SymbolicLink;
  return ZipEntryKind::Other;
}

}  // namespace

ZipArchive::ZipArchive(std::filesystem::path path, std::unique_ptr<Handle> handle,
                       std::vector<ZipEntryInfo> entries)
    : path_(std::move(path)), handle_(std::move(handle)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::Open(const std::filesystem::path& file) {
  int code = 0;
  auto handle = std::make_unique<Handle>();
  handle->archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (handle->archive == nullptr) {
    throw ArchiveError("Cannot open '" + file.string() +
                       "' as a ZIP archive: " + LibzipOpenError(code));
  }
  const zip_int64_t count = zip_get_num_entries(handle->archive, 0);
  std::vector<ZipEntryInfo> entries;
  entries.reserve(static_cast<std::size_t>(count < 0 ? 0 : count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(handle->archive, static_cast<zip_uint64_t>(i), 0, &stat) < 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0) {
      throw ArchiveError("Cannot read entry " + std::to_string(i) + " of '" + file.string() +
                         "': " + zip_strerror(handle->archive));
    }
    ZipEntryInfo entry;
    entry.index = static_cast<std::uint64_t>(i);
    entry.name = stat.name;
    entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    if ((stat.valid & ZIP_STAT_MTIME) != 0) entry.mtime = stat.mtime;
    entry.kind = KindOf(handle->archive, static_cast<zip_uint64_t>(i), entry.name);
    entries.push_back(std::move(entry));
  }
  return ZipArchive(file, std::move(handle), std::move(entries));
}

std::optional<ZipEntryInfo> ZipArchive::Find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

template <typename Consumer>
void ZipArchive::Stream(const ZipEntryInfo& entry, Consumer&& consume) const {
  zip_file_t* file = zip_fopen_index(handle_->archive, entry.index, 0);
  if (file == nullptr) {
    throw ArchiveError("Cannot open ZIP entry '" + entry.name + "' in '" + path_.string() +
                       "': " + zip_strerror(handle_->archive));
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, zip_fclose);
  std::array<char, kChunk> buffer;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
    if (read < 0) {
      throw ArchiveError("Cannot read ZIP entry '" + entry.name + "' in '" + path_.string() +
                         "': " + zip_file_strerror(file));
    }
    if (read == 0) break;
    total += static_cast<std::uint64_t>(read);
    if (total > entry.size) {
      throw ArchiveError("ZIP entry '" + entry.name + "' in '" + path_.string() +
                         "' inflates past its declared size of " + std::to_string(entry.size) +
                         " bytes.");
    }
    consume(buffer.data(), static_cast<std::size_t>(read));
  }
}

std::string ZipArchive::ReadAll(const ZipEntryInfo& entry) const {
  std::string content;
  Stream(entry, [&content](const char* data, std::size_t length) { content.append(data, length); });
  return content;
}

void ZipArchive::ReadInPieces(
    const ZipEntryInfo& entry,
    const std::function<void(const char* data, std::size_t length)>& consume) const {
  Stream(entry, consume);
}

std::uint64_t ZipArchive::WriteToFile(const ZipEntryInfo& entry,
                                      const std::filesystem::path& target, bool overwrite,
                                      const PieceObserver& observe) const {
  // A link at the target would send the bytes wherever it points; the link itself is
  // replaced instead. O_NOFOLLOW then refuses a link that appears in between.
  if (fs::IsLink(target)) {
    if (!overwrite) {
      throw std::filesystem::filesystem_error("the target exists", target,
                                              std::make_error_code(std::errc::file_exists));
    }
    std::filesystem::remove(target);
  }
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= overwrite ? O_TRUNC : O_EXCL;
  FileDescriptor fd(::open(target.c_str(), flags, 0644));
  if (fd.get() < 0) ThrowErrno("cannot create the file", target);
  std::uint64_t written = 0;
  try {
    Stream(entry, [&](const char* data, std::size_t length) {
      if (observe) observe(data, length);
      while (length > 0) {
        const ssize_t n = ::write(fd.get(), data, length);
        if (n < 0) {
          if (errno == EINTR) continue;
          ThrowWriteErrno("cannot write the file", target, entry.size);
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        written += static_cast<std::uint64_t>(n);
      }
    });
  } catch (...) {
    ::close(fd.release());
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    throw;
  }
  if (entry.mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, {*entry.mtime, 0}};
    if (::futimens(fd.get(), times) != 0) ThrowErrno("cannot set the file's time", target);
  }
  if (::close(fd.release()) != 0) ThrowWriteErrno("cannot close the file", target, entry.size);
  return written;
}

}  // namespace morvantel::common::archive
