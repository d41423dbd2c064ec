// Reads the fuzzer's text as the kernel's socket tables (/proc/net/tcp, tcp6, udp, udp6)
// and hands what it read to the simulated "netstat -ano" and to the port checks' reading
// of that output. Oracles: the entries read, written back in the kernel's layout, read as
// the same entries; and for every listening TCP port the netstat reading names the owner
// of the first listener that netstat prints for it.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/net/socket_table.h"
#include "platform/ports/port_util.h"
#include "platform/winsim_tools/netstat_tool.h"

namespace platform = morvantel::platform;
using morvantel::fuzz::Require;
using platform::SocketEntry;
using platform::SocketProtocol;

namespace {

bool IsIpv6(SocketProtocol protocol) {
  return protocol == SocketProtocol::Tcp6 || protocol == SocketProtocol::Udp6;
}

bool IsTcp(SocketProtocol protocol) {
  return protocol == SocketProtocol::Tcp || protocol == SocketProtocol::Tcp6;
}

// An address as the kernel prints it: each 32-bit word of it in hexadecimal, as it stands
// in memory on this machine.
std::string KernelAddress(const std::string& text, bool ipv6) {
  std::uint32_t words[4] = {0, 0, 0, 0};
  Require(::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), words) == 1,
          "an address read does not read back");
  std::string out;
  for (int i = 0; i < (ipv6 ? 4 : 1); ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08X", words[i]);
    out += word;
  }
  return out;
}

std::string KernelTable(const std::vector<SocketEntry>& entries) {
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
      "retrnsmt   uid  timeout inode\n";
  int slot = 0;
  for (const auto& entry : entries) {
    const bool ipv6 = IsIpv6(entry.protocol);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%4d: %s:%04X %s:%04X %02X 00000000:00000000 00:00000000 "
                  "00000000  1000        0 %llu\n",
                  slot++, KernelAddress(entry.local_address, ipv6).c_str(), entry.local_port,
                  KernelAddress(entry.remote_address, ipv6).c_str(), entry.remote_port,
                  static_cast<unsigned>(entry.state), static_cast<unsigned long long>(entry.inode));
    text += line;
  }
  return text;
}

// The process that netstat prints first as a listener on the port, as its sort orders
// the lines: TCP before TCPv6, then by local and remote port.
pid_t FirstListenerOwner(const std::vector<SocketEntry>& table,
                         const std::map<std::uint64_t, pid_t>& owners, std::uint16_t port) {
  const SocketEntry* first = nullptr;
  for (const auto& entry : table) {
    if (!IsTcp(entry.protocol) || entry.state != platform::TcpState::Listen ||
        entry.local_port != port) {
      continue;
    }
    const auto rank = [](const SocketEntry& e) { return IsIpv6(e.protocol) ? 1 : 0; };
    if (first == nullptr || rank(entry) < rank(*first) ||
        (rank(entry) == rank(*first) && entry.remote_port < first->remote_port)) {
      first = &entry;
    }
  }
  if (first == nullptr) return 0;
  const auto owner = owners.find(first->inode);
  return owner == owners.end() ? 0 : owner->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = morvantel::fuzz::AsText(data, size);
  std::vector<SocketEntry> table;
  for (const auto protocol :
       {SocketProtocol::Tcp, SocketProtocol::Tcp6, SocketProtocol::Udp, SocketProtocol::Udp6}) {
    const auto entries = platform::ParseProcNetTable(text, protocol);
    Require(platform::ParseProcNetTable(KernelTable(entries), protocol) == entries,
            "a socket table written back reads as other entries");
    table.insert(table.end(), entries.begin(), entries.end());
  }

  std::map<std::uint64_t, pid_t> owners;
  for (const auto& entry : table) owners.emplace(entry.inode, 1 + entry.inode % 4'000'000);
  platform::winsim::NetstatOptions options;
  options.all = true;
  options.owning_pid = true;
  const std::string netstat = platform::winsim::FormatNetstat(table, owners, options);
  for (const auto& entry : table) {
    if (!IsTcp(entry.protocol) || entry.state != platform::TcpState::Listen) continue;
    Require(platform::PortUtil::ListenerPidFromNetstat(netstat, entry.local_port) ==
                FirstListenerOwner(table, owners, entry.local_port),
            "netstat's reading names another listener's process");
  }
  return 0;
}
