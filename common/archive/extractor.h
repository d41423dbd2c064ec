#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "common/archive/zip_archive.h"

namespace morvantel::common::archive {

// Unpacks whole archives into folders of the caller's own.
class Extractor final {
 public:
  Extractor() = delete;

  // Unpacks every file entry of the archive below the destination (created with its
  // ancestors), in the archive's order. Folder entries create nothing; folders appear as
  // parents of files. Every entry is written as a regular file, whatever mode bits the
  // archive gives it.
  //
  // Refused with ArchiveError before anything is written at all: an entry that is neither
  // a file nor a folder ("ZIP entry '<name>' is a symbolic link; ..." or "... is neither a
  // file nor a folder; ..."), which would otherwise be unpacked as a file holding its
  // target's name and break the folders meant to lie below it. Two entries that name one
  // file or folder as Windows compares names (RefuseEntriesWindowsCannotPlace: an exact
  // duplicate, "Web.config" beside "web.config", "A/x" beside "a/X", a file "a" beside a
  // folder "A/"), since on Windows the later would replace what the earlier put there; and
  // an entry with a name Windows reads otherwise (a trailing dot or blank, a device name,
  // ':', one of < > " | ? *, a control character), which Windows would place elsewhere or
  // not at all.
  //
  // Refused with ArchiveError before anything is written for that entry: a name with a
  // ".." part ("ZIP entry '<name>' contains a '..' segment."), and a name that does not
  // lead strictly below the destination ("ZIP entry '<name>' would extract outside
  // '<root>'."), rooted, drive-letter and network names included; "\" counts as "/".
  // Entries written before a refusal stay on disk. With overwrite clear, an existing file
  // fails with the file system's error.
  static void ExtractZip(const std::filesystem::path& archive,
                         const std::filesystem::path& destination, bool overwrite);

  // The same, telling the observer about every file it writes: `begin` gets the entry's
  // name with "/" separators before any of its bytes (and may refuse it by throwing),
  // `piece` its bytes in order as they are written.
  // `stop` ends the checks of the entries' names that come before anything is written, as
  // `begin` may end the writing (common::errors::StopRequestedError).
  struct WriteObserver {
    std::function<void(const std::string& name)> begin;
    ZipArchive::PieceObserver piece;
    std::stop_token stop = {};
  };
  static void ExtractZip(const std::filesystem::path& archive,
                         const std::filesystem::path& destination, bool overwrite,
                         const WriteObserver& observer);
};

}  // namespace morvantel::common::archive
