#include "platform/net/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <system_error>

namespace morvantel::platform {
namespace {

NetworkInterface& EntryFor(std::vector<NetworkInterface>& interfaces, const ifaddrs& address) {
  for (NetworkInterface& known : interfaces) {
    if (known.name == address.ifa_name) return known;
  }
  NetworkInterface added;
  added.name = address.ifa_name;
  added.up = (address.ifa_flags & IFF_UP) != 0;
  added.loopback = (address.ifa_flags & IFF_LOOPBACK) != 0;
  interfaces.push_back(std::move(added));
  return interfaces.back();
}

class SystemLookup final : public NetworkInterfaceLookup {
 public:
  std::vector<NetworkInterface> List() const override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      throw std::system_error(errno, std::system_category(), "getifaddrs");
    }
    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* address = list; address != nullptr; address = address->ifa_next) {
      if (address->ifa_name == nullptr) continue;
      NetworkInterface& entry = EntryFor(interfaces, *address);
      if (address->ifa_addr == nullptr || address->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address->ifa_addr);
      if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr) {
        entry.ipv4_addresses.emplace_back(text);
      }
    }
    ::freeifaddrs(list);
    return interfaces;
  }
};

}  // namespace

const NetworkInterfaceLookup& SystemNetworkInterfaces() {
  static const SystemLookup lookup;
  return lookup;
}

}  // namespace morvantel::platform
