#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace morvantel::common::fs {

// How many bytes the disk holding a folder can still take; nothing when that cannot be
// told. A seam, so that a test shows a full disk without filling one.
using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;

// The file system's answer for the folder, or for its nearest folder that exists.
std::optional<std::uintmax_t> AvailableSpace(const std::filesystem::path& folder);

// Less room than this left after a write failed: the write failed for want of space, whatever
// error the write itself gave (a copy that hits a full disk often reports an input/output
// error, and a disk that fills may free the last bytes of the failed file again).
inline constexpr std::uintmax_t kFullDiskSlack = 1024 * 1024;

// The first of the folders whose disk has less than kFullDiskSlack left; nothing when none.
std::optional<std::filesystem::path> FirstFolderOnAFullDisk(
    const std::vector<std::filesystem::path>& folders, const FreeSpaceProbe& probe);

}  // namespace morvantel::common::fs
