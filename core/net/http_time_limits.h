#pragma once

#include <chrono>

namespace morvantel::core::net {

// The product's HTTP clients give a server one minute unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeLimit = std::chrono::seconds{60};
inline constexpr std::chrono::milliseconds kDefaultOverallTimeLimit = std::chrono::seconds{60};

struct HttpTimeLimits {
  // Establishing the TCP connection and the TLS session. Zero leaves only the overall limit
  // (and libcurl's own 300 s ceiling when the overall limit is zero too).
  std::chrono::milliseconds connect = kDefaultConnectTimeLimit;
  // The whole exchange, body included. Zero means no overall limit, for long downloads
  // whose caller watches progress itself.
  std::chrono::milliseconds overall = kDefaultOverallTimeLimit;
  // The longest stretch in which less than one byte a second arrives, head or body. Lets a
  // long download go without an overall limit and still give up on a server that has gone
  // silent. Zero: no such limit. Counted in whole seconds.
  std::chrono::seconds stall{0};
};

}  // namespace morvantel::core::net
