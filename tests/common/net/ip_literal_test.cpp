// IP literals as the system's parser reads them, and which of them are loopback.
#include "common/net/ip_literal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvantel::common::net {
namespace {

struct LiteralCase {
  const char* name;
  const char* text;
  bool parses;
  bool is_v6;
  bool loopback;
};

class IpLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(IpLiteralTest, ReadsTheAddressAndTellsLoopback) {
  const LiteralCase& c = GetParam();
  const std::optional<IpLiteral> literal = ParseIpLiteral(c.text);
  ASSERT_EQ(literal.has_value(), c.parses);
  if (!literal) return;
  EXPECT_EQ(literal->is_v6, c.is_v6);
  EXPECT_EQ(literal->IsLoopback(), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IpLiteralTest,
    ::testing::Values(LiteralCase{"V4Loopback", "127.0.0.1", true, false, true},
                      LiteralCase{"V4LoopbackNetwork", "127.12.0.9", true, false, true},
                      LiteralCase{"V4Other", "10.0.0.1", true, false, false},
                      LiteralCase{"V6Loopback", "::1", true, true, true},
                      LiteralCase{"V6LongLoopback", "0:0:0:0:0:0:0:1", true, true, true},
                      LiteralCase{"V6Other", "::2", true, true, false},
                      LiteralCase{"V6Any", "::", true, true, false},
                      LiteralCase{"V4MappedLoopback", "::ffff:127.0.0.1", true, true, false},
                      LiteralCase{"HostName", "localhost", false, false, false},
                      LiteralCase{"Bracketed", "[::1]", false, false, false},
                      LiteralCase{"ShortV4", "127.1", false, false, false},
                      LiteralCase{"Empty", "", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::common::net
