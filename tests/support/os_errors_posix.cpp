#include <cerrno>
#include <cstring>

#include "tests/support/os_errors.h"

namespace morvantel::testing {

std::error_code FullDiskError() {
  return std::error_code(ENOSPC, std::system_category());
}

std::string FullDiskErrorText() {
  return "No space left on device";
}

const SocketErrorNumbers& SocketErrors() {
  static const SocketErrorNumbers numbers{.connection_refused = ECONNREFUSED,
                                          .connection_reset = ECONNRESET,
                                          .timed_out = ETIMEDOUT,
                                          .network_unreachable = ENETUNREACH,
                                          .host_unreachable = EHOSTUNREACH};
  return numbers;
}

std::string SocketErrorText(int number) {
  switch (number) {
    case ECONNREFUSED:
      return "Connection refused";
    case ECONNRESET:
      return "Connection reset by peer";
    case EHOSTUNREACH:
      return "No route to host";
    default:
      return std::strerror(number);
  }
}

}  // namespace morvantel::testing
