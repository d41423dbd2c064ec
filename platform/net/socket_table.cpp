#include "platform/net/socket_table.h"

namespace morvantel::platform {

bool IsTcpPortListening(const std::vector<SocketEntry>& table, std::uint16_t port) {
  for (const auto& entry : table) {
    const bool tcp =
        entry.protocol == SocketProtocol::Tcp || entry.protocol == SocketProtocol::Tcp6;
    if (tcp && entry.state == TcpState::Listen && entry.local_port == port) return true;
  }
  return false;
}

}  // namespace morvantel::platform
