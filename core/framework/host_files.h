#pragma once

// File-tree helpers shared by the framework installer's deploy steps.

#include <filesystem>
#include <string>
#include <vector>

namespace morvantel::core::framework::host_files {

// Every file below the folder (links to files count as files; folders and links to folders
// do not), as paths relative to the folder, sorted by their generic spelling.
std::vector<std::filesystem::path> ListFilesRecursive(const std::filesystem::path& root);

// Creates the file's folder and writes the bytes over any existing file.
void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

// Copies every file below the source to the same relative path below the destination,
// creating folders and replacing existing files; returns the written destination paths.
std::vector<std::filesystem::path> CopyTreeOverwrite(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

// The absolute, lexically normal spelling of a path.
std::string AbsoluteText(const std::filesystem::path& path);

}  // namespace morvantel::core::framework::host_files
