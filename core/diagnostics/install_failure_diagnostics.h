#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"
#include "platform/process/tool_runner.h"

namespace morvantel::core::diagnostics {

// What the report is about.
struct InstallDiagnosticsContext {
  std::string InstanceName;
  // The installation root; also the text masked in every line shown.
  std::string InstallDir;
  // The Application Service's Windows service name.
  std::string ServiceName;
  // The instance's "Logs" folder, where the web host's child logs live.
  std::string ChildLogPath;
  std::optional<std::string> LastProbeError;
  int ManagementPort = 0;
  bool IsWindows = true;
};

// The outcome of one outside command of the report.
struct CommandResult {
  // Standard output, then CR LF and standard error when both hold text; standard error
  // alone when standard output is blank.
  std::string Output;
  // Why the command gave no result.
  std::string Failure;
  int ExitCode = 0;
  // The command ran to its end within the time limit.
  bool Started = false;
};

// Where the collector looks: the tools it runs and the clock of its time stamp.
struct DiagnosticsPlatform {
  platform::ToolRunner& tools;
  const common::time::Clock& clock;
};

// Everything an operator needs, in one text, to tell a host that crashed at start-up from
// one that is only slow: who holds the management port, what the service manager says,
// the newest child log of the web host, the supervisor's give-up marker, the probe's last
// error and the next steps the findings point to. It only reads, and it never fails:
// every failure inside becomes a line of the report.
class InstallFailureDiagnostics {
 public:
  InstallFailureDiagnostics() = delete;

  static constexpr std::chrono::seconds kCommandTimeLimit{10};
  static constexpr std::size_t kChildLogTailLines = 60;
  static constexpr std::size_t kMarkerTailLines = 40;

  // The report, every line ending CR LF, from its header to "=== END INSTALL
  // DIAGNOSTICS ===". Never throws.
  static std::string Collect(const InstallDiagnosticsContext& context,
                             const DiagnosticsPlatform& platform);

  // Runs a tool without a shell, both streams read, killed with its children after 10 s.
  static CommandResult RunCommand(platform::ToolRunner& tools, std::string_view file,
                                  const std::vector<std::string>& arguments);
};

}  // namespace morvantel::core::diagnostics
