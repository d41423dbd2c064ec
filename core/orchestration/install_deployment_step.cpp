/*
 * Deploys the framework for one install run and provisions the instance, passing its state through
 * the shared InstallStepRun: the options fill run.deploy, the deployment takes that and its result
 * becomes run.deployment, and the manifest is rewritten as the step advances. The order matters,
 * because the warnings and the prerequisite check read the deployment result. A failed deployment
 * or unmet prerequisites end the step with an exception, while a provisioning failure is only
 * reported.
 */
#include <exception>
#include <filesystem>

#include "common/fs/path_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/run_ended.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/orchestration/install_manifest_checkpoints.h"
#include "core/orchestration/install_step_run.h"
#include "core/orchestration/instance_folder.h"
#include "core/orchestration/manifest_checkpoint_progress.h"

namespace morvantel::core::orchestration {

namespace {

using errors::InstallationAbortedException;
using errors::SetupError;
namespace codes = errors::setup_error_codes;
using common::text::IsBlank;
using common::text::TrimWhiteSpace;

// The default bind addresses: loopback, which only this machine can reach, for the main instance,
// and the wildcard for all IPv4 interfaces for the others.
constexpr std::string_view kMainBindHost = "127.0.0.1";
constexpr std::string_view kSecondaryBindHost = "0.0.0.0";
constexpr std::string_view kProvisioningSiteName = "localhost";

// A given host wins once trimmed: " shop01 " becomes "shop01", while a blank one counts as not
// given and yields the default.
std::string BindHost(const InstallationOptions& options) {
  const std::string given = options.AppBind.value_or("");
  const std::string_view bind = TrimWhiteSpace(given);
  if (!bind.empty()) return std::string(bind);
  return std::string(options.IsMainInstance ? kMainBindHost : kSecondaryBindHost);
}

// The instance folder of the fingerprint.
std::optional<std::string> InstanceRootDir(const InstallationOptions& options) {
  return InstanceFolder(options).string();
}

// An unresolved store address does not stop the install: the warning is logged, and the empty text
// returned is also what the store key lookup then receives.
std::string StoreBaseForUpdates(InstallStepRun& run) {
  try {
    return run.services.ResolveStoreBaseUrl(run.options);
  } catch (const std::exception& failure) {
    run.Report(std::string("[warn] Store base URL not configured (") + failure.what() +
               ") \u2014 Update:StoreBaseUrl omitted; the instance will fall back to the host "
               "default.");
    return {};
  }
}

// The install's own values of the run's deploy settings, over what the request gave.
void FillDeployOptions(InstallStepRun& run) {
  const InstallationOptions& o = run.options;
  deploy::FrameworkDeployOptions& d = run.deploy;
  d.InstallPath = o.InstallDir;
  d.InstanceName = o.InstanceName;
  d.AppPort = o.AppPort;
  d.WorkflowPort = o.WorkflowPort;
  d.ManagementPort = o.MgmtPort;
  d.IsMain = o.IsMainInstance;
  d.ModeType = o.Environment;
  // The portal lookup is handed the deploy settings as filled so far, so the assignments above
  // should stay ahead of this call.
  d.MainSite = run.services.ResolveOwnPortalUrl(o, d);
  d.MainServiceUrl = o.IsMainInstance ? std::string()
                                      : std::string(TrimWhiteSpace(o.MainInstanceUrl.value_or("")));
  d.BindHost = BindHost(o);
  const std::optional<std::string> instance_dir = InstanceRootDir(o);
  // Only an instance that is not the main one gets a fingerprint; for the main one no id is looked
  // up or created.
  d.NodeFingerprint = o.IsMainInstance
                          ? std::string()
                          : run.services.ResolveOrCreateInstanceId(o.InstallDir, instance_dir);
  d.UpdateStoreBaseUrl = StoreBaseForUpdates(run);
  d.UpdateStorePublicKeyBase64 = run.services.ResolveInstanceStorePublicKey(
      o, d.UpdateStoreBaseUrl, run.progress, run.cancellation);
}

void Deploy(InstallStepRun& run) {
  // Checkpoints written during the deployment carry no deployment data, since run.deployment is
  // assigned only when DeployFramework returns.
  ManifestCheckpointProgress checkpoint(run.progress, [&run] {
    run.WriteManifest(/*complete=*/false, std::nullopt, /*with_deployment=*/false);
  });
  try {
    run.deployment = run.services.DeployFramework(run.deploy, run.framework.Directories,
                                                  &checkpoint, run.cancellation);
  } catch (const InstallationAbortedException& failure) {
    // Records the failure's code in the manifest, then passes the same exception on. Exceptions of
    // unrelated types leave without this write.
    run.WriteManifest(false, SetupError::Code(failure.ErrorCode()), /*with_deployment=*/false);
    throw;
  }
}

void Provision(InstallStepRun& run) {
  const InstallationOptions& o = run.options;
  try {
    std::optional<std::string_view> connection;
    if (o.DbConnection) connection = *o.DbConnection;
    run.services.ProvisionInstance(o.InstallDir, o.InstanceName, kProvisioningSiteName, o.SeedRoot,
                                   run.progress, run.cancellation, connection);
  } catch (...) {
    // The catch takes every exception, a cancellation included. current_exception yields the
    // failure only while it is being handled, so this call cannot be moved out of the handler.
    run.Report("[provision] failed (non-fatal): " +
               errors::MessageNamingAFullDisk(std::current_exception(),
                                              {common::fs::PathFromUtf8(o.InstallDir)}));
  }
}

void EnsureRuntimePrerequisites(InstallStepRun& run) {
  const std::vector<std::string>& unmet = run.deployment->WebPortalFailures;
  if (unmet.empty()) return;
  // The manifest is written before the throw so that it names the failure and keeps what was
  // deployed.
  run.WriteManifest(false, SetupError::Code(codes::kInstallFailed), /*with_deployment=*/true);
  std::string message =
      "Instance runtime prerequisites are missing, so the affected host(s) were NOT registered "
      "or started (starting them would only produce a crash loop):";
  for (const std::string& entry : unmet) message += "\r\n  - " + entry;
  throw InstallationAbortedException(codes::kInstallFailed, message);
}

}  // namespace

std::optional<std::string> InstallStepRun::WriteManifest(
    bool complete, std::optional<std::string_view> failure_code, bool with_deployment) {
  return WriteInstallManifest(options, deploy, outcome.Registration,
                              with_deployment ? Deployment() : nullptr, complete, failure_code,
                              progress, platform.clock);
}

void DeployAndProvision(InstallStepRun& run) {
  if (run.options.SkipServices) {
    run.Report("Service registration skipped (dev bypass: --skip-services)");
    return;
  }
  FillDeployOptions(run);
  Deploy(run);
  for (const std::string& warning : run.deployment->Warnings) run.Report("[warn] " + warning);
  // Provisioning's failures do not stop the install; a stop request before it does.
  if (run.cancellation.stop_requested()) throw errors::RunCancelledError();
  Provision(run);
  run.WriteManifest(false, std::nullopt, /*with_deployment=*/true);
  EnsureRuntimePrerequisites(run);
}

}  // namespace morvantel::core::orchestration
