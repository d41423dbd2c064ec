#include "core/orchestration/install_step_services.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/fs/path_text.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/process/executable_path.h"
#include "common/time/date_time.h"
#include "core/deploy/framework_deployer.h"
#include "core/framework/host_files.h"
#include "core/orchestration/delivered_registration.h"
#include "core/orchestration/federation_registration.h"
#include "core/orchestration/framework_source_selection.h"
#include "core/orchestration/host_folder_stop.h"
#include "core/orchestration/install_path_length.h"
#include "core/orchestration/instance_identity.h"
#include "core/orchestration/instance_version_layout.h"
#include "core/orchestration/registration_services.h"
#include "core/orchestration/shared_host_folders.h"
#include "core/orchestration/store_endpoints.h"
#include "core/orchestration/store_registration.h"
#include "core/orchestration/swap_fault_point.h"
#include "core/provisioning/instance_provisioner.h"
#include "core/store/store_app_installer.h"
#include "core/uninstall/instance_uninstaller.h"
#include "platform/machine/temp_folder.h"
#include "platform/net/network_interfaces.h"

namespace morvantel::core::orchestration {
namespace {

// The platform's network interfaces, as the provisioner looks them up.
class PlatformNetworkInterfaces final : public platform::NetworkInterfaceLookup {
 public:
  explicit PlatformNetworkInterfaces(const InstallPlatform& platform) : platform_(platform) {}
  std::vector<platform::NetworkInterface> List() const override {
    return platform_.network_interfaces();
  }

