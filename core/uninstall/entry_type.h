#pragma once

#include <filesystem>

#include "common/fs/file_system.h"

namespace morvantel::core::uninstall {

// The entry's own type (a link not followed) through the file interface; none when it
// cannot be examined, which the uninstaller's lookups take as "not what was looked for".
inline std::filesystem::file_type EntryTypeOrNone(const std::filesystem::path& path) {
  try {
    return common::fs::Files().Status(path).type();
  } catch (const std::filesystem::filesystem_error&) {
    return std::filesystem::file_type::none;
  }
}

}  // namespace morvantel::core::uninstall
