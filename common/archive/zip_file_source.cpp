/*
 * Lets libzip read an archive through the program's file interface instead of opening the path
 * itself. OpenZipForReading has a FileSource made on the heap and wrapped as a libzip source, then
 * opens the archive from it; from there libzip drives the reading through Callback, which hands
 * the larger commands to Read, Stat and Seek. They share the position and the error record in the
 * FileSource. Failures during a command are kept there for libzip to fetch, while a failure to
 * open is thrown as ArchiveError.
 */
#include "common/archive/zip_file_source.h"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"

namespace morvantel::common::archive {

namespace {

// What libzip reads the archive from: the opened file, read at the places libzip asks for.
struct FileSource {
  std::unique_ptr<fs::OpenedFile> file;
  // Taken once at opening; Stat reports it and Seek measures against it.
  zip_uint64_t size = 0;
  zip_uint64_t position = 0;
  zip_error_t error{};
};

// The system's error number behind a failure of the file interface, for libzip's message.
int SystemErrorOf(const std::system_error& failure) {
  const std::error_code& code = failure.code();
  // Numbers of other categories are not system error numbers and would give libzip an unrelated
  // message, so EIO stands in for them.
  const bool system =
      code.category() == std::system_category() || code.category() == std::generic_category();
  return system ? code.value() : EIO;
}

zip_int64_t Read(FileSource& source, void* data, zip_uint64_t length) {
  try {
    const std::size_t read = source.file->ReadAt(source.position, static_cast<char*>(data),
                                                 static_cast<std::size_t>(length));
    // Moves by what was read, not by what was asked: 100 bytes got at position 500 for a request
    // of 4096 leave it at 600.
    source.position += read;
    return static_cast<zip_int64_t>(read);
  } catch (const std::system_error& failure) {
    zip_error_set(&source.error, ZIP_ER_READ, SystemErrorOf(failure));
    return -1;
  }
}

zip_int64_t Stat(const FileSource& source, void* data) {
  auto* stat = static_cast<zip_stat_t*>(data);
  zip_stat_init(stat);
  stat->size = source.size;
  // libzip trusts only the fields whose bit is set here.
  stat->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

zip_int64_t Seek(FileSource& source, void* data, zip_uint64_t length) {
  // The data holds libzip's offset and its origin; a result outside 0 to size gives -1 with the
  // error set, and the position stays as it was.
  const zip_int64_t position =
      zip_source_seek_compute_offset(source.position, source.size, data, length, &source.error);
  if (position < 0) return -1;
  source.position = static_cast<zip_uint64_t>(position);
  return 0;
}

// libzip's callback; exceptions never cross it.
zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FileSource*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return Read(*source, data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(*source, data);
    case ZIP_SOURCE_SEEK:
      return Seek(*source, data, length);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->position);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is no archive, as libzip's own file reader says
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_ACCEPT_EMPTY,
                                            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

[[noreturn]] void ThrowCannotOpen(const std::filesystem::path& file, const std::string& reason) {
  throw ArchiveError("Cannot open '" + file.string() + "' as a ZIP archive: " + reason);
}

// The opened file as a libzip source, which owns it from now on.
zip_source_t* SourceOf(const std::filesystem::path& file) {
  auto source = std::make_unique<FileSource>();
  try {
    source->file = fs::Files().Open(file, fs::OpenMode::Read);
    source->size = fs::Files().FileSize(file);
  } catch (const std::system_error& failure) {
    ThrowCannotOpen(file, failure.code().message());
  }
  zip_error_init(&source->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* zip_source = zip_source_function_create(Callback, source.get(), &error);
  if (zip_source == nullptr) {
    // Copied before zip_error_fini, which may release the text.
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_error_fini(&source->error);
    ThrowCannotOpen(file, reason);
  }
  // Given up only once creation has succeeded: ZIP_SOURCE_FREE now deletes the object, and a
  // unique_ptr still holding it would delete it twice.
  source.release();
  return zip_source;
}

}  // namespace

zip_t* OpenZipForReading(const std::filesystem::path& file) {
  zip_source_t* source = SourceOf(file);
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    // A failed open leaves the source with the caller; freeing it sends ZIP_SOURCE_FREE, which
    // deletes the FileSource. After a successful open the archive owns it.
    zip_source_free(source);
    ThrowCannotOpen(file, reason);
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace morvantel::common::archive
