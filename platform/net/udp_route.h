#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvantel::platform {

enum class AddressFamily { IPv4, IPv6, Other };

// The local end of a socket as the operating system reports it.
struct LocalEndpoint {
  AddressFamily family = AddressFamily::Other;
  std::string address;  // dotted IPv4 or IPv6 text; empty for another family
  std::uint16_t port = 0;
  friend bool operator==(const LocalEndpoint&, const LocalEndpoint&) = default;
};

// Which local address the machine would send from towards a remote IPv4 end point.
// Connecting a UDP socket sends no packet: it only makes the operating system choose the
// route, and with it the local interface and address. An interface so that callers can be
// tested without depending on the machine's network.
class UdpRouteLookup {
 public:
  virtual ~UdpRouteLookup() = default;

  // The local end point of an IPv4 UDP socket connected to the remote address and port.
  // Throws std::system_error when no socket can be made or connected (no route, no network)
  // and std::invalid_argument for a remote address that is not dotted IPv4 text. The
  // socket is closed in every case.
  virtual LocalEndpoint LocalEndpointTowards(std::string_view remote_ipv4,
                                             std::uint16_t remote_port) const = 0;
};

// The operating system's routing, through a real socket.
const UdpRouteLookup& SystemUdpRouteLookup();

}  // namespace morvantel::platform
