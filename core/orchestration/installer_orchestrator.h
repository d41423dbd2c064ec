#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/logging/progress_sink.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"

namespace morvantel::core::orchestration {

// Begins the line that tells how an install failed, before the failure's message: in the
// setup log and in the per-install log alike.
inline constexpr std::string_view kInstallFailedLead = "Install failed: ";
// The same for a run that a stop request cancelled.
inline constexpr std::string_view kInstallCancelledLead = "Install cancelled: ";

// Drives one install step by step over the run's request, which the front end owns,
// completes (CompleteInstallRequest) and hands in by reference, in a fixed order: runtime
// checks, port checks, the per-install log, the early install manifest, the mode, the
// framework, the version layout, deployment and provisioning, the main-instance bootstrap,
// the store and federation registration, the base applications, host restarts, the final
// manifest, the access summary and the ownership note. The steps only read the request:
// what they derive from it lives in the run, what they find in the outcome. One object
// serves one run; it keeps the references to that run's request and progress sink, and
// what the run's steps found.
class InstallerOrchestrator {
 public:
  InstallerOrchestrator(const InstallationOptions& options, logging::ProgressSink* progress);
  InstallerOrchestrator(const InstallerOrchestrator&) = delete;
  InstallerOrchestrator& operator=(const InstallerOrchestrator&) = delete;

  const InstallationOptions& options() const { return options_; }
  logging::ProgressSink* progress() { return progress_; }
  // What the steps found: the installed framework version, the store registration and
  // the federation state; also after a run that failed.
  const InstallOutcome& outcome() const { return outcome_; }
  // The per-install log of the run: none before the run opened it, or when it could not.
  const std::optional<std::filesystem::path>& install_log_file() const { return install_log_file_; }

  // Runs every step. A failure that stops the install is an InstallationAbortedException
  // (or another exception a step raised), after the install manifest recorded what the
  // step left behind; an install that returns completed. From the per-install log on,
  // every line also goes to that log, also when the run has no sink of its own. The
  // cancellation is handed on to the steps that wait, and looked at before each step: once
  // it is triggered the run stops there with errors::RunCancelledError (or the cancelled
  // wait's own failure), as a failed step would leave it.
  void RunAsync(const InstallPlatform& platform, const InstallStepServices& services,
                std::stop_token cancellation = {});

 private:
  const InstallationOptions& options_;
  logging::ProgressSink* progress_;
  InstallOutcome outcome_;
  std::optional<std::filesystem::path> install_log_file_;
};

}  // namespace morvantel::core::orchestration
