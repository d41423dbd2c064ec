#include "platform/winsim_tools/netstat_tool.h"

#include <algorithm>

#include "common/text/ascii_text.h"

namespace morvantel::platform::winsim {

namespace {

bool IsTcp(SocketProtocol protocol) {
  return protocol == SocketProtocol::Tcp || protocol == SocketProtocol::Tcp6;
}
bool IsIpv6(SocketProtocol protocol) {
  return protocol == SocketProtocol::Tcp6 || protocol == SocketProtocol::Udp6;
}

std::string Endpoint(const std::string& address, std::uint16_t port, bool ipv6) {
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width)
    text.append(width - text.size(), ' ');
  else
    text.push_back(' ');
  return text;
}

std::string ProtocolName(SocketProtocol protocol) {
  return IsTcp(protocol) ? "TCP" : "UDP";
}

bool ProtocolSelected(SocketProtocol protocol, const std::optional<std::string>& wanted) {
  if (!wanted) return true;
  if (*wanted == "TCP") return protocol == SocketProtocol::Tcp;
  if (*wanted == "TCPV6") return protocol == SocketProtocol::Tcp6;
  if (*wanted == "UDP") return protocol == SocketProtocol::Udp;
  if (*wanted == "UDPV6") return protocol == SocketProtocol::Udp6;
  return false;
}

}  // namespace

std::string_view WindowsTcpStateName(TcpState state) {
  switch (state) {
    case TcpState::Established:
      return "ESTABLISHED";
    case TcpState::SynSent:
      return "SYN_SENT";
    case TcpState::SynReceived:
      return "SYN_RECEIVED";
    case TcpState::FinWait1:
      return "FIN_WAIT_1";
    case TcpState::FinWait2:
      return "FIN_WAIT_2";
    case TcpState::TimeWait:
      return "TIME_WAIT";
    case TcpState::Closed:
      return "CLOSED";
    case TcpState::CloseWait:
      return "CLOSE_WAIT";
    case TcpState::LastAck:
      return "LAST_ACK";
    case TcpState::Listen:
      return "LISTENING";
    case TcpState::Closing:
      return "CLOSING";
    case TcpState::Unknown:
      break;
  }
  return "";
}

std::optional<NetstatOptions> ParseNetstatOptions(const std::vector<std::string>& arguments,
                                                  std::string& problem) {
  NetstatOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) {
      problem = "Unknown argument " + argument + ".";
      return std::nullopt;
    }
    for (std::size_t j = 1; j < argument.size(); ++j) {
      const char letter = common::text::ToLowerAscii(argument[j]);
      if (letter == 'a') {
        options.all = true;
      } else if (letter == 'n') {
        // numeric addresses: the only form this tool prints
      } else if (letter == 'o') {
        options.owning_pid = true;
      } else if (letter == 'p' && j + 1 == argument.size() && i + 1 < arguments.size()) {
        options.protocol = common::text::ToUpperAscii(arguments[++i]);
      } else {
        problem = "Unknown option " + argument + ".";
        return std::nullopt;
      }
    }
  }
  return options;
}

std::string FormatNetstat(const std::vector<SocketEntry>& table,
                          const std::map<std::uint64_t, pid_t>& owners,
                          const NetstatOptions& options) {
  std::vector<SocketEntry> shown;
  for (const auto& entry : table) {
    if (!ProtocolSelected(entry.protocol, options.protocol)) continue;
    const bool listening_or_udp = !IsTcp(entry.protocol) || entry.state == TcpState::Listen;
    if (listening_or_udp && !options.all) continue;
    shown.push_back(entry);
  }
  std::stable_sort(shown.begin(), shown.end(), [](const SocketEntry& a, const SocketEntry& b) {
    const auto rank = [](const SocketEntry& e) {
      return (IsTcp(e.protocol) ? 0 : 2) + (IsIpv6(e.protocol) ? 1 : 0);
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (a.local_port != b.local_port) return a.local_port < b.local_port;
    return a.remote_port < b.remote_port;
  });

  std::string text = "\r\nActive Connections\r\n\r\n";
  std::string header = "  " + Padded("Proto", 7) + Padded("Local Address", 23) +
                       Padded("Foreign Address", 23) + "State";
  if (options.owning_pid) header = Padded(header, 2 + 7 + 23 + 23 + 16) + "PID";
  text += header + "\r\n";
  for (const auto& entry : shown) {
    const bool ipv6 = IsIpv6(entry.protocol);
    const bool tcp = IsTcp(entry.protocol);
    std::string line = "  " + Padded(ProtocolName(entry.protocol), 7) +
                       Padded(Endpoint(entry.local_address, entry.local_port, ipv6), 23);
    const std::string remote =
        tcp ? Endpoint(entry.remote_address, entry.remote_port, ipv6) : "*:*";
    line += Padded(remote, 23);
    line += Padded(std::string(tcp ? WindowsTcpStateName(entry.state) : ""), 16);
    if (options.owning_pid) {
      const auto owner = owners.find(entry.inode);
      line += std::to_string(owner == owners.end() ? 0 : owner->second);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\r\n";
  }
  return text;
}

int RunNetstat(ToolContext& context) {
  std::string problem;
  const auto options = ParseNetstatOptions(context.arguments, problem);
  if (!options) {
    context.output.ErrLine(problem);
    context.output.ErrLine("Usage: netstat [-a] [-n] [-o] [-p proto]");
    return 1;
  }
  const auto table = ReadSocketTable();
  const auto owners = options->owning_pid ? SocketOwners() : std::map<std::uint64_t, pid_t>{};
  context.output.out += FormatNetstat(table, owners, *options);
  return 0;
}

}  // namespace morvantel::platform::winsim