 private:
  const InstallPlatform& platform_;
};

// The user's temporary folder as the run's environment names it.
std::function<std::filesystem::path()> TempFolderOf(const InstallPlatform& platform) {
  return [&platform] { return platform::UserTempFolder(platform.environment); };
}

// What the framework's acquisition reaches of the machine: its clock, temporary folder and
// feed, and the instance's hosts, stopped and started around each host folder's swap.
// A folder of this machine as Windows names it, for the messages that name a path.
std::function<std::string(const std::filesystem::path&)> WindowsPathsOf(
    const InstallPlatform& platform) {
  return [&platform](const std::filesystem::path& folder) {
    return platform.machine.ToWindowsPath(folder);
  };
}

// The judgements of what the run was given, made before its first write.
void BindInputJudgements(InstallStepServices& services, const InstallPlatform& platform) {
  services.JudgeFrameworkSource = [&platform](const InstallationOptions& options) {
    return JudgeFrameworkSource(
        options, ResolvePayloadPath(options.PayloadPath, common::process::ExecutableDirectory(),
                                    platform.environment));
  };
  services.JudgeLongestInstallPath = [&platform](const InstallationOptions& options) {
    const std::filesystem::path install_dir = common::fs::PathFromUtf8(options.InstallDir);
    InstallPathPlan plan{
        .install_dir = install_dir,
        .install_dir_windows = platform.machine.ToWindowsPath(install_dir),
        .payload = ResolvePayloadPath(options.PayloadPath, common::process::ExecutableDirectory(),
                                      platform.environment),
        .utc_ticks = platform.clock.UtcNowTicks()};
    // A temporary folder off the machine's drives is no folder of Windows: not judged.
    const std::filesystem::path staging =
        common::instance_layout::OfflineStagingFolder(
            platform::UserTempFolder(platform.environment), install_dir,
            options.InstanceName.Text()) /
        common::fs::PathFromUtf8(common::time::FormatFolderStamp(plan.utc_ticks));
    if (platform.machine.DriveOf(staging.string())) {
      plan.offline_staging = staging;
      plan.offline_staging_windows = platform.machine.ToWindowsPath(staging);
    }
    return orchestration::JudgeLongestInstallPath(options, plan);
  };
  services.JudgeSharedHostFolders = [&platform](const InstallationOptions& options) {
    // Where the offline install unpacks its payload, named after this moment: a run of the
    // same instance holds its lock, and the install's own folder there comes later.
    const std::filesystem::path temp = platform::UserTempFolder(platform.environment);
    const std::filesystem::path staging = common::instance_layout::OfflineStagingFolder(
        temp, common::fs::PathFromUtf8(options.InstallDir), options.InstanceName.Text());
    const std::function<void()> remove_emptied_parents = [staging, temp] {
      framework::host_files::RemoveWhenPossible(staging);  // only when nothing else is in it
      common::instance_layout::RemoveEmptiedStagingParents(temp);
    };
    const std::optional<errors::Refusal> refusal = orchestration::JudgeSharedHostFolders(
        platform, options,
        ResolvePayloadPath(options.PayloadPath, common::process::ExecutableDirectory(),
                           platform.environment),
        {.folder = staging / common::fs::PathFromUtf8(
                                 common::time::FormatFolderStamp(platform.clock.UtcNowTicks())),
         .remove_emptied_parents = remove_emptied_parents});
    return refusal;
  };
}

FrameworkSourceServices FrameworkSourceServicesOf(const InstallPlatform& platform,
                                                  const InstallationOptions& options) {
  return {
      .framework =
          {.clock = &platform.clock,
           .temp_folder = TempFolderOf(platform),
           .feed = {.clock = &platform.clock,
                    .random = &platform.random,
                    .environment = platform.environment},
           .swap = {.stop_hosts_of = StopInstanceHostsOfFolder(platform, options),
                    .stop_hosts_before_move = StopInstanceHostsBeforeMove(platform, options),
                    .start_hosts = StartInstanceHostsAgain(platform, std::string(kFolderAsBefore)),
                    .start_hosts_after_move = StartHostsAfterMove(platform, options),
                    .other_instances_running_from = OtherInstancesRunningFrom(platform, options),
                    .refuse_change_under_other_instances =
                        RefuseSharedHostFolderChange(platform, options),
                    .step_reached = SwapFaultPoint(platform.environment)},
           .windows_path = WindowsPathsOf(platform)},
      .environment = platform.environment,
      .random = platform.random};
}

}  // namespace

InstallStepServices ProductionInstallStepServices(const InstallPlatform& platform) {
  // Shared by the registration steps and kept while any of them is bound, so that a
  // deferred registration's queue can still re-send after its step returned.
  const auto registration = std::make_shared<const PlatformRegistrationServices>(platform);
  InstallStepServices services;
  BindInputJudgements(services, platform);
  services.AcquireFramework = [&platform](const InstallationOptions& options,
                                          logging::ProgressSink* progress,
                                          std::stop_token cancellation) {
    // One client for the whole acquisition, released when the step ends.
    return AcquireFramework(options, BuildFrameworkHttpClient(platform.http_clients), progress,
                            std::move(cancellation), FrameworkSourceServicesOf(platform, options));
  };
  services.EnsureInstanceVersionLayout = [&platform](const InstallationOptions& options,
                                                     std::optional<std::string> version,
                                                     logging::ProgressSink* progress) {
    orchestration::EnsureInstanceVersionLayout(
        options, version ? std::optional<std::string_view>(*version) : std::nullopt, progress,
        platform.clock);
  };
  services.ResolveOwnPortalUrl = [](const InstallationOptions& options,
                                    const deploy::FrameworkDeployOptions& deploy) {
    return orchestration::ResolveOwnPortalUrl(options, deploy);
  };
  services.ResolveOrCreateInstanceId = [&platform](std::string_view install_dir,
                                                   std::optional<std::string_view> instance_dir) {
    return orchestration::ResolveOrCreateInstanceId(install_dir, instance_dir, platform.random);
  };
  services.ResolveStoreBaseUrl = [](const InstallationOptions& options) {
    return orchestration::ResolveStoreBaseUrl(options);
  };
  services.ResolveInstanceStorePublicKey = [registration](const InstallationOptions& options,
                                                          std::string_view store_base,
                                                          logging::ProgressSink* progress,
                                                          std::stop_token cancellation) {
    return ResolveInstanceStorePublicKeyAsync(
        options, store_base.empty() ? std::nullopt : std::optional<std::string_view>(store_base),
        progress, std::move(cancellation), registration->services());
  };
  services.DeployFramework = [&platform](const deploy::FrameworkDeployOptions& deploy_options,
                                         const InstalledFrameworkDirectories& directories,
                                         logging::ProgressSink* progress,
                                         std::stop_token cancellation) {
    const deploy::FrameworkDeployer deployer(platform.machine, platform.tools,
                                             {.clock = platform.clock, .random = platform.random});
    return deployer.DeployAsync(deploy_options, directories, progress, std::move(cancellation));
  };
  services.ProvisionInstance =
      [&platform](
          std::string_view install_dir, const common::instance_layout::InstanceName& instance_name,
          std::string_view site_name, std::string_view seed_root, logging::ProgressSink* progress,
          std::stop_token cancellation, std::optional<std::string_view> db_connection) {
        const PlatformNetworkInterfaces interfaces(platform);
        const provisioning::InstanceProvisioner provisioner(interfaces, platform.clock,
                                                            platform.random);
        provisioner.ProvisionAsync(
            common::fs::PathFromUtf8(install_dir), instance_name, site_name,
            seed_root.empty() ? std::nullopt : std::optional<std::string_view>(seed_root), progress,
            std::move(cancellation), db_connection);
      };
  services.NotifyStore = [registration](
                             const InstallationOptions& options, InstallRegistrationState& state,
                             logging::ProgressSink* progress, std::stop_token cancellation) {
    return NotifyStoreAsync(options, state, progress, std::move(cancellation),
                            registration->services());
  };
  services.TakeRegistrationDelivered = [registration, &platform](const InstallationOptions& options,
                                                                 std::string_view instance_id,
                                                                 logging::ProgressSink* progress) {
    return TakeOwnTimerDelivery(registration->services().retry_queues, options, instance_id,
                                progress, platform.clock);
  };
  services.RegisterWithMain =
      [registration](const InstallationOptions& options,
                     const deploy::FrameworkDeployOptions& deploy, InstallFederationState& state,
                     const framework::FrameworkInstallResult* framework_result,
                     logging::ProgressSink* progress, std::stop_token cancellation) {
        RegisterWithMainAsync(options, deploy, state, framework_result, progress,
                              std::move(cancellation), registration->services());
      };
  services.InstallBaseApps = [&platform](
                                 std::string_view store_base, std::string_view instance_dir,
                                 std::string_view instance_id, std::string_view instance_token,
                                 std::string_view store_public_key_base64,
                                 logging::ProgressSink* progress, std::stop_token cancellation) {
    // A client of the step's own, released when the step ends.
    const store::StoreAppInstaller installer(BuildFrameworkHttpClient(platform.http_clients),
                                             platform.clock, platform.random,
                                             WindowsPathsOf(platform));
    return installer.InstallAsync(store_base, common::fs::PathFromUtf8(instance_dir), instance_id,
                                  instance_token, store_public_key_base64, progress,
                                  std::move(cancellation));
  };
  services.RemoveInstanceServices =
      [&platform](const common::instance_layout::InstanceName& instance_name,
                  std::string_view install_dir, logging::ProgressSink* progress) {
        const uninstall::InstanceUninstaller uninstaller({.machine = platform.machine,
                                                          .runner = platform.tools,
                                                          .clock = platform.clock,
                                                          .environment = platform.environment,
                                                          .temp_folder = TempFolderOf(platform)});
        return uninstaller.UninstallAsync(instance_name, install_dir, false,
                                          uninstall::UninstallScope::Services, progress);
      };
  return services;
}

}  // namespace morvantel::core::orchestration
