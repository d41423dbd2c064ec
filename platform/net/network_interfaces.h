#pragma once

#include <string>
#include <vector>

namespace morvantel::platform {

// One network interface of this machine as the operating system lists it.
struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // Its IPv4 unicast addresses as dotted text, in the order listed.
  std::vector<std::string> ipv4_addresses;
  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// The machine's network interfaces. An interface so that callers can be tested without
// depending on the machine's network.
class NetworkInterfaceLookup {
 public:
  virtual ~NetworkInterfaceLookup() = default;
  // In the order the system lists them. Throws std::system_error when the list cannot be
  // had.
  virtual std::vector<NetworkInterface> List() const = 0;
};

// The operating system's interfaces (getifaddrs).
const NetworkInterfaceLookup& SystemNetworkInterfaces();

}  // namespace morvantel::platform
