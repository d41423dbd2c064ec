#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/archive/zip_archive.h"

namespace morvantel::common::archive {

// Which entries of an archive name one file. The product unpacks onto Windows, where two
// names that differ only in letter case ("Web.config", "web.config") are one file and a
// folder ("A/") and a file ("a") cannot share a name: the later entry would replace the
// file an earlier one put there, or could not be placed at all. So no archive is unpacked
// that holds such a pair.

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
std::vector<LandingEntry> LandingEntriesBelow(const ZipArchive& archive,
                                              const std::filesystem::path& root);

// Every entry of the archive at its own name ("\" read as "/", empty and "." parts
// dropped, a ".." part taking away the part before it), for unpackings that place entries
// below a root of their own choosing.
std::vector<LandingEntry> LandingEntriesByName(const ZipArchive& archive);

// Refuses, with ArchiveError, the first entry whose landing names a file or folder that an
// earlier entry names too, comparing each part as Windows compares file names
// (text::WindowsNameKey). Names are shown with "/" separators:
//   "ZIP entry '<name>' appears more than once in the archive."
//   "ZIP entry '<name>' names the same file as '<earlier>' (names that differ only in
//    letter case are one file on Windows)."
//   "ZIP entry '<name>' puts a folder where '<earlier>' puts a file." and
//   "ZIP entry '<name>' puts a file where '<earlier>' puts a folder.", each with
//    " (names that differ only in letter case are one name on Windows)" before the full
//    stop when the two are spelled differently.
// Two entries that make one folder are no collision.
void RefuseEntriesNamingOneFile(const std::vector<LandingEntry>& entries);

// The same over every entry of the archive at its own name (LandingEntriesByName).
void RefuseEntriesNamingOneFile(const ZipArchive& archive);

}  // namespace morvantel::common::archive
