#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::common::archive {

// Any failure to read an archive or to unpack it: a file that is not a ZIP archive, a
// damaged entry, an entry that inflates past its declared size, an entry name that would
// leave its target folder.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an entry is, as the archive's Unix mode bits say (an archive made elsewhere
// carries none: its entries are files, or folders by their trailing "/").
enum class ZipEntryKind {
  File,
  Folder,
  SymbolicLink,
  Other,  // a device, a pipe, a socket
};

// One entry as the central directory describes it.
struct ZipEntryInfo {
  std::uint64_t index = 0;
  // The full name as stored, read in the encoding the archive gives it (the UTF-8 flag, else
  // code page 437; DecodeStoredEntryName), as UTF-8 with any control character kept.
  std::string name;
  std::uint64_t size = 0;  // declared uncompressed size
  std::optional<std::time_t> mtime;
  ZipEntryKind kind = ZipEntryKind::File;
};

// A ZIP archive open for reading (libzip underneath). Reading an entry never yields more
// than its declared size: an entry that inflates past it is refused, so a small archive
// cannot fill the disk or the memory by lying about its content.
class ZipArchive {
 public:
  // Throws ArchiveError when the file cannot be opened as a ZIP archive. The file is read
  // through the file interface (common::fs::Files()) while the archive is open.
  static ZipArchive Open(const std::filesystem::path& file);

  // A ZIP archive stored uncompressed as an entry of this one (a package inside a payload),
  // opened where it lies, without unpacking or holding it; nothing for a compressed or
  // encrypted entry, which cannot be read but whole, and for one that is no ZIP archive.
  // This archive must stay open while the one returned is used.
  std::optional<ZipArchive> OpenStoredEntry(const ZipEntryInfo& entry) const;

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  const std::filesystem::path& path() const { return path_; }

  // Every entry, in the archive's order.
  const std::vector<ZipEntryInfo>& Entries() const { return entries_; }
  // The first entry of exactly that name.
  std::optional<ZipEntryInfo> Find(std::string_view name) const;

  // The entry's bytes.
  std::string ReadAll(const ZipEntryInfo& entry) const;
  // The entry's bytes handed over piece by piece as they inflate (a digest over an entry
  // of any size without holding it whole), refused past the declared size like ReadAll.
  void ReadInPieces(const ZipEntryInfo& entry,
                    const std::function<void(const char* data, std::size_t length)>& consume) const;
  // Writes the entry's bytes to the file as a regular file, never through or as a link: a
  // symbolic link at the target is replaced by the file. With overwrite clear, an
  // existing target fails. The file's last-write time becomes the entry's time. A partly
  // written file is removed when reading the entry or writing the file fails; a write that
  // fails is a FileWriteError of the entry's size. Returns the bytes written. The
  // observer, when given, sees each piece as it is written (a digest of what landed on
  // disk, without reading the file again).
  using PieceObserver = std::function<void(const char* data, std::size_t length)>;
  std::uint64_t WriteToFile(const ZipEntryInfo& entry, const std::filesystem::path& target,
                            bool overwrite, const PieceObserver& observe = nullptr) const;

 private:
  struct Handle;
  ZipArchive(std::filesystem::path path, std::unique_ptr<Handle> handle,
             std::vector<ZipEntryInfo> entries);

  // Streams the entry to the consumer in pieces, refusing more than the declared size.
  template <typename Consumer>
  void Stream(const ZipEntryInfo& entry, Consumer&& consume) const;

  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;
  std::vector<ZipEntryInfo> entries_;
};

}  // namespace morvantel::common::archive
