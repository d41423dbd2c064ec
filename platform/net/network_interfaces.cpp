#include "platform/net/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace morvantel::platform {

namespace {

NetworkInterface& EntryFor(std::vector<NetworkInterface>& interfaces, const ifaddrs& address) {
  const std::string name = address.ifa_name != nullptr ? address.ifa_name : "";
  auto found = std::find_if(interfaces.begin(), interfaces.end(),
                            [&](const NetworkInterface& entry) { return entry.name == name; });
  if (found != interfaces.end()) return *found;
  NetworkInterface entry;
  entry.name = name;
  entry.up = (address.ifa_flags & IFF_UP) != 0 && (address.ifa_flags & IFF_RUNNING) != 0;
  entry.loopback = (address.ifa_flags & IFF_LOOPBACK) != 0;
  interfaces.push_back(std::move(entry));
  return interfaces.back();
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) {
    throw std::system_error(errno, std::generic_category(), "getifaddrs");
  }
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(first, &::freeifaddrs);
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* address = first; address != nullptr; address = address->ifa_next) {
    NetworkInterface& entry = EntryFor(interfaces, *address);
    if (address->ifa_addr == nullptr || address->ifa_addr->sa_family != AF_INET) continue;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr) {
      entry.ipv4_addresses.emplace_back(text);
    }
  }
  return interfaces;
}

}  // namespace morvantel::platform
