/*
 * Turns a deployed application service into the running main instance and proves that its
 * management UI stays up. BootstrapMainInstanceAsync writes the host configuration and the version
 * record, restarts the service, and then probes the management port twice with a pause between,
 * since a process can answer once and die soon after. A failed probe first collects diagnostics
 * into the log and then ends the install with an exception that carries the same text. The desktop
 * shortcut comes last and cannot fail the install with a standard exception.
 */
#include "core/orchestration/main_instance_bootstrap.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/diagnostics/install_failure_diagnostics.h"
#include "core/errors/exception_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_category_kind.h"
#include "core/orchestration/instance_folder.h"
#include "core/provisioning/app_service_config_writer.h"
#include "core/provisioning/management_readiness_probe.h"
#include "platform/ports/port_util.h"
#include "platform/services/service_registrar.h"
#include "platform/shell/desktop_shortcut.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;
using errors::InstallationAbortedException;
namespace codes = errors::setup_error_codes;

namespace {

constexpr int kHighestPort = 65535;
constexpr std::string_view kNoneRecorded = "none recorded";
constexpr std::string_view kAppSettingsFileName =
    common::instance_layout::layout_names::kHostConfigFileName;
constexpr std::string_view kDefaultInstallationType = "Production";

using logging::ReportTo;

std::string Seconds(std::chrono::seconds value) {
  return std::to_string(value.count());
}

// A category that is absent and one with a blank directory both give nothing, which the caller
// takes as the sign to skip the whole bootstrap.
std::optional<std::string> ApplicationServiceDirectory(
    const framework::FrameworkInstallResult& result) {
  const auto found = result.Directories.find(framework::FrameworkCategoryKind::ApplicationService);
  if (found == result.Directories.end() || common::text::IsBlank(found->second)) {
    return std::nullopt;
  }
  return found->second;
}

// Sets the mode block in the host's settings file. It may throw a port conflict before anything is
// written, because the upgrade port is resolved while the block is still being filled in.
void WriteMainModeBlock(const InstallationOptions& options, const std::string& host_directory) {
  provisioning::ModeSpec mode;
  mode.IsMain = true;
  // The service port is a free one searched above AppPort, while AppPort itself goes into the
  // block as the primary gate port.
  mode.ServicePort = ResolveUpgradeServicePort(options.AppPort);
  mode.UIPort = options.MgmtPort;
  mode.PrimaryGatePort = options.AppPort;
  mode.StartType = std::string(kMainInstanceStartType);
  // A blank environment is recorded as "Production".
  mode.Type = common::text::IsBlank(options.Environment) ? std::string(kDefaultInstallationType)
                                                         : options.Environment;
  provisioning::AppServiceConfigWriter::WriteModeBlock(
      common::fs::PathFromUtf8(host_directory) / kAppSettingsFileName, mode);
}

// Any failure of the restart, standard exception or not, becomes an InstallationAbortedException
// with the code for a management UI that is not ready, so callers handle it like a failed probe.
// The original exception is passed along as its cause.
void RestartApplicationService(const std::string& service_name, logging::ProgressSink* log,
                               const InstallPlatform& platform) {
  try {
    ReportTo(log, "Restarting " + service_name);
    platform::ServiceRegistrar registrar(platform.tools, platform.clock,
                                         [log](std::string_view line) { ReportTo(log, line); });
    registrar.Restart(service_name);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    throw InstallationAbortedException(
        codes::kManagementUiNotReady,
        "Application.Service restart failed: " + errors::ExceptionMessage(failure), failure);
  }
}

// The probe's time rounded to whole seconds.
std::string ElapsedSeconds(const provisioning::ReadinessResult& result) {
  const double seconds = std::chrono::duration<double>(result.Elapsed).count();
  // Rounds to the nearest second with halves going up, so 59.6 s reads "60" and 2.5 s reads "3".
  return std::to_string(std::llround(seconds));
}

// The diagnostics go on a new line under the message; when none could be collected the message
// stands alone, without a trailing line break.
std::string WithDiagnostics(std::string message, const std::string& diagnostics) {
  if (!common::text::IsBlank(diagnostics)) message += "\r\n" + diagnostics;
  return message;
}

[[noreturn]] void ThrowNotResponding(const InstallationOptions& options,
                                     const provisioning::ReadinessResult& result,
                                     const std::string& diagnostics) {
  throw InstallationAbortedException(
      codes::kManagementUiNotReady,
      WithDiagnostics(
          "Management UI did not respond on port " + std::to_string(options.MgmtPort) + " within " +
              Seconds(kFirstReadinessWait) + " seconds (" + std::to_string(result.Attempts) +
              " probes over " + ElapsedSeconds(result) +
              "s; last error: " + result.LastError.value_or(std::string(kNoneRecorded)) + ").",
          diagnostics));
}

// Kept apart from ThrowNotResponding because the first probe did succeed. The code is the same, so
// only the text tells a crash after startup from a UI that never answered.
[[noreturn]] void ThrowStoppedResponding(const InstallationOptions& options,
                                         const provisioning::ReadinessResult& result,
                                         const std::string& diagnostics) {
  throw InstallationAbortedException(
      codes::kManagementUiNotReady,
      WithDiagnostics(
          "Management UI answered on port " + std::to_string(options.MgmtPort) +
              " but STOPPED responding " + Seconds(kStabilityPause) +
              "s later - it started and then died, which is why the first probe passed. Treat "
              "this as a crash after startup, not a slow start (last error: " +
              result.LastError.value_or(std::string(kNoneRecorded)) + ").",
          diagnostics));
}

void PauseBeforeSecondProbe(const InstallPlatform& platform, std::stop_token cancellation) {
  // A false result means the stop request cut the pause short. It ends in a plain runtime_error,
  // not an InstallationAbortedException, so it carries no setup error code.
  if (!platform.clock.SleepUnlessStopped(kStabilityPause, cancellation)) {
    throw std::runtime_error("The install was cancelled while the management UI was re-probed.");
  }
}

// A shortcut is a convenience on a working instance: one that cannot be written only warns.
void CreateConsoleShortcut(const InstallationOptions& options, logging::ProgressSink* log,
                           const InstallPlatform& platform) {
  const std::string target = common::instance_layout::ManagementConsoleUrl(options.MgmtPort);
  try {
    const fs::path written = platform::DesktopShortcut::Create(
        ShortcutFileName(options.InstanceName.Text()), target, /*per_user=*/true, platform.environment);
    // An empty path means that no shortcut was written although nothing was thrown, so no success
    // is reported.
    if (!written.empty()) {
      ReportTo(log,
               "Desktop shortcut created for '" + options.InstanceName.Text() +
                   "': " + written.string());
    }
  } catch (const std::exception& failure) {
    ReportTo(log, "[warn] Desktop shortcut for '" + options.InstanceName.Text() +
                      "' could not be created (non-fatal): " + failure.what());
  }
}

}  // namespace

