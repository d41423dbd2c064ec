#include <winsock2.h>

#include <system_error>

#include "platform/net/socket_library.h"

namespace morvantel::platform {

void StartSockets() {
  // Once for the process, never ended: sockets are used until it ends.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::system_error(started, std::system_category(), "WSAStartup");
}

}  // namespace morvantel::platform
