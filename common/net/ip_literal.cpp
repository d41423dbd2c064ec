#include "common/net/ip_literal.h"

namespace morvantel::common::net {

bool IpLiteral::IsLoopback() const {
  constexpr std::uint8_t kLoopbackNetwork = 127;
  if (!is_v6) return bytes[0] == kLoopbackNetwork;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes.back() == 1;
}

}  // namespace morvantel::common::net