// Tries the ports upward from AppPort plus the offset and returns the first free one, or throws a
// port conflict when none is free.
int ResolveUpgradeServicePort(int app_port) {
  const int first = app_port + kUpgradePortOffset;
  // The second condition stops the search at the highest valid port: starting from 65534, at most
  // 65534 and 65535 are tried. A start above 65535 tries none and goes straight to the exception.
  for (int port = first; port < first + kUpgradePortCandidates && port <= kHighestPort; ++port) {
    if (platform::PortUtil::IsPortAvailable(port)) return port;
  }
  throw InstallationAbortedException(
      codes::kPortConflict, "No free upgrade-mode service port found in [" + std::to_string(first) +
                                ", " + std::to_string(first + kUpgradePortCandidates - 1) + "].");
}

// Gathers the facts about the instance for the collector, copies its report to the log line by
// line, and returns the same text for the exception message.
std::string CollectReadinessDiagnostics(const InstallationOptions& options,
                                        std::string_view service_name,
                                        std::optional<std::string_view> last_error,
                                        logging::ProgressSink* log,
                                        const InstallPlatform& platform) {
  try {
    diagnostics::InstallDiagnosticsContext context;
    context.InstanceName = options.InstanceName.Text();
    context.InstallDir = options.InstallDir;
    context.ServiceName = std::string(service_name);
    context.ChildLogPath = (InstanceFolder(options) / "Logs").string();
    // Left unset when the probe recorded no error, so the collector can tell that from an error
    // with an empty text.
    if (last_error) context.LastProbeError = std::string(*last_error);
    context.ManagementPort = options.MgmtPort;
    context.IsWindows = true;
    const std::string text = diagnostics::InstallFailureDiagnostics::Collect(
        context, diagnostics::DiagnosticsPlatform{platform.tools, platform.clock});
    // A blank report prints no header and footer around nothing.
    if (!common::text::IsBlank(text)) {
      ReportTo(log, "=== Management readiness diagnostics ===");
      // The text is split at line feeds and trailing carriage returns are cut, so each log entry
      // is one line without line-end characters.
      for (std::string_view piece : common::text::Split(text, '\n')) {
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        ReportTo(log, piece);
      }
      ReportTo(log, "=== end diagnostics ===");
    }
    return text;
  } catch (const std::exception& failure) {
    ReportTo(log,
             std::string("[warn] Failure diagnostics could not be collected: ") + failure.what());
    // Returning empty text lets the caller go on to throw the readiness failure; an exception
    // leaving here would take its place and hide the real reason.
    return {};
  }
}

