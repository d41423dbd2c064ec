#pragma once

// Which file of its volume a path names now, for telling a file written again (a new file
// renamed into its place) from the same file left alone.

#include <cstdint>
#include <filesystem>

namespace morvantel::testing {

// The file's number on its volume: its inode on Linux, its file index on Windows. Throws
// std::filesystem::filesystem_error when the file cannot be read.
std::uint64_t FileIdentity(const std::filesystem::path& file);

}  // namespace morvantel::testing
