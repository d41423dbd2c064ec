/*
 * Asks Windows which local address and port it would use to reach an IPv4 remote: a UDP socket is
 * connected to the remote and its bound name is read back. Connecting a datagram socket only sets
 * its peer and picks the route, so no packet is sent. SystemUdpRouteLookup hands out one shared
 * object without state, and each lookup opens and closes its own socket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/net/socket_library.h"
#include "platform/net/udp_route.h"

namespace morvantel::platform {

namespace {

// Closes the socket however the lookup ends.
class WinsockSocket {
 public:
  explicit WinsockSocket(SOCKET socket) : socket_(socket) {}
  ~WinsockSocket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  WinsockSocket(const WinsockSocket&) = delete;
  WinsockSocket& operator=(const WinsockSocket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

[[noreturn]] void ThrowSocketError(const char* what) {
  // The error code is read while the exception is built, before unwinding runs closesocket, which
  // could overwrite it.
  throw std::system_error(::WSAGetLastError(), std::system_category(), what);
}

LocalEndpoint DescribeLocal(const sockaddr_storage& address) {
  LocalEndpoint endpoint;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    endpoint.family = AddressFamily::IPv4;
    // When the conversion fails, the address keeps its default while family and port are still
    // filled in.
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) != nullptr) endpoint.address = text;
    endpoint.port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    endpoint.family = AddressFamily::IPv6;
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) != nullptr) {
      endpoint.address = text;
    }
    endpoint.port = ntohs(v6.sin6_port);
  }
  return endpoint;
}

class WinsockUdpRouteLookup final : public UdpRouteLookup {
 public:
  LocalEndpoint LocalEndpointTowards(std::string_view remote_ipv4,
                                     std::uint16_t remote_port) const override {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(remote_port);
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string address(remote_ipv4);
    if (::inet_pton(AF_INET, address.c_str(), &remote.sin_addr) != 1) {
      throw std::invalid_argument("'" + address + "' is not an IPv4 address");
    }
    // Has to precede the socket call, since Winsock calls fail until the library is started in the
    // process.
    StartSockets();
    const WinsockSocket socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (socket.get() == INVALID_SOCKET) ThrowSocketError("UDP socket");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      ThrowSocketError("UDP connect");
    }
    sockaddr_storage local{};
    int length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      ThrowSocketError("UDP local address");
    }
    return DescribeLocal(local);
  }
};

}  // namespace

const UdpRouteLookup& SystemUdpRouteLookup() {
  static const WinsockUdpRouteLookup lookup;
  return lookup;
}

}  // namespace morvantel::platform
