#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tests/support/file_identity.h"

namespace morvantel::testing {

std::uint64_t FileIdentity(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    throw std::filesystem::filesystem_error("stat", file,
                                            std::error_code(errno, std::generic_category()));
  }
  return static_cast<std::uint64_t>(info.st_ino);
}

}  // namespace morvantel::testing
