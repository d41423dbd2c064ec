#include "platform/net/udp_route.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace morvantel::platform {
namespace {

// Loopback has a route on every machine, so the lookup can be seen working without a
// network: the kernel picks 127.0.0.1 and an ephemeral port for the unsent datagram.
TEST(UdpRouteLookupTest, LoopbackTargetIsReachedFromLoopback) {
  const LocalEndpoint local = SystemUdpRouteLookup().LocalEndpointTowards("127.0.0.1", 65530);
  EXPECT_EQ(local.family, AddressFamily::IPv4);
  EXPECT_EQ(local.address, "127.0.0.1");
  EXPECT_NE(local.port, 0);
}

TEST(UdpRouteLookupTest, RemoteThatIsNotDottedIPv4IsRefused) {
  for (const char* remote : {"", "::1", "example.org", "1.2.3"}) {
    EXPECT_THROW(SystemUdpRouteLookup().LocalEndpointTowards(remote, 53), std::invalid_argument)
        << remote;
  }
}

}  // namespace
}  // namespace morvantel::platform
