#pragma once

// Whole-file reads and writes (those of the package builders) for setting up and checking
// the trees that tests lay out.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "tools/package_builders/file_bytes.h"

namespace morvantel::testing {

using tools::package_builders::Bytes;
using tools::package_builders::ReadBytes;
using tools::package_builders::ReadText;
using tools::package_builders::ToBytes;
using tools::package_builders::ToText;
using tools::package_builders::WriteFile;

// Every regular file below the folder, as sorted generic relative paths ("a/b.txt").
inline std::vector<std::string> ListFiles(const std::filesystem::path& root) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Gives the file the last-write time of a UTC moment in ticks, as if it was written then.
inline void SetWrittenAtUtc(const std::filesystem::path& file, std::int64_t utc_ticks) {
  const std::chrono::nanoseconds since_epoch((utc_ticks - common::time::kUnixEpochTicks) * 100);
  std::filesystem::last_write_time(
      file, std::chrono::file_clock::from_sys(
                std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch)));
}

}  // namespace morvantel::testing
