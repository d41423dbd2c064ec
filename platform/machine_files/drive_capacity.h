#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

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

// The capacities as machine.json says them now: the file is read again whenever it changed
// (tests and outside checks edit it while the program runs), and the capacities last read are
// kept while it cannot be read. Safe to ask from several threads.
class LiveDriveCapacities {
 public:
  explicit LiveDriveCapacities(std::filesystem::path settings_file);
  DriveCapacities Current() const;

 private:
  struct Stamp {
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  std::filesystem::path settings_file_;
  mutable std::mutex mutex_;
  mutable std::optional<Stamp> stamp_;
  mutable DriveCapacities capacities_;
};

// The bytes the files below the folder take (their sizes, links not followed).
std::uintmax_t BytesUsedUnder(const std::filesystem::path& folder);

}  // namespace morvantel::platform
