#pragma once

#include <filesystem>

struct zip;  // libzip's open archive (zip_t)

namespace morvantel::common::archive {

// Opens the archive file for reading with libzip, its bytes read through the file interface
// (common::fs::Files()), so that the file is found by the machine's rules like every other
// file the program opens. The caller closes the archive with zip_discard. Throws ArchiveError
// when the file cannot be opened or is no ZIP archive.
struct zip* OpenZipForReading(const std::filesystem::path& file);

}  // namespace morvantel::common::archive
