#include <winsock2.h>
// After Winsock 2, which windows.h would otherwise bring in its old form (a unity batch may
// hold a file that speaks Winsock 2 after this one):
#include <windows.h>

#include <string>

#include "common/fs/file_system_errors.h"
#include "tests/support/os_errors.h"

namespace morvantel::testing {

std::error_code FullDiskError() {
  return common::fs::MakeErrorCode(common::fs::WindowsFileError::kDiskFull);
}

std::string FullDiskErrorText() {
  return std::string(common::fs::WindowsFileErrorText(common::fs::WindowsFileError::kDiskFull));
}

const SocketErrorNumbers& SocketErrors() {
  static const SocketErrorNumbers numbers{.connection_refused = WSAECONNREFUSED,
                                          .connection_reset = WSAECONNRESET,
                                          .timed_out = WSAETIMEDOUT,
                                          .network_unreachable = WSAENETUNREACH,
                                          .host_unreachable = WSAEHOSTUNREACH};
  return numbers;
}

// The system's message for the number as the product's std::system_error tells it (Windows'
// own text without its closing period, or "Unknown error code" for a number it has none for).
std::string SocketErrorText(int number) {
  return std::error_code(number, std::system_category()).message();
}

}  // namespace morvantel::testing
