#include <sstream>

#include "tests/support/file_protection.h"

namespace morvantel::testing {

namespace stdfs = std::filesystem;

stdfs::perms ModeAsKept(stdfs::perms given) {
  return given;
}

std::string WhyNotOwnerOnly(const stdfs::path& file) {
  std::error_code error;
  const stdfs::perms mode = stdfs::status(file, error).permissions() & stdfs::perms::all;
  if (error) return "its status cannot be read: " + error.message();
  if (mode == (stdfs::perms::owner_read | stdfs::perms::owner_write)) return "";
  std::ostringstream out;
  out << "its mode is 0" << std::oct << static_cast<unsigned>(mode) << ", not 0600";
  return out.str();
}

}  // namespace morvantel::testing
