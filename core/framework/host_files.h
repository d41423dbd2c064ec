#pragma once

// File-tree helpers shared by the framework installer's deploy steps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvantel::core::framework::host_files {

// Every file below the folder (links to files count as files; folders and links to folders
// do not), as paths relative to the folder, sorted by their generic spelling.
std::vector<std::filesystem::path> ListFilesRecursive(const std::filesystem::path& root);

// Creates the file's folder and writes the bytes over any existing file.
void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

// Copies the file over any existing one, with its mode, and gives the copy the source's
// last-write time, as a copy on the product's platform does: a copy says when its content
// was written, not when it was copied.
void CopyFileKeepingTime(const std::filesystem::path& source,
                         const std::filesystem::path& destination);

// Copies every file below the source to the same relative path below the destination
// (CopyFileKeepingTime), creating folders and replacing existing files; returns the written
// destination paths.
std::vector<std::filesystem::path> CopyTreeOverwrite(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

// The file's last-write time as UTC ticks; nothing when it cannot be read.
std::optional<std::int64_t> LastWriteUtcTicks(const std::filesystem::path& file);

// The absolute, lexically normal spelling of a path.
std::string AbsoluteText(const std::filesystem::path& path);

}  // namespace morvantel::core::framework::host_files
