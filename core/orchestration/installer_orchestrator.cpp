#include "core/orchestration/installer_orchestrator.h"

#include <exception>
#include <filesystem>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/exception_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/run_ended.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/input/port_planner.h"
#include "core/orchestration/access_summary.h"
#include "core/orchestration/base_app_install.h"
#include "core/orchestration/delivered_registration.h"
#include "core/orchestration/host_restarts.h"
#include "core/orchestration/install_log_tee.h"
#include "core/orchestration/install_manifest_checkpoints.h"
#include "core/orchestration/install_mode_and_ports.h"
#include "core/orchestration/install_step_run.h"
#include "core/orchestration/instance_folder.h"
#include "core/orchestration/main_instance_bootstrap.h"
#include "core/orchestration/running_hosts.h"
#include "core/orchestration/runtime_preflight.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
namespace codes = errors::setup_error_codes;
using common::text::IsBlank;
using errors::InstallationAbortedException;
using errors::SetupError;

// The deferral reason of a store registration that failed outright (nothing queued).
constexpr std::string_view kRegistrationFailedCode = "error";

std::string CurrentFailureMessage() {
  return errors::ExceptionMessage(std::current_exception());
}

void StopIfCancelled(const InstallStepRun& run) {
  if (run.cancellation.stop_requested()) throw errors::RunCancelledError();
}

void CheckRuntime(InstallStepRun& run) {
  RunRuntimePreflight(run.progress, run.platform);
}

// The three ports are distinct, and each is free or held by this installation already.
void CheckPorts(InstallStepRun& run) {
  const InstallationOptions& o = run.options;
  EnsureDistinctPorts(o);
  input::PortPlanner planner(run.platform.machine, run.platform.tools, run.platform.clock);
  EnsurePortIsFree(o.AppPort, kAppPortLabel, o, run.progress, planner);
  EnsurePortIsFree(o.WorkflowPort, kWorkflowPortLabel, o, run.progress, planner);
  // A secondary's management port is not its own to check: the main instance serves the UI.
  if (o.IsMainInstance)
    EnsurePortIsFree(o.MgmtPort, kManagementPortLabel, o, run.progress, planner);
}

void OpenInstallLog(InstallStepRun& run) {
  const InstallationOptions& o = run.options;
  run.install_log = InstallLogTee::Wrap(run.progress, o.InstallDir, run.platform.clock);
  run.progress = run.install_log.get();
  run.Report("=== Install start: instance='" + o.InstanceName.Text() + "' dir='" + o.InstallDir +
             "' appPort=" + std::to_string(o.AppPort) +
             " wfPort=" + std::to_string(o.WorkflowPort) +
             " mgmtPort=" + std::to_string(o.MgmtPort) + " mode=" + o.Mode + " ===");
}

// Records what the run records before anything is deployed, so that an install that stops
// later still leaves a manifest to uninstall by.
void WriteEarlyManifest(InstallStepRun& run) {
  run.WriteManifest(/*complete=*/false, std::nullopt, /*with_deployment=*/false);
}

// The mode's defaults are in the request already; the run says which mode it installs.
void ReportMode(InstallStepRun& run) {
  ReportInstallMode(run.options, run.progress);
}

// The framework, and the instance's Version folders over it.
void AcquireFramework(InstallStepRun& run) {
  run.framework = run.services.AcquireFramework(run.options, run.progress, run.cancellation);
  run.outcome.InstalledFrameworkVersion = run.framework.Version;
  const bool template_mode = !IsBlank(run.options.TemplateDir.value_or(""));
  StopIfCancelled(run);
  try {
    run.services.EnsureInstanceVersionLayout(
        run.options,
        template_mode ? std::nullopt : std::optional<std::string>(run.framework.Version),
        run.progress);
  } catch (...) {
    errors::RethrowNamingAFullDisk({common::fs::PathFromUtf8(run.options.InstallDir)},
                                   codes::kInstallFailed);
  }
}

// Only a main instance whose services were registered has a console to bring up.
void BootstrapMainInstance(InstallStepRun& run) {
  if (!run.options.IsMainInstance || run.options.SkipServices) return;
  try {
    BootstrapMainInstanceAsync(run.options, run.deploy, run.framework, run.progress, run.platform,
                               run.services, run.cancellation);
  } catch (const InstallationAbortedException& failure) {
    run.WriteManifest(false, SetupError::Code(failure.ErrorCode()), /*with_deployment=*/true);
    throw;
  }
}

// The instance is deployed and running by now: a registration that cannot be made is the
// operator's to finish later, never a reason to report the install failed.
void RegisterWithStore(InstallStepRun& run) {
  run.registration = {};
  InstallRegistrationState& state = run.outcome.Registration;
  if (IsDevMode(run.options)) {
    state.Status = RegistrationStatus::Skipped;
    state.FailureCode.clear();
    state.QueuePath.clear();
    return;
  }
  run.Report("Registering instance (Store)");
  try {
    run.registration = run.services.NotifyStore(run.options, state, run.progress, run.cancellation);
  } catch (...) {
    run.registration = {};
    state.Status = RegistrationStatus::Deferred;
    state.FailureCode = std::string(kRegistrationFailedCode);
    state.QueuePath.clear();
    run.Report("[warn] Store registration failed (non-fatal): " + CurrentFailureMessage() +
               " \u2014 the instance is installed and running; register it from the management "
               "console (Instance -> Register) or run the install again with --force.");
  }
}

