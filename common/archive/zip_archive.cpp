#include "common/archive/zip_archive.h"

#include <zip.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/archive/stored_entry_name.h"
#include "common/archive/zip_file_source.h"
#include "common/fs/file_system.h"
#include "common/fs/file_write_error.h"
#include "common/fs/path_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::archive {

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive != nullptr) zip_discard(archive);
  }
};

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// A new file at the target, never written through a link: CreateNew refuses a name that is
// taken, a link included, without following it. With overwrite, what stands there (a file
// or a link itself, never what a link points to) goes first; a folder stays and fails.
std::unique_ptr<fs::OpenedFile> CreateTarget(const std::filesystem::path& target, bool overwrite) {
  try {
    return fs::Files().Open(target, fs::OpenMode::CreateNew);
  } catch (const std::filesystem::filesystem_error& error) {
    if (!overwrite || error.code() != std::errc::file_exists ||
        fs::Files().Status(target).type() == std::filesystem::file_type::directory) {
      throw;
    }
  }
  fs::Files().Remove(target);
  return fs::Files().Open(target, fs::OpenMode::CreateNew);
}

// What a failed write left of the file goes, so no half entry passes for a whole one.
void RemovePartialFile(std::unique_ptr<fs::OpenedFile>& file, const std::filesystem::path& target) {
  file.reset();
  try {
    fs::Files().Remove(target);
  } catch (const std::filesystem::filesystem_error&) {
    // The failure that made it partial is the one to report.
  }
}

ZipEntryKind KindOf(zip_t* archive, zip_uint64_t index, std::string_view name) {
  const ZipEntryKind by_name = name.ends_with('/') ? ZipEntryKind::Folder : ZipEntryKind::File;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 ||
      opsys != ZIP_OPSYS_UNIX) {
    return by_name;
  }
  // The Unix mode in the high half: its type bits are the archive format's, the same on
  // every system that reads it.
  constexpr std::uint32_t kTypeBits = 0170000;
  constexpr std::uint32_t kRegularFile = 0100000;
  constexpr std::uint32_t kFolder = 0040000;
  constexpr std::uint32_t kSymbolicLink = 0120000;
  const std::uint32_t type = (attributes >> 16) & kTypeBits;
  if (type == 0) return by_name;  // no type recorded
  if (type == kRegularFile) return ZipEntryKind::File;
  if (type == kFolder) return ZipEntryKind::Folder;
  if (type == kSymbolicLink) return ZipEntryKind::SymbolicLink;
  return ZipEntryKind::Other;
}

// The entry's name as the archive stores it (DecodeStoredEntryName). libzip tells no entry's
// flags, and its own reading guesses: a name it cannot read as UTF-8 becomes code page 437
// with the DOS screen's glyphs for control bytes ("a\x01b" as "a☺b"), which hides them from
// the name rule. Its strict reading gives back the stored bytes exactly when it takes them
// for UTF-8 (the UTF-8 flag, or the Info-ZIP field that carries a UTF-8 name), or when they
// are ASCII, which both encodings read alike; any other name is code page 437, read here
// from the raw bytes with the control characters kept.
std::string EntryName(zip_t* archive, zip_uint64_t index, const std::filesystem::path& file) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  if (raw == nullptr || strict == nullptr) {
    throw ArchiveError("Cannot read the name of entry " + std::to_string(index) + " of '" +
                       file.string() + "': " + zip_strerror(archive));
  }
  const std::string_view stored(raw);
  const StoredNameEncoding encoding =
      stored == strict ? StoredNameEncoding::kUtf8 : StoredNameEncoding::kCp437;
  std::optional<std::string> name = DecodeStoredEntryName(stored, encoding);
  if (!name) {
    throw ArchiveError("ZIP entry '" + text::ShownInputText(stored) + "' in '" + file.string() +
                       "' is marked as UTF-8 but its name is not valid UTF-8.");
  }
  return std::move(*name);
}

// Every entry of the open archive, as its central directory describes it.
std::vector<ZipEntryInfo> ReadEntries(zip_t* archive, const std::filesystem::path& file) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<ZipEntryInfo> entries;
  entries.reserve(static_cast<std::size_t>(count < 0 ? 0 : count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) < 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0) {
      throw ArchiveError("Cannot read entry " + std::to_string(i) + " of '" + file.string() +
                         "': " + zip_strerror(archive));
    }
    ZipEntryInfo entry;
    entry.index = static_cast<std::uint64_t>(i);
    entry.name = EntryName(archive, entry.index, file);
    entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    if ((stat.valid & ZIP_STAT_MTIME) != 0) entry.mtime = stat.mtime;
    entry.kind = KindOf(archive, static_cast<zip_uint64_t>(i), entry.name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

ZipArchive::ZipArchive(std::filesystem::path path, std::unique_ptr<Handle> handle,
                       std::vector<ZipEntryInfo> entries)
    : path_(std::move(path)), handle_(std::move(handle)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::Open(const std::filesystem::path& file) {
  auto handle = std::make_unique<Handle>();
  handle->archive = OpenZipForReading(file);
  std::vector<ZipEntryInfo> entries = ReadEntries(handle->archive, file);
  return ZipArchive(file, std::move(handle), std::move(entries));
}

std::optional<ZipArchive> ZipArchive::OpenStoredEntry(const ZipEntryInfo& entry) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(handle_->archive, entry.index, 0, &stat) < 0 ||
      (stat.valid & ZIP_STAT_COMP_METHOD) == 0 || stat.comp_method != ZIP_CM_STORE ||
      ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)) {
    return std::nullopt;
  }
  // A stored entry is a window onto the archive's own file, read where libzip asks for it.
  zip_source_t* source = zip_source_zip(handle_->archive, handle_->archive, entry.index, 0, 0, -1);
  if (source == nullptr) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  zip_t* inner = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (inner == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = inner;
  const std::filesystem::path shown = path_ / common::fs::PathFromUtf8(entry.name);
  std::vector<ZipEntryInfo> entries = ReadEntries(inner, shown);
  return ZipArchive(shown, std::move(handle), std::move(entries));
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
  std::unique_ptr<fs::OpenedFile> file = CreateTarget(target, overwrite);
  std::uint64_t written = 0;
  try {
    Stream(entry, [&](const char* data, std::size_t length) {
      if (observe) observe(data, length);
      file->Write(std::string_view(data, length));
      written += length;
    });
    if (entry.mtime) {
      file->SetLastWriteTime(
          std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(*entry.mtime)));
    }
    file->Close();
  } catch (const fs::FileWriteError& error) {
    RemovePartialFile(file, target);
    // The size that tells a full disk is the entry's, not the piece's.
    throw fs::FileWriteError("cannot write the file", error.path1(), error.code(), entry.size);
  } catch (...) {
    RemovePartialFile(file, target);
    throw;
  }
  return written;
}

}  // namespace morvantel::common::archive
