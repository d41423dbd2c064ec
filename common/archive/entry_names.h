#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "common/archive/zip_archive.h"

namespace morvantel::common::archive {

// Which entries of an archive Windows would place otherwise than they read. The product
// unpacks onto Windows, where two names that differ only in letter case ("Web.config",
// "web.config") are one file and a folder ("A/") and a file ("a") cannot share a name (the
// later entry would replace the file an earlier one put there, or could not be placed at
// all), and where a name with a trailing dot, a device name or a ':' is read as another
// file, a device or a stream. So no archive is unpacked that holds such an entry.

// One entry as an unpacking places it.
struct LandingEntry {
  const ZipEntryInfo* entry = nullptr;
  // The path it lands on below the destination: "/"-separated, without empty or "." parts.
  std::string landing;
  bool folder = false;  // a folder entry, which makes a folder rather than a file
};

// The file and folder entries of the archive as they land below the root (an absolute,
// normalised folder), in the archive's order. Entries that would land nowhere below it (a
// ".." part, a name that leads outside) are left out: the unpacking refuses them itself.
// A triggered stop token ends it before the next entry (common::errors::StopRequestedError):
// an archive of a hundred thousand entries takes a while.
std::vector<LandingEntry> LandingEntriesBelow(const ZipArchive& archive,
                                              const std::filesystem::path& root,
                                              const std::stop_token& stop = {});

// Every entry of the archive at its own name ("\" read as "/", empty and "." parts
// dropped, a ".." part taking away the part before it), for unpackings that place entries
// below a root of their own choosing.
std::vector<LandingEntry> LandingEntriesByName(const ZipArchive& archive);

// Refuses, with ArchiveError, the first entry that Windows could not place as the archive
// means it, in the archive's order, naming the entry with "/" separators:
//  - an entry one of whose folder or file names Windows reads otherwise
//    (common::fs::JudgeWindowsNameToMake: a trailing dot or blank, a device name, ':', one
//    of < > " | ? *, a control character, the form of a short 8.3 name such as
//    "MORVAN~1.EXE"), since on Windows it would land on another file, on a device, in a
//    stream, or fail half way:
//      "ZIP entry '<name>' " + common::fs::DescribeWindowsNameFinding of that name, e.g.
//      "ZIP entry 'Logs/COM1.log' has the file name 'COM1.log', which is the name of a
//       Windows device (...); Windows opens the device, not a file.";
//  - an entry whose landing names a file or folder that an earlier entry names too,
//    comparing each part as Windows compares file names (text::WindowsNameKey):
//      "ZIP entry '<name>' appears more than once in the archive."
//      "ZIP entry '<name>' names the same file as '<earlier>' (names that differ only in
//       letter case are one file on Windows)."
//      "ZIP entry '<name>' puts a folder where '<earlier>' puts a file." and
//      "ZIP entry '<name>' puts a file where '<earlier>' puts a folder.", each with
//       " (names that differ only in letter case are one name on Windows)" before the full
//       stop when the two are spelled differently.
// Two entries that make one folder are no collision. A triggered stop token ends it before
// the next entry (common::errors::StopRequestedError).
void RefuseEntriesWindowsCannotPlace(const std::vector<LandingEntry>& entries,
                                     const std::stop_token& stop = {});

// The same over every entry of the archive at its own name (LandingEntriesByName).
void RefuseEntriesWindowsCannotPlace(const ZipArchive& archive);

}  // namespace morvantel::common::archive
