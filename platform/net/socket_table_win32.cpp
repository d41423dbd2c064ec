// The machine's sockets as Windows lists them: the TCP and UDP tables with their owning
// processes (GetExtendedTcpTable, GetExtendedUdpTable). Windows names no socket inode: an
// entry's inode is the id of the process Windows says owns it, 0 where it does not tell
// (Wine tells 0 for every socket), so that such a listener has no owner that can be read.
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the Winsock headers before it.
#include <iphlpapi.h>

#include <string>

#include "platform/net/socket_table.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

TcpState StateOf(DWORD state) {
  switch (state) {
    case MIB_TCP_STATE_CLOSED:
      return TcpState::Closed;
    case MIB_TCP_STATE_LISTEN:
      return TcpState::Listen;
    case MIB_TCP_STATE_SYN_SENT:
      return TcpState::SynSent;
    case MIB_TCP_STATE_SYN_RCVD:
      return TcpState::SynReceived;
    case MIB_TCP_STATE_ESTAB:
      return TcpState::Established;
    case MIB_TCP_STATE_FIN_WAIT1:
      return TcpState::FinWait1;
    case MIB_TCP_STATE_FIN_WAIT2:
      return TcpState::FinWait2;
    case MIB_TCP_STATE_CLOSE_WAIT:
      return TcpState::CloseWait;
    case MIB_TCP_STATE_CLOSING:
      return TcpState::Closing;
    case MIB_TCP_STATE_LAST_ACK:
      return TcpState::LastAck;
    case MIB_TCP_STATE_TIME_WAIT:
      return TcpState::TimeWait;
    default:
      return TcpState::Unknown;
  }
}

std::string AddressText(int family, const void* address) {
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(family, address, text, sizeof text) != nullptr ? std::string(text)
                                                                    : std::string();
}

std::uint16_t PortOf(DWORD network_order) {
  return ntohs(static_cast<u_short>(network_order));
}

// One of the tables, asked for its size first; empty when Windows will not give it.
template <typename Getter>
std::vector<unsigned char> TableBytes(Getter get) {
  DWORD size = 0;
  std::vector<unsigned char> buffer;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int tries = 0; tries < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++tries) {
    buffer.resize(size);
    result = get(buffer.empty() ? nullptr : buffer.data(), &size);
  }
  if (result != NO_ERROR) buffer.clear();
  return buffer;
}

void AddTcp4(std::vector<SocketEntry>& table) {
  const auto bytes = TableBytes([](void* data, DWORD* size) {
    return ::GetExtendedTcpTable(data, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  });
  if (bytes.empty()) return;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    table.push_back({SocketProtocol::Tcp, AddressText(AF_INET, &row.dwLocalAddr),
                     PortOf(row.dwLocalPort), AddressText(AF_INET, &row.dwRemoteAddr),
                     PortOf(row.dwRemotePort), StateOf(row.dwState), row.dwOwningPid});
  }
}

void AddTcp6(std::vector<SocketEntry>& table) {
  const auto bytes = TableBytes([](void* data, DWORD* size) {
    return ::GetExtendedTcpTable(data, size, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0);
  });
  if (bytes.empty()) return;
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    table.push_back({SocketProtocol::Tcp6, AddressText(AF_INET6, row.ucLocalAddr),
                     PortOf(row.dwLocalPort), AddressText(AF_INET6, row.ucRemoteAddr),
                     PortOf(row.dwRemotePort), StateOf(row.dwState), row.dwOwningPid});
  }
}

void AddUdp(std::vector<SocketEntry>& table) {
  const auto v4 = TableBytes([](void* data, DWORD* size) {
    return ::GetExtendedUdpTable(data, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
  });
  if (!v4.empty()) {
    const auto* rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_UDPROW_OWNER_PID& row = rows->table[i];
      table.push_back({SocketProtocol::Udp, AddressText(AF_INET, &row.dwLocalAddr),
                       PortOf(row.dwLocalPort), "", 0, TcpState::Unknown, row.dwOwningPid});
    }
  }
  const auto v6 = TableBytes([](void* data, DWORD* size) {
    return ::GetExtendedUdpTable(data, size, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
  });
  if (v6.empty()) return;
  const auto* rows = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(v6.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_UDP6ROW_OWNER_PID& row = rows->table[i];
    table.push_back({SocketProtocol::Udp6, AddressText(AF_INET6, row.ucLocalAddr),
                     PortOf(row.dwLocalPort), "", 0, TcpState::Unknown, row.dwOwningPid});
  }
}

}  // namespace

std::vector<SocketEntry> ReadSocketTable() {
  std::vector<SocketEntry> table;
  AddTcp4(table);
  AddTcp6(table);
  AddUdp(table);
  return table;
}

std::map<std::uint64_t, pid_t> SocketOwners() {
  std::map<std::uint64_t, pid_t> owners;
  for (const SocketEntry& entry : ReadSocketTable()) {
    if (entry.inode != 0) owners.emplace(entry.inode, static_cast<pid_t>(entry.inode));
  }
  return owners;
}

std::optional<fs::path> ProcessExecutablePath(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  BOOL read = ::QueryFullProcessImageNameW(process, 0, name.data(), &size);
  if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    name.resize(32768);
    size = static_cast<DWORD>(name.size());
    read = ::QueryFullProcessImageNameW(process, 0, name.data(), &size);
  }
  ::CloseHandle(process);
  if (!read || size == 0) return std::nullopt;
  name.resize(size);
  return fs::path(name);
}

}  // namespace morvantel::platform
