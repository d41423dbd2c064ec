/*
 * Collects entries in memory and turns them into a ZIP file with libzip. The adding methods fill
 * an ordered list, and the modifiers change the options of its last element, so each modifier must
 * directly follow the entry it is meant for. WriteTo replays the list without changing it, closes
 * the archive, and only then lets PatchDeclaredSizes overwrite size fields in the finished file.
 */
#include "tools/package_builders/zip_builder.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tools/package_builders/file_bytes.h"

namespace morvantel::tools::package_builders {

namespace {

// The message is copied before zip_discard because the string belongs to the archive being freed.
// Discarding drops the pending changes instead of writing them.
[[noreturn]] void Fail(zip_t* archive, const std::string& name) {
  const std::string message = zip_strerror(archive);
  zip_discard(archive);
  throw std::runtime_error("cannot add ZIP entry '" + name + "': " + message);
}

// A source that owns a copy of the bytes: libzip reads the data only when the archive is
// closed and copies nothing itself. An empty entry needs no copy.
zip_source_t* BufferSource(zip_t* archive, const Bytes& content) {
  void* copy = nullptr;
  if (!content.empty()) {
    copy = std::malloc(content.size());
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, content.data(), content.size());
  }
  // The last argument passes ownership of the copy to libzip, which frees it with the source. If
  // no source was made, the copy still belongs to this function and is freed here.
  zip_source_t* source = zip_source_buffer(archive, copy, content.size(), copy ? 1 : 0);
  if (source == nullptr) std::free(copy);
  return source;
}

// ZIP integers are little-endian on every host: the bytes 50 4b 01 02 read as 0x02014b50. at()
// throws std::out_of_range when the read passes the end.
std::uint32_t Read32(const Bytes& data, std::size_t at) {
  return static_cast<std::uint32_t>(data.at(at)) |
         (static_cast<std::uint32_t>(data.at(at + 1)) << 8) |
         (static_cast<std::uint32_t>(data.at(at + 2)) << 16) |
         (static_cast<std::uint32_t>(data.at(at + 3)) << 24);
}
std::uint16_t Read16(const Bytes& data, std::size_t at) {
  return static_cast<std::uint16_t>(data.at(at) | (data.at(at + 1) << 8));
}
void Write32(Bytes& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

ZipBuilder& ZipBuilder::Add(std::string name, std::string_view content) {
  entries_.push_back({std::move(name), ToBytes(content), std::nullopt, false, EntryOptions()});
  return *this;
}

ZipBuilder& ZipBuilder::Add(std::string name, const Bytes& content) {
  entries_.push_back({std::move(name), content, std::nullopt, false, EntryOptions()});
  return *this;
}

ZipBuilder& ZipBuilder::AddFile(std::string name, std::filesystem::path source) {
  entries_.push_back({std::move(name), {}, std::move(source), false, EntryOptions()});
  return *this;
}

ZipBuilder& ZipBuilder::Stored() {
  Last().method = Method::Store;
  return *this;
}

ZipBuilder& ZipBuilder::Level(int level) {
  Last().level = level;
  return *this;
}

ZipBuilder& ZipBuilder::Mtime(std::time_t when) {
  Last().mtime = when;
  return *this;
}

ZipBuilder& ZipBuilder::DeclaredSize(std::uint32_t size) {
  Last().declared_size = size;
  return *this;
}

ZipBuilder& ZipBuilder::UnixMode(std::uint32_t mode) {
  Last().unix_mode = mode;
  return *this;
}

ZipBuilder& ZipBuilder::AddDirectory(std::string name) {
  entries_.push_back({std::move(name), {}, std::nullopt, true, {}});
  return *this;
}

ZipBuilder& ZipBuilder::Append(const ZipBuilder& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
  return *this;
}

// Throws when a modifier comes before the first entry. The reference holds only until the list
// grows, since the vector may then move its elements.
ZipBuilder::EntryOptions& ZipBuilder::Last() {
  if (entries_.empty()) throw std::logic_error("no entry to modify");
  return entries_.back().options;
}

std::filesystem::path ZipBuilder::WriteTo(const std::filesystem::path& file) const {
  // A bare file name has no parent path, and there is then no folder to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  int error = 0;
  zip_t* archive = zip_open(Utf8Path(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed for " + file.string());
  for (const auto& entry : entries_) {
    if (entry.directory) {
      // Folder entries skip the compression, time and mode steps below.
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW) < 0) Fail(archive, entry.name);
      continue;
    }
    // Start 0 and length -1 select the whole file. It is read during zip_close, so it must still
    // exist then.
    zip_source_t* source = entry.source
                               ? zip_source_file(archive, Utf8Path(*entry.source).c_str(), 0, -1)
                               : BufferSource(archive, entry.content);
    if (source == nullptr) Fail(archive, entry.name);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    // zip_file_add takes over the source only on success; after a failure it must be freed before
    // Fail throws.
    if (index < 0) {
      zip_source_free(source);
      Fail(archive, entry.name);
    }
    const auto& options = entry.options;
    const zip_int32_t method = options.method == Method::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    // A level has meaning only for Deflate, so a stored entry passes 0 even if Level was called.
    const auto level =
        static_cast<zip_uint32_t>(options.method == Method::Store ? 0 : options.level);
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, level) < 0) {
      Fail(archive, entry.name);
    }
    if (options.mtime &&
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), *options.mtime, 0) < 0) {
      Fail(archive, entry.name);
    }
    // The Unix mode occupies the upper 16 bits of the external attributes: 0120777 is 0xA1FF and
    // is written as 0xA1FF0000.
    if (options.unix_mode && zip_file_set_external_attributes(
                                 archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                 static_cast<zip_uint32_t>(*options.unix_mode) << 16) < 0) {
      Fail(archive, entry.name);
    }
  }
  // The contents are read and compressed here, so an unreadable source file can surface this late.
  // A failed close leaves the archive allocated, hence the discard.
  if (zip_close(archive) < 0) {
    const std::string message = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("zip_close failed for " + file.string() + ": " + message);
  }
  PatchDeclaredSizes(file);
  return file;
}

