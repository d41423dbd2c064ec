#include "core/net/partial_file_transfer.h"

#include <system_error>

#include "common/fs/move_without_replacing.h"

namespace morvantel::core::net {

std::uintmax_t PartialLength(const fs::path& partial) {
  std::error_code missing;
  const std::uintmax_t length = fs::file_size(partial, missing);
  return missing ? 0 : length;
}

void MoveVerifiedIntoPlace(const fs::path& partial, const fs::path& destination) {
  const fs::file_status existing = fs::symlink_status(destination);
  if (fs::exists(existing) && !fs::is_directory(existing)) {
    fs::remove(destination);
  }
  common::fs::MoveWithoutReplacing(partial, destination);
}

void ThrowPartialFileError(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace morvantel::core::net
