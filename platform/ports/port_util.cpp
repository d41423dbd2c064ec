#include "platform/ports/port_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "platform/net/socket_table.h"
#include "platform/process/tool_run_logging.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

bool InPortRange(int port) {
  return port >= 0 && port <= 65535;
}

std::vector<std::string_view> Pieces(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = line.find_first_of(" \t", start);
    pieces.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return pieces;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool PortUtil::IsPortAvailable(int port) {
  if (!InPortRange(port)) return true;
  return !IsTcpPortListening(ReadSocketTable(), static_cast<std::uint16_t>(port));
}

std::optional<std::string> PortUtil::BindProbeRefusal(int port) {
  if (InPortRange(port)) return std::nullopt;
  return "Specified argument was out of the range of valid values. (Parameter 'port')";
}

int PortUtil::NextFreePort(int start, int count) {
  start = std::max(start, 1024);
  for (long offset = 0; offset < count; ++offset) {
    const long port = start + offset;
    if (port > 65535) break;
    if (IsPortAvailable(static_cast<int>(port)) && !BindTcpFailure(static_cast<int>(port))) {
      return static_cast<int>(port);
    }
  }
  const long last = std::min<long>(static_cast<long>(start) + count - 1, 65535);
  throw PortOperationError("No free TCP port found in [" + std::to_string(start) + ", " +
                           std::to_string(last) + "].");
}

std::optional<std::string> PortUtil::SinglePortRefusal(int port) {
  const std::string prefix = "Port " + std::to_string(port);
  if (port < 1024 || port > 65535) return prefix + " is outside the valid range 1024-65535.";
  if (!IsPortAvailable(port)) {
    return prefix + " is already in use (active TCP listener detected).";
  }
  if (const std::optional<std::string> bind_failure = BindTcpFailure(port)) {
    return prefix + " cannot be bound: " + *bind_failure;
  }
  return std::nullopt;
}

long PortUtil::ListenerPidFromNetstat(std::string_view output, int port) {
  for (const std::string_view raw : common::text::Split(output, '\n')) {
    const std::string_view line = common::text::TrimAsciiWhiteSpace(raw);
    if (!common::text::StartsWithIgnoreCase(line, "TCP") ||
        !common::text::ContainsIgnoreCase(line, "LISTENING")) {
      continue;
    }
    const auto pieces = Pieces(line);
    if (pieces.size() < 5) continue;
    const std::string_view local = pieces[1];
    const auto colon = local.rfind(':');
    if (colon == std::string_view::npos) continue;
    long local_port = 0;
    if (!ParseNumber(local.substr(colon + 1), local_port) || local_port != port) continue;
    long pid = 0;
    if (!ParseNumber(pieces.back(), pid)) continue;
    return pid;
  }
  return 0;
}

bool PortUtil::TryGetListenerProcessPath(ToolRunner& runner, int port, fs::path& path,
                                         std::chrono::milliseconds netstat_limit) {
  path.clear();
  try {
    ToolRequest request;
    request.file = "netstat";
    request.arguments = "-ano";
    request.time_limit = netstat_limit;
    const ToolResult result = runner.Run(request);
    const long pid = ListenerPidFromNetstat(result.standard_output, port);
    if (pid <= 0) return false;
    const auto executable = ProcessExecutablePath(static_cast<pid_t>(pid));
    if (!executable || executable->empty()) return false;
    path = *executable;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool PortUtil::IsPortFreeOrOwnedByInstall(ToolRunner& runner, int port,
                                          const fs::path& install_directory) {
  if (IsPortAvailable(port)) return true;
  if (common::text::IsBlank(install_directory.string())) return false;
  return IsWindowsListenerUnderInstallDir(runner, port, install_directory);
}

bool PortUtil::IsWindowsListenerUnderInstallDir(ToolRunner& runner, int port,
                                                const fs::path& install_directory) {
  fs::path executable;
  if (!TryGetListenerProcessPath(runner, port, executable)) return false;
  if (IsUnderDirectory(executable, install_directory)) return true;
  // The kernel names the executable by its real path; an install directory reached
  // through a link is compared by its real path too.
  std::error_code error;
  const fs::path real = fs::weakly_canonical(NormalizePath(install_directory.string()), error);
  return !error && IsUnderDirectory(executable, real);
}

fs::path PortUtil::NormalizePath(std::string_view path) {
  const std::string_view trimmed = common::text::TrimWhiteSpace(path);
  if (trimmed.empty()) return {};
  std::error_code error;
  fs::path absolute = fs::absolute(common::fs::PathFromUtf8(trimmed), error);
  if (error) absolute = common::fs::PathFromUtf8(trimmed);
  fs::path normal = absolute.lexically_normal();
  // "/a/b/" normalises to "/a/b/" with an empty last element; drop it.
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == fs::path::preferred_separator) text.pop_back();
  return common::fs::PathFromUtf8(text);
}

bool PortUtil::IsUnderDirectory(const fs::path& path, const fs::path& directory) {
  const fs::path normal_path = NormalizePath(path.string());
  const fs::path normal_directory = NormalizePath(directory.string());
  if (normal_path.empty() || normal_directory.empty()) return false;
  return common::fs::IsInsideOrSameFolder(normal_directory, normal_path);
}

}  // namespace morvantel::platform
