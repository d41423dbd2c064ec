#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/framework/framework_category_kind.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/framework_install_options.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/orchestration/framework_source_check.h"
#include "core/orchestration/install_dir_findings.h"
#include "core/orchestration/install_platform.h"
#include "core/registration/instance_register_webhook.h"
#include "core/registration/retry_queue.h"
#include "core/store/store_app_install_result.h"
#include "core/uninstall/uninstall_result.h"

namespace morvantel::core::orchestration {

using InstalledFrameworkDirectories = std::map<framework::FrameworkCategoryKind, std::string>;

// The operations of an install that other modules carry out: acquiring the framework,
// deploying and provisioning the hosts, the store and federation registration with the
// instance identity they share, the base applications, and the removal of an existing
// instance's services before a reinstall. The install orchestrator and the install verb
// reach them only through this one table, so a test drives the whole step sequence with
// fakes, and the program binds the real modules.
struct InstallStepServices {
  // A check of the request that refuses it, or nothing when the run can go on.
  using RequestJudge =
      std::function<std::optional<errors::Refusal>(const InstallationOptions& options)>;

  // What the acquisition would refuse of its source, judged from the request before the
  // run writes anything; nothing when it can go on (or when the binding judges nothing).
  RequestJudge JudgeFrameworkSource;

  // Why the longest path the install would write below its installation folder is over the
  // path limit of Windows (JudgeLongestInstallPath), judged once the folder and the name are
  // settled and before the run writes anything; nothing when every path fits (or when the
  // binding judges nothing).
  RequestJudge JudgeLongestInstallPath;

  // Why the install would change a host folder that other instances' hosts run from
  // (JudgeSharedHostFolders), judged once the folder and the name are settled and before the
  // run writes anything; nothing when it changes none (or when the binding judges nothing).
  RequestJudge JudgeSharedHostFolders;

  // The framework from the template instance, the offline payload or the release store
  // (with its fall-back to the payload), with the framework settings derived from the request.
  std::function<framework::FrameworkInstallResult(const InstallationOptions& options,
                                                  logging::ProgressSink* progress,
                                                  std::stop_token cancellation)>
      AcquireFramework;

  // The instance's Version folders and "instance.json"; no framework version in template
  // mode.
  std::function<void(const InstallationOptions& options,
                     std::optional<std::string> framework_version, logging::ProgressSink* progress)>
      EnsureInstanceVersionLayout;

  // The public address of the instance's own web portal, from the run's deploy settings.
  std::function<std::string(const InstallationOptions& options,
                            const deploy::FrameworkDeployOptions& deploy)>
      ResolveOwnPortalUrl;

  // The instance id kept in the two "instance.fingerprint" copies, created on first use.
  // No instance folder when the instance name is blank.
  std::function<std::string(std::string_view install_dir,
                            std::optional<std::string_view> instance_dir)>
      ResolveOrCreateInstanceId;

  // The application store's base address; throws when none is configured.
  std::function<std::string(const InstallationOptions& options)> ResolveStoreBaseUrl;

  // The key the instance's update block trusts for store packages; empty when none.
  std::function<std::string(const InstallationOptions& options, std::string_view store_base,
                            logging::ProgressSink* progress, std::stop_token cancellation)>
      ResolveInstanceStorePublicKey;

  // Writes the host configuration, registers the hosts as services and optionally
  // publishes the web portal. Service and host registrations are reported with the
  // "[svc] " and "[host] create:" prefixes.
  std::function<deploy::FrameworkDeployResult(
      const deploy::FrameworkDeployOptions& deploy_options,
      const InstalledFrameworkDirectories& installed_directories, logging::ProgressSink* progress,
      std::stop_token cancellation)>
      DeployFramework;

  // Provisions the instance tree after the deployment.
  std::function<void(
      std::string_view install_dir, const common::instance_layout::InstanceName& instance_name,
      std::string_view site_name, std::string_view seed_root, logging::ProgressSink* progress,
      std::stop_token cancellation, std::optional<std::string_view> db_connection)>
      ProvisionInstance;

  // Registers the instance with the application store, deferring to the retry queue
  // when that fails; how it ended is also recorded in the state.
  std::function<registration::RegisterOutcome(
      const InstallationOptions& options, InstallRegistrationState& state,
      logging::ProgressSink* progress, std::stop_token cancellation)>
      NotifyStore;

  // Announces a secondary to its main instance, its services named as the run's deploy
  // settings name them; records how that ended in the state. Decides itself whether there
  // is anything to do.
  std::function<void(const InstallationOptions& options,
                     const deploy::FrameworkDeployOptions& deploy, InstallFederationState& state,
                     const framework::FrameworkInstallResult* framework_result,
                     logging::ProgressSink* progress, std::stop_token cancellation)>
      RegisterWithMain;

  // Ends the re-sends of the registrations the run deferred (a pass under way is waited
  // for) and hands back the delivery of the instance with that id, when the queue's timer
  // delivered its registration while the run went on; another instance's delivery is queued
  // again for the retry-register verb (TakeOwnTimerDelivery). Optional: a run without it
  // takes nothing.
  std::function<std::optional<registration::DeliveredRegistration>(
      const InstallationOptions& options, std::string_view instance_id,
      logging::ProgressSink* progress)>
      TakeRegistrationDelivered;

  // Installs the base applications from the application store with the instance token.
  std::function<store::StoreAppInstallResult(
      std::string_view store_base, std::string_view instance_dir, std::string_view instance_id,
      std::string_view instance_token, std::string_view store_public_key_base64,
      logging::ProgressSink* progress, std::stop_token cancellation)>
      InstallBaseApps;

  // Removes only the Windows services of an installed instance (its files stay), before
  // it is installed again; not Ok when it finished with warnings, Survivors naming what is
  // still registered.
  std::function<uninstall::UninstallResult(
      const common::instance_layout::InstanceName& instance_name, std::string_view install_dir,
      logging::ProgressSink* progress)>
      RemoveInstanceServices;
};

// The program's binding over the run's machine, tools, clock and random source; the store
// and federation registration and the store key lookup share registration services made
// from that platform. The platform outlives the services.
InstallStepServices ProductionInstallStepServices(const InstallPlatform& platform);

}  // namespace morvantel::core::orchestration
