#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/framework_install_options.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_log_tee.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"
#include "core/registration/instance_register_webhook.h"

namespace morvantel::core::orchestration {

// The working values of one install run, shared by its steps and dropped when the run
// ends; the request is only read, and the outcome is the caller's, to be read after the run.
struct InstallStepRun {
  const InstallationOptions& options;
  InstallOutcome& outcome;
  const InstallPlatform& platform;
  const InstallStepServices& services;
  std::stop_token cancellation;
  // The caller's sink until the per-install log exists, then the log's tee around it.
  logging::ProgressSink* progress = nullptr;
  // The run's deploy settings: the request's, copied when the run starts, with the
  // install's own values filled in by the deployment step (not when services are skipped).
  // The deployment, the manifest, the bootstrap, the host restarts, the federation
  // registration and the access summary read this one.
  deploy::FrameworkDeployOptions deploy = {};
  std::unique_ptr<InstallLogTee> install_log = nullptr;
  framework::FrameworkInstallResult framework = {};
  // None when services are skipped or before the deployment returned.
  std::optional<deploy::FrameworkDeployResult> deployment = std::nullopt;
  registration::RegisterOutcome registration = {};
  int installed_app_count = 0;

  void Report(const std::string& line) const { ReportTo(progress, line); }
  const deploy::FrameworkDeployResult* Deployment() const {
    return deployment ? &*deployment : nullptr;
  }
  // The manifest write of the orchestrator (never fails).
  std::optional<std::string> WriteManifest(bool complete,
                                           std::optional<std::string_view> failure_code,
                                           bool with_deployment);
};

// Deployment, its warnings, provisioning and the hosts' runtime prerequisites; only the
// "skipped" line when the run registers no services.
void DeployAndProvision(InstallStepRun& run);

}  // namespace morvantel::core::orchestration