// Despite its name it runs to the end on the calling thread and returns only when the UI has
// passed both probes or the bootstrap was skipped; every other ending is an exception.
void BootstrapMainInstanceAsync(const InstallationOptions& options,
                                const deploy::FrameworkDeployOptions& deploy,
                                const framework::FrameworkInstallResult& framework_result,
                                logging::ProgressSink* log, const InstallPlatform& platform,
                                const InstallStepServices& services, std::stop_token cancellation) {
  const std::optional<std::string> host_directory = ApplicationServiceDirectory(framework_result);
  if (!host_directory) {
    ReportTo(log, "MAIN bootstrap skipped (no Application.Service category)");
    return;
  }
  ReportTo(log, "Writing MAIN instance configuration");
  // Both files are written before the restart, so the restarted service starts with the new
  // configuration in place. The handler gives a full disk under the install folder its own
  // message.
  try {
    WriteMainModeBlock(options, *host_directory);
    services.EnsureInstanceVersionLayout(options, framework_result.Version, log);
  } catch (...) {
    // Their other failures reach the caller as they are.
    errors::RethrowNamingAFullDisk({common::fs::PathFromUtf8(options.InstallDir)},
                                   codes::kInstallFailed);
  }

  const std::string service_name = deploy.ResolveApplicationServiceName();
  RestartApplicationService(service_name, log, platform);

  ReportTo(log, "Waiting for management UI (port " + std::to_string(options.MgmtPort) + ")");
  const provisioning::ManagementReadinessProbe probe(platform.clock);
  const provisioning::ReadinessResult first =
      probe.WaitForReadyAsync(options.MgmtPort, kFirstReadinessWait, log, cancellation);
  if (!first.Ready) {
    // The diagnostics are an argument of the call, so they are collected and logged before the
    // exception is thrown.
    ThrowNotResponding(
        options, first,
        CollectReadinessDiagnostics(options, service_name, first.LastError, log, platform));
  }

  ReportTo(log, "Management UI answered; re-probing after " + Seconds(kStabilityPause) +
                    "s to confirm it stays up (a first answer alone does not prove the console "
                    "survived startup)");
  // Without this pause the second probe would follow the first at once and could not catch a
  // console that dies shortly after startup.
  PauseBeforeSecondProbe(platform, cancellation);
  // This probe has its own wait limit, separate from the first, and its result is judged alone;
  // success of the first does not count towards it.
  const provisioning::ReadinessResult second =
      probe.WaitForReadyAsync(options.MgmtPort, kSecondReadinessWait, log, cancellation);
  if (!second.Ready) {
    ThrowStoppedResponding(
        options, second,
        CollectReadinessDiagnostics(options, service_name, second.LastError, log, platform));
  }
  ReportTo(log, "Management UI still responding after " + Seconds(kStabilityPause) + "s (stable)");
  // Reached only after both probes passed, so a failed bootstrap leaves no new shortcut to a
  // console that does not answer.
  CreateConsoleShortcut(options, log, platform);
}

}  // namespace morvantel::core::orchestration