// libzip writes neither data descriptors nor ZIP64 records for entries this small, so both
// the local header and the central directory record hold plain 32-bit sizes.
void ZipBuilder::PatchDeclaredSizes(const std::filesystem::path& file) const {
  // Without a declared size the archive is left as libzip wrote it and is not loaded into memory.
  bool any = false;
  for (const auto& entry : entries_) any = any || entry.options.declared_size.has_value();
  if (!any) return;
  Bytes data = ReadBytes(file);
  constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
  constexpr std::uint32_t kCentralHeader = 0x02014b50;
  if (data.size() < 22) throw std::runtime_error("archive too short to patch");
  // The end record takes 22 bytes when it has no comment, so the search starts there and moves
  // towards the front: in a 100-byte file the first offset tried is 78.
  std::size_t end = data.size() - 22;
  while (Read32(data, end) != kEndOfCentralDirectory) {
    if (end == 0) throw std::runtime_error("no end of central directory");
    --end;
  }
  const std::uint16_t count = Read16(data, end + 10);
  std::size_t at = Read32(data, end + 16);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (Read32(data, at) != kCentralHeader) throw std::runtime_error("bad central header");
    const std::uint16_t name_length = Read16(data, at + 28);
    const std::uint16_t extra_length = Read16(data, at + 30);
    const std::uint16_t comment_length = Read16(data, at + 32);
    const std::string name(data.begin() + static_cast<std::ptrdiff_t>(at + 46),
                           data.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_length));
    for (const auto& entry : entries_) {
      // The uncompressed size is at offset 24 of the central header. Offset 42 gives the position
      // of the local header, which repeats the size at its own offset 22; both copies are changed
      // so that they agree.
      if (entry.name == name && entry.options.declared_size) {
        Write32(data, at + 24, *entry.options.declared_size);
        Write32(data, Read32(data, at + 42) + 22, *entry.options.declared_size);
      }
    }
    // A record is 46 fixed bytes plus three variable fields. With a 5-byte name and no extra field
    // or comment, the next one starts 51 bytes on.
    at += 46 + name_length + extra_length + comment_length;
  }
  WriteFile(file, data);
}

}  // namespace morvantel::tools::package_builders