// A secondary announces itself to its main instance, with the same rule as the store
// registration.
void RegisterWithMainInstance(InstallStepRun& run) {
  InstallFederationState& state = run.outcome.Federation;
  try {
    run.services.RegisterWithMain(run.options, run.deploy, state, &run.framework, run.progress,
                                  run.cancellation);
  } catch (...) {
    const std::string message = CurrentFailureMessage();
    if (!run.options.IsMainInstance) state.Status = FederationStatus::Failed;
    state.FailureDetail = message;
    run.Report("[warn] [federation] FEDERATION_REGISTER_FAILED: " + message);
  }
}

void InstallBaseApplications(InstallStepRun& run) {
  if (!run.options.BaseAppInstall.Enabled || IsDevMode(run.options)) return;
  if (!run.registration.Success || IsBlank(run.registration.InstanceJwt.value_or(""))) {
    run.Report(
        "Base app install skipped - Store registration deferred; install MVPortal from the "
        "management UI, or run the install again with --force once the Store answers.");
    return;
  }
  run.installed_app_count =
      InstallBaseAppsWithToken(run.options, run.services, run.registration.InstanceJwt.value_or(""),
                               run.progress, run.cancellation)
          .installed;
}

// A run without base applications has nothing new for the hosts to load; a run without
// services has no hosts.
void RestartHosts(InstallStepRun& run) {
  if (run.installed_app_count == 0 || run.options.SkipServices) return;
  RestartInstanceHosts(run.deploy, run.progress, run.platform);
}

// The queue's timer re-sends a deferred registration while the run goes on; one the store
// accepts meanwhile is the run's registration as if the first attempt had been accepted:
// its instance token is kept and the base applications it waited for are installed. The
// re-sends end here, so that the final manifest tells what became of the registration.
void TakeLateRegistration(InstallStepRun& run) {
  if (run.outcome.Registration.Status != RegistrationStatus::Deferred ||
      !run.services.TakeRegistrationDelivered) {
    return;
  }
  const std::string instance_dir = InstanceFolder(run.options).string();
  const std::string instance_id =
      run.services.ResolveOrCreateInstanceId(run.options.InstallDir, instance_dir);
  const std::optional<registration::DeliveredRegistration> delivered =
      run.services.TakeRegistrationDelivered(run.options, instance_id, run.progress);
  if (!delivered) return;
  run.Report("Store registration accepted on a retry while the install went on");
  run.outcome.Registration.AttemptedAt =
      common::time::FormatManifestTime(run.platform.clock.UtcNowTicks());
  RecordAcceptedRegistration(instance_dir, AcceptedFrom(*delivered), run.outcome.Registration,
                             run.progress, run.platform.clock);
  run.registration = {.Success = true, .InstanceJwt = delivered->InstanceJwt};
  InstallBaseApplications(run);
  RestartHosts(run);
}

// The record an uninstall goes by: an install whose record cannot be completed has not
// succeeded, although the instance it installed stays as it is.
void WriteFinalManifest(InstallStepRun& run) {
  const std::string path =
      WriteFinalInstallManifest(run.options, run.deploy, run.outcome.Registration, run.Deployment(),
                                run.progress, run.platform.clock);
  run.Report("Install manifest written: " + path);
}

void SummarizeAccess(InstallStepRun& run) {
  EmitAccessSummary(run.options, run.deploy, run.progress, run.platform);
}

void VerifyOwnership(InstallStepRun& run) {
  if (run.options.SkipServices) return;
  VerifyHostConfigOwnership(run.options, run.Deployment(), run.progress);
}

}  // namespace

InstallerOrchestrator::InstallerOrchestrator(const InstallationOptions& options,
                                             logging::ProgressSink* progress)
    : options_(options), progress_(progress) {}

void InstallerOrchestrator::RunAsync(const InstallPlatform& platform,
                                     const InstallStepServices& services,
                                     std::stop_token cancellation) {
  InstallStepRun run{.options = options_,
                     .outcome = outcome_,
                     .platform = platform,
                     .services = services,
                     .cancellation = std::move(cancellation),
                     .progress = progress_,
                     .deploy = options_.Deploy};
  // Between two steps the run stands where a failed step would leave it: a cancellation
  // stops it there, never inside a step's own work.
  using Step = void (*)(InstallStepRun&);
  static constexpr Step kChecks[] = {&CheckRuntime, &CheckPorts};
  static constexpr Step kSteps[] = {
      &WriteEarlyManifest,
      &ReportMode,
      &AcquireFramework,
      &DeployAndProvision,
      &BootstrapMainInstance,
      &RegisterWithStore,
      &RegisterWithMainInstance,
      &InstallBaseApplications,
      &RestartHosts,
      &TakeLateRegistration,
      &WriteFinalManifest,
      &SummarizeAccess,
      &VerifyOwnership,
  };
  for (const Step step : kChecks) {
    StopIfCancelled(run);
    step(run);
  }
  // Before the run's first change: the hosts a failure must not leave stopped.
  const RunningHosts hosts = RunningHosts::Record(
      platform, common::instance_layout::InstanceLayout(
                    common::fs::PathFromUtf8(options_.InstallDir), options_.InstanceName));
  OpenInstallLog(run);
  install_log_file_ = run.install_log->LogFile();
  try {
    for (const Step step : kSteps) {
      StopIfCancelled(run);
      step(run);
    }
  } catch (...) {
    const std::exception_ptr failure =
        hosts.BringBackAfter(std::current_exception(), platform, run.progress);
    // The caller reports the failure on its own channels; the per-install log gets the
    // same line, so that it alone tells how the run ended.
    const std::string_view lead =
        run.cancellation.stop_requested() ? kInstallCancelledLead : kInstallFailedLead;
    run.install_log->WriteLine(std::string(lead) + errors::ExceptionMessage(failure));
    std::rethrow_exception(failure);
  }
}

}  // namespace morvantel::core::orchestration
