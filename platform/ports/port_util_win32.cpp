#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "platform/net/socket_library.h"
#include "platform/ports/port_util.h"

namespace morvantel::platform {

std::optional<std::string> PortUtil::BindTcpFailure(int port) {
  if (std::optional<std::string> refusal = BindProbeRefusal(port)) return refusal;
  try {
    StartSockets();
  } catch (const std::system_error& failure) {
    return failure.what();
  }
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return std::system_category().message(::WSAGetLastError());
  // Exclusive, as Windows' own listeners bind: a port another program holds is refused
  // even when that program let others share its address.
  const BOOL on = TRUE;
  ::setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<std::string> failure;
  if (::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(probe, 1) != 0) {
    failure = std::system_category().message(::WSAGetLastError());
  }
  ::closesocket(probe);
  return failure;
}

}  // namespace morvantel::platform
