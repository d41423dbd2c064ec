// The machine's network interfaces as the operating system lists them.

#include "platform/net/network_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvantel::platform {
namespace {

// Lists the interfaces of the machine that runs the test, finds the first loopback among them, and
// checks its state, its IPv4 address and the uniqueness of names in the list.
TEST(NetworkInterfacesTest, TheLoopbackInterfaceIsListedUpWithItsAddress) {
  const std::vector<NetworkInterface> interfaces = SystemNetworkInterfaces().List();
  const auto loopback = std::find_if(interfaces.begin(), interfaces.end(),
                                     [](const NetworkInterface& i) { return i.loopback; });
  // Ends the test when nothing was found, because the lines below dereference the iterator.
  ASSERT_NE(loopback, interfaces.end());
  EXPECT_TRUE(loopback->up);
  EXPECT_NE(
      std::find(loopback->ipv4_addresses.begin(), loopback->ipv4_addresses.end(), "127.0.0.1"),
      loopback->ipv4_addresses.end());
  for (const NetworkInterface& entry : interfaces) {
    // Each name counts itself, so 1 means no interface was split into several entries.
    EXPECT_EQ(std::count_if(interfaces.begin(), interfaces.end(),
                            [&](const NetworkInterface& i) { return i.name == entry.name; }),
              1)
        << "one entry per interface: " << entry.name;
  }
}

}  // namespace
}  // namespace morvantel::platform
