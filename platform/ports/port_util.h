#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/process/tool_runner.h"

namespace morvantel::platform {

// No port of a searched range passed both checks.
class PortOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// TCP port checks on this machine: the listener table, a loopback bind probe, the
// program that listens on a port and whether it lives under an install directory.
class PortUtil {
 public:
  // True when no TCP listener (IPv4 or IPv6, any local address) has the port.
  static bool IsPortAvailable(int port);
  // Nothing when a listener on 127.0.0.1 and the port can be started (it is closed at
  // once); otherwise the socket error's message.
  static std::optional<std::string> BindTcpFailure(int port);
  // The first port from max(start, 1024) on, at most count ports and never above 65535,
  // that is available and bindable. PortOperationError "No free TCP port found in [a, b]."
  static int NextFreePort(int start, int count);
  // Nothing when the port is in range 1024-65535, available and bindable; otherwise why not.
  static std::optional<std::string> SinglePortRefusal(int port);

  // The executable of the process that "netstat -ano" names as the port's listener.
  static bool TryGetListenerProcessPath(
      ToolRunner& runner, int port, std::filesystem::path& path,
      std::chrono::milliseconds netstat_limit = std::chrono::milliseconds(4'000));
  // Available, or its listener's executable lies under the install directory (a busy
  // port with a blank directory: false).
  static bool IsPortFreeOrOwnedByInstall(ToolRunner& runner, int port,
                                         const std::filesystem::path& install_directory);
  static bool IsWindowsListenerUnderInstallDir(ToolRunner& runner, int port,
                                               const std::filesystem::path& install_directory);

  // Whether the program lies in the folder, as Windows tells folders apart: both made
  // absolute and lexically normal, then compared component by component ignoring case
  // (common::fs::IsInsideOrSameFolder), so that C/Apps/x is not under C/App but is under
  // C/apps, and a ".." cannot climb out. Links are not followed. False when either is blank.
  static bool IsUnderDirectory(const std::filesystem::path& path,
                               const std::filesystem::path& directory);
  // The trimmed path made absolute and lexically normal, without trailing separators;
  // empty for a blank path.
  static std::filesystem::path NormalizePath(std::string_view path);

  // The process id that one "netstat -ano" text gives as the port's TCP listener; 0 or
  // less when none.
  static long ListenerPidFromNetstat(std::string_view output, int port);

 private:
  // Nothing when a bind probe may be made on the port; the framework's words when not.
  static std::optional<std::string> BindProbeRefusal(int port);
};

}  // namespace morvantel::platform
