#pragma once

#include <cstdint>
#include <string_view>

namespace morvantel::bench {

// Fetches the path from an HTTPS server on 127.0.0.1 and throws every byte away: the rate
// the server can deliver to a client that does nothing with what it gets (no file, no
// digest, no certificate check). Returns the bytes received, head included.
std::uint64_t DrainOverTls(int port, std::string_view path);

}  // namespace morvantel::bench
