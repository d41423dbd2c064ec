#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace morvantel::common::net {

// The address an IPv4 or IPv6 literal ("127.0.0.1", "::1", no brackets) spells, as the
// system's own parser reads it (inet_pton); nothing for any other text, a host name
// among them.
struct IpLiteral {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four

  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
};

std::optional<IpLiteral> ParseIpLiteral(const std::string& text);

}  // namespace morvantel::common::net
