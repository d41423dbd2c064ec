#pragma once

#include <string>
#include <vector>

namespace morvantel::platform {

// One network interface of this machine as the system lists it.
struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // The interface's unicast IPv4 addresses as dotted text, in the system's order.
  std::vector<std::string> ipv4_addresses;
  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// The machine's interfaces in the order the system lists them (getifaddrs), each named
// once with its IPv4 addresses gathered. Throws std::system_error when the list cannot be
// read.
std::vector<NetworkInterface> ListNetworkInterfaces();

}  // namespace morvantel::platform
