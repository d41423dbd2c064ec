/*
 * Makes a running instance load newly installed base applications: the two services are restarted
 * one after the other through the ServiceRegistrar, then the web portal's IIS pool is recycled by
 * running appcmd. Each of the three has its own catch, so a failure is logged and the next one
 * still goes ahead. The tools' log lines and the steps' own lines end up in the same progress
 * sink.
 */
#include "core/orchestration/host_restarts.h"

#include <filesystem>

#include "common/text/unicode_text.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

using logging::ReportTo;

// appcmd's answer for a pool the configuration does not hold (ERROR_NOT_FOUND).
constexpr int kAppCmdNotFound = 1168;

platform::ToolLog ToolLogOf(logging::ProgressSink* log) {
  return [log](std::string_view line) { ReportTo(log, line); };
}

// <Windows folder>\System32\inetsrv\appcmd.exe, the Windows folder as the environment
// names it ("windir", then "SystemRoot"), else the machine's.
fs::path AppCmdPath(const InstallPlatform& platform) {
  // The machine's folder is only the default: the first variable that is set and not blank
  // replaces it. With windir blank and SystemRoot D:\Windows, the tool is looked for below
  // D:\Windows.
  fs::path windows = platform.machine.WindowsFolder();
  for (std::string_view name : {"windir", "SystemRoot"}) {
    const std::optional<std::string> value =
        platform.environment ? platform.environment(name) : std::nullopt;
    if (value && !common::text::IsBlank(*value)) {
      windows = platform.machine.ToNativePath(*value);
      break;
    }
  }
  return windows / "System32" / "inetsrv" / "appcmd.exe";
}

}  // namespace

void TryRecycleIisAppPool(std::string_view pool_name, bool published, logging::ProgressSink* log,
                          const InstallPlatform& platform) {
  const std::string arguments = "recycle apppool " + platform::EncloseWindowsArgument(pool_name);
  try {
    const fs::path tool = AppCmdPath(platform);
    if (!fs::is_regular_file(tool)) return;
    platform::ToolRequest request;
    request.file = tool.string();
    request.arguments = arguments;
    request.time_limit = kPoolRecycleTimeLimit;
    request.output_form = platform::ToolOutputForm::CrLfLines;
    const platform::ToolResult result =
        platform::RunWithTimeoutReport(platform.tools, std::move(request), ToolLogOf(log));
    std::string line =
        "[exec] appcmd " + arguments + " -> exit=" + std::to_string(result.exit_code);
    const std::string error = platform::ShownToolText(result.standard_error);
    if (!error.empty()) line += " stderr=" + error;
    ReportTo(log, line);
    // With exit code 1168, a pool the run does not publish ends here quietly, while a published
    // one goes on to the warning; any other non-zero code warns in both cases. The exit line above
    // is logged whichever way this goes.
    if (result.exit_code == 0 || (!published && result.exit_code == kAppCmdNotFound)) return;
    std::string warning =
        "[warn] appcmd " + arguments + " failed (" + std::to_string(result.exit_code) + ")";
    if (!error.empty()) warning += ": " + error;
    ReportTo(log, warning +
                      " The web portal loads the new base applications once its pool is "
                      "recycled.");
  } catch (const std::exception& failure) {
    ReportTo(log, "[warn] appcmd " + arguments + " failed (non-fatal): " + failure.what());
  }
}

void RestartInstanceHosts(const deploy::FrameworkDeployOptions& deploy, logging::ProgressSink* log,
                          const InstallPlatform& platform) {
  platform::ServiceRegistrar registrar(platform.tools, platform.clock, ToolLogOf(log));
  for (const std::string& name :
       {deploy.ResolveApplicationServiceName(), deploy.ResolveWorkflowServiceName()}) {
    try {
      ReportTo(log, "Restarting " + name + " (base-app install)");
      registrar.Restart(name);
    } catch (const std::exception& failure) {
      ReportTo(log, "[warn] Restart of '" + name + "' failed (non-fatal): " + failure.what());
    }
  }
  // Reached even when both restarts failed. EnableIis stands for whether the run publishes the
  // pool, and so whether a missing one deserves a warning.
  TryRecycleIisAppPool(deploy.ResolveIisAppPoolName(), deploy.EnableIis, log, platform);
}

}  // namespace morvantel::core::orchestration
