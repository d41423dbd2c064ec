#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/socket_table.h"

namespace morvantel::platform {

// The socket table, read again (three reads at most) while it does not list a TCP listener
// on `port`. Under Wine the table is made from Linux's own socket lists, and a read of those
// can pass over an entry while other processes open and close sockets; Windows lists the
// listener in the first read.
inline std::vector<SocketEntry> ReadTableListingListener(std::uint16_t port) {
  std::vector<SocketEntry> table = ReadSocketTable();
  for (int read = 1; read < 3 && !IsTcpPortListening(table, port); ++read) {
    table = ReadSocketTable();
  }
  return table;
}

}  // namespace morvantel::platform
