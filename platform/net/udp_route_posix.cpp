#include "platform/net/udp_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvantel::platform {
namespace {

// Closes the descriptor however the lookup ends.
class SocketHandle {
 public:
  explicit SocketHandle(int descriptor) : descriptor_(descriptor) {}
  ~SocketHandle() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

LocalEndpoint Describe(const sockaddr_storage& address) {
  LocalEndpoint endpoint;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    endpoint.family = AddressFamily::IPv4;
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

class SocketUdpRouteLookup final : public UdpRouteLookup {
 public:
  LocalEndpoint LocalEndpointTowards(std::string_view remote_ipv4,
                                     std::uint16_t remote_port) const override {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(remote_port);
    const std::string address(remote_ipv4);
    if (::inet_pton(AF_INET, address.c_str(), &remote.sin_addr) != 1) {
      throw std::invalid_argument("'" + address + "' is not an IPv4 address");
    }

    const SocketHandle socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (socket.get() < 0) ThrowLastError("UDP socket");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      ThrowLastError("UDP connect");
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      ThrowLastError("UDP local address");
    }
    return Describe(local);
  }
};

}  // namespace

const UdpRouteLookup& SystemUdpRouteLookup() {
  static const SocketUdpRouteLookup lookup;
  return lookup;
}

}  // namespace morvantel::platform
