// Unpacks archives from the fuzzer into a folder of their own. The input is either a whole
// archive as it stands (first byte 'Z') or, to reach the entry-name checks with names of
// any shape, a list of entries "name\tcontent" separated by "\n\n" that becomes a clean
// archive. Whatever the archive holds, nothing is written outside the destination, every
// written path is a regular file below it, reading an entry never yields more than its
// declared size, and the only failures are the archive's and the file system's errors.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/archive/contained_path.h"
#include "common/archive/extractor.h"
#include "common/archive/zip_archive.h"
#include "common/fs/path_safety.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_files.h"
#include "tests/support/zip_builder.h"

namespace archive = morvantel::common::archive;
namespace stdfs = std::filesystem;
using morvantel::fuzz::Require;
using morvantel::fuzz::ScratchFolder;

namespace {

void WriteArchive(std::string_view input, const stdfs::path& file) {
  if (!input.empty() && input.front() == 'Z') {
    morvantel::testing::WriteFile(file, input.substr(1));
    return;
  }
  morvantel::testing::ZipBuilder builder;
  for (const std::string_view piece : morvantel::fuzz::SplitAll(input, "\n\n")) {
    const auto entry = morvantel::fuzz::SplitInput(piece, "\t", 2);
    // libzip takes names as C strings. Stored, since the deflater's state costs more
    // than the rest of an input together.
    if (!entry[0].empty() && entry[0].find('\0') == std::string_view::npos) {
      builder.Add(std::string(entry[0]), entry[1]).Stored();
    }
  }
  builder.WriteTo(file);
}

void ReadEveryEntry(const archive::ZipArchive& zip) {
  for (const auto& entry : zip.Entries()) {
    try {
      Require(zip.ReadAll(entry).size() <= entry.size, "an entry read past its declared size");
    } catch (const archive::ArchiveError&) {
    }
  }
}

// Every name the check lets through leads strictly below the root, in normal form.
void CheckContainment(const archive::ZipArchive& zip, const stdfs::path& root) {
  for (const auto& entry : zip.Entries()) {
    const auto target = archive::ResolveStrictlyInside(root, archive::ToForwardSlashes(entry.name));
    if (!target) continue;
    Require(morvantel::common::fs::IsStrictlyInside(root, *target),
            "a resolved name is not below its root");
    for (const auto& part : *target) Require(part != "..", "a resolved name climbs with '..'");
  }
}

// Nothing beside the destination and the archive, and below it only folders and files.
void CheckWrittenTree(const stdfs::path& scratch, const stdfs::path& archive_file,
                      const stdfs::path& destination) {
  for (const auto& entry : stdfs::directory_iterator(scratch)) {
    Require(entry.path() == archive_file || entry.path() == destination,
            "something was written beside the destination");
  }
  for (const auto& entry : stdfs::recursive_directory_iterator(destination)) {
    const auto status = entry.symlink_status();
    Require(stdfs::is_regular_file(status) || stdfs::is_directory(status),
            "extraction made something that is neither a file nor a folder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScratchFolder::Clear();
  const stdfs::path scratch = ScratchFolder::Root();
  const stdfs::path archive_file = scratch / "input.zip";
  const stdfs::path destination = scratch / "dest";
  try {
    WriteArchive(morvantel::fuzz::AsText(data, size), archive_file);
  } catch (const std::runtime_error&) {
    return 0;  // names libzip will not store
  }
  try {
    const auto zip = archive::ZipArchive::Open(archive_file);
    ReadEveryEntry(zip);
    CheckContainment(zip, morvantel::common::fs::NormalizeRoot(destination));
  } catch (const archive::ArchiveError&) {
  }
  try {
    archive::Extractor::ExtractZip(archive_file, destination, /*overwrite=*/true);
  } catch (const archive::ArchiveError&) {
  } catch (const stdfs::filesystem_error&) {
    // A name that leads into a file written before it, or past the file system's limits.
  }
  CheckWrittenTree(scratch, archive_file, destination);
  return 0;
}
