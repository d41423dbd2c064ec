// The interfaces as Windows lists its adapters (GetAdaptersAddresses).
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the Winsock headers before it.
#include <iphlpapi.h>

#include <system_error>

#include "common/text/wide_text.h"
#include "platform/net/network_interfaces.h"

namespace morvantel::platform {

namespace {

NetworkInterface Described(const IP_ADAPTER_ADDRESSES& adapter) {
  NetworkInterface entry;
  entry.name = common::text::Utf8FromWide(adapter.FriendlyName);
  entry.up = adapter.OperStatus == IfOperStatusUp;
  entry.loopback = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  for (const IP_ADAPTER_UNICAST_ADDRESS* address = adapter.FirstUnicastAddress; address != nullptr;
       address = address->Next) {
    const sockaddr* socket_address = address->Address.lpSockaddr;
    if (socket_address == nullptr || socket_address->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(socket_address);
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr) {
      entry.ipv4_addresses.emplace_back(text);
    }
  }
  return entry;
}

class AdapterLookup final : public NetworkInterfaceLookup {
 public:
  std::vector<NetworkInterface> List() const override {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                             GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_ALL_INTERFACES;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls: asked again with the size it gives.
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
      buffer.resize(size);
      result =
          ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<NetworkInterface> interfaces;
    if (result == ERROR_NO_DATA) return interfaces;
    if (result != NO_ERROR) {
      throw std::system_error(static_cast<int>(result), std::system_category(),
                              "GetAdaptersAddresses");
    }
    for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
      interfaces.push_back(Described(*adapter));
    }
    return interfaces;
  }
};

}  // namespace

const NetworkInterfaceLookup& SystemNetworkInterfaces() {
  static const AdapterLookup lookup;
  return lookup;
}

}  // namespace morvantel::platform
