#include "platform/net/socket_table.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <system_error>

#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint32_t> ParseHex32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" (IPv4) or 32 hex digits ":" port (IPv6). The kernel prints each 32-bit
// word of the address in the host's byte order.
bool ParseEndpoint(std::string_view text, bool ipv6, std::string& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = text.substr(0, colon);
  const auto port_value = ParseHex32(text.substr(colon + 1));
  if (!port_value || *port_value > 0xFFFF) return false;
  port = static_cast<std::uint16_t>(*port_value);
  const std::size_t words = ipv6 ? 4 : 1;
  if (host.size() != words * 8) return false;
  std::uint32_t raw[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < words; ++i) {
    const auto word = ParseHex32(host.substr(i * 8, 8));
    if (!word) return false;
    raw[i] = *word;  // already the bytes in memory order once stored natively
  }
  char buffer[INET6_ADDRSTRLEN] = {};
  if (ipv6) {
    in6_addr address6{};
    std::memcpy(&address6, raw, sizeof address6);
    if (::inet_ntop(AF_INET6, &address6, buffer, sizeof buffer) == nullptr) return false;
  } else {
    in_addr address4{};
    std::memcpy(&address4, raw, sizeof address4);
    if (::inet_ntop(AF_INET, &address4, buffer, sizeof buffer) == nullptr) return false;
  }
  address = buffer;
  return true;
}

}  // namespace

std::vector<SocketEntry> ParseProcNetTable(std::string_view text, SocketProtocol protocol) {
  const bool ipv6 = protocol == SocketProtocol::Tcp6 || protocol == SocketProtocol::Udp6;
  const bool tcp = protocol == SocketProtocol::Tcp || protocol == SocketProtocol::Tcp6;
  std::vector<SocketEntry> entries;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the column header
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    SocketEntry entry;
    entry.protocol = protocol;
    if (!ParseEndpoint(local, ipv6, entry.local_address, entry.local_port) ||
        !ParseEndpoint(remote, ipv6, entry.remote_address, entry.remote_port)) {
      continue;
    }
    const auto state_value = ParseHex32(state);
    if (!state_value) continue;
    entry.state =
        tcp && *state_value <= 11 ? static_cast<TcpState>(*state_value) : TcpState::Unknown;
    const auto [end, error] =
        std::from_chars(inode.data(), inode.data() + inode.size(), entry.inode);
    if (error != std::errc()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<SocketEntry> ReadSocketTable() {
  std::vector<SocketEntry> table;
  const std::pair<const char*, SocketProtocol> sources[] = {
      {"/proc/net/tcp", SocketProtocol::Tcp},
      {"/proc/net/tcp6", SocketProtocol::Tcp6},
      {"/proc/net/udp", SocketProtocol::Udp},
      {"/proc/net/udp6", SocketProtocol::Udp6},
  };
  for (const auto& [file, protocol] : sources) {
    auto entries = ParseProcNetTable(
        common::fs::TryReadWholeFile(common::fs::PathFromUtf8(file)).value_or(""), protocol);
    table.insert(table.end(), entries.begin(), entries.end());
  }
  return table;
}

std::map<std::uint64_t, pid_t> SocketOwners() {
  std::map<std::uint64_t, pid_t> owners;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    pid_t pid = 0;
    const auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parse_error != std::errc() || end != name.data() + name.size()) continue;
    std::error_code fd_error;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target = fs::read_symlink(fd.path(), link_error).string();
      if (link_error || target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
      std::uint64_t inode = 0;
      const char* first = target.data() + 8;
      const char* last = target.data() + target.size() - 1;
      if (std::from_chars(first, last, inode).ec != std::errc()) continue;
      owners.emplace(inode, pid);  // a socket shared after fork: the first holder found
    }
  }
  return owners;
}

std::optional<fs::path> ProcessExecutablePath(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  fs::path target =
      fs::read_symlink(common::fs::PathFromUtf8("/proc/" + std::to_string(pid) + "/exe"), error);
  if (error || target.empty()) return std::nullopt;
  // A replaced or removed file reads "<path> (deleted)"; the path is still the answer.
  const std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() &&
      text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    target = text.substr(0, text.size() - kDeleted.size());
  }
  return target;
}

}  // namespace morvantel::platform
