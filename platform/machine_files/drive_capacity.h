#pragma once

#include <cstdint>
#include <filesystem>
#include <map>

#include "common/json/json_value.h"

namespace morvantel::platform {

// The machine.json key of the drives' settings:
//   "drives": { "C": { "capacityBytes": 1048576 } }
// A drive with a capacity holds at most that many bytes of files, whatever the disk below
// has, so that a test shows a full drive without root or a tmpfs.
inline constexpr std::string_view kSettingDrives = "drives";
inline constexpr std::string_view kSettingCapacityBytes = "capacityBytes";

// Drive letter (upper case) -> capacity in bytes, for the drives that have one. Entries that
// are not a single letter with a non-negative whole number are passed over.
using DriveCapacities = std::map<char, std::uintmax_t>;
DriveCapacities ReadDriveCapacities(const common::json::Value& settings);

// The bytes the files below the folder take (their sizes, links not followed).
std::uintmax_t BytesUsedUnder(const std::filesystem::path& folder);

}  // namespace morvantel::platform
