#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "common/net/ip_literal.h"

namespace morvantel::common::net {

// inet_pton of Winsock parses without WSAStartup: it reads text, no socket.
std::optional<IpLiteral> ParseIpLiteral(const std::string& text) {
  IpLiteral literal;
  IN_ADDR v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memcpy(literal.bytes.data(), &v4, sizeof v4);
    return literal;
  }
  IN6_ADDR v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  literal.is_v6 = true;
  std::memcpy(literal.bytes.data(), &v6, sizeof v6);
  return literal;
}

}  // namespace morvantel::common::net
