#include "frontend/retry_register_completion.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/options/installation_options.h"
#include "core/orchestration/base_app_install.h"
#include "core/orchestration/delivered_registration.h"
#include "core/orchestration/host_restarts.h"
#include "core/orchestration/install_step_services.h"
#include "frontend/process_install_platform.h"
#include "frontend/retry_register_lines.h"
#include "frontend/setup_app_config.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
using core::orchestration::InstallationOptions;
using core::registration::DeliveredRegistration;

// The machine, its tools and the install's own operations, as an install of the folder
// would reach them: the base-app install, the store's address and the instance id, and the
// host restarts.
class FinishingPlatform {
 public:
  explicit FinishingPlatform(const RetryRegisterServices& services)
      : machine_(platform::RequireMachine(services.environment)),
        tools_(ToolsOf(machine_, services)),
        platform_(ProcessInstallPlatform(
            machine_, *tools_, services.clock, services.random,
            platform::MachineEnvironmentLookup(machine_, services.environment,
                                               platform::MachineAccount::InteractiveUser))),
        steps_(core::orchestration::ProductionInstallStepServices(platform_)) {}

  const core::orchestration::InstallPlatform& platform() const { return platform_; }
  const core::orchestration::InstallStepServices& steps() const { return steps_; }

 private:
  static std::unique_ptr<platform::ProcessToolRunner> ToolsOf(
      const platform::Machine& machine, const RetryRegisterServices& services) {
    platform::ProcessToolRunnerOptions options;
    const std::optional<std::string> path =
        services.environment ? services.environment("PATH") : std::nullopt;
    options.environment_overrides = platform::MachineEnvironmentVariables(
        machine, path.value_or(""), platform::MachineAccount::InteractiveUser);
    return std::make_unique<platform::ProcessToolRunner>(std::move(options));
  }

  platform::Machine machine_;
  std::unique_ptr<platform::ProcessToolRunner> tools_;
  core::orchestration::InstallPlatform platform_;
  core::orchestration::InstallStepServices steps_;
};

// The settings file beside the program, for the installation folder and the instance.
InstallationOptions InstanceSettings(const fs::path& install_folder,
                                     const common::instance_layout::InstanceName& instance,
                                     const RetryRegisterServices& services) {
  InstallationOptions settings;
  SetupAppConfig::Apply(settings, services.executable_folder / SetupAppConfig::kFileName);
  settings.InstallDir = install_folder.string();
  settings.InstanceName = instance;
  settings.Deploy.InstanceName = instance;
  return settings;
}

// The base applications the install skipped, and the hosts restarted to load them; what is
// left of it, or nothing.
std::optional<std::string> InstallBaseApplications(const InstallationOptions& settings,
                                                   const DeliveredRegistration& delivered,
                                                   FinishingPlatform& finishing,
                                                   core::logging::ProgressSink& lines,
                                                   const RetryRegisterServices& services) {
  if (!settings.BaseAppInstall.Enabled) return std::nullopt;
  if (common::text::IsBlank(delivered.InstanceJwt.value_or(""))) {
    return "its base applications (the Store sent no instance token)";
  }
  const core::orchestration::BaseAppInstallOutcome outcome =
      core::orchestration::InstallBaseAppsWithToken(
          settings, finishing.steps(), *delivered.InstanceJwt, &lines, std::stop_token());
  const common::instance_layout::InstanceLayout layout(
      common::fs::PathFromUtf8(settings.InstallDir), settings.InstanceName);
  const std::optional<core::serialization::InstallManifest> manifest =
      core::manifest::InstallManifestWriter::TryReadPrevious(layout.ManifestPath().string(),
                                                             services.clock);
  // An instance installed without services has no hosts to load them.
  if (outcome.installed > 0 && manifest && manifest->ServicesRegistered) {
    core::orchestration::RestartInstanceHosts(settings.Deploy, &lines, finishing.platform());
  }
  if (outcome.failure) return "its base applications";
  return std::nullopt;
}

// What is left of the delivered registration for one instance that carries its id, or
// nothing.
std::vector<std::string> LeftOf(const fs::path& install_folder,
                                const core::orchestration::DeliveredRecord& record,
                                const DeliveredRegistration& delivered,
                                FinishingPlatform& finishing, core::logging::ProgressSink& lines,
                                const RetryRegisterServices& services) {
  std::vector<std::string> left;
  if (!record.binding_written) left.push_back("its account binding");
  if (!record.manifest_written) left.push_back("the registration in its install manifest");
  const InstallationOptions settings = InstanceSettings(install_folder, record.instance, services);
  if (auto base_apps = InstallBaseApplications(settings, delivered, finishing, lines, services)) {
    left.push_back(std::move(*base_apps));
  }
  return left;
}

// True when nothing is left of the registration, for any instance that carries its id.
bool FinishOne(const fs::path& install_folder, core::registration::RetryQueue& queue,
               const DeliveredRegistration& delivered, FinishingPlatform& finishing,
               core::logging::ProgressSink& lines, const RetryRegisterServices& services) {
  const std::string id = common::text::EscapeControlCharacters(delivered.InstanceId.value_or(""));
  const std::vector<core::orchestration::DeliveredRecord> records =
      core::orchestration::RecordDeliveredRegistration(install_folder, delivered, &lines,
                                                       services.clock);
  if (records.empty()) {
    // Nothing of this folder is left undone: no install here waits for it.
    lines.Report("The Store accepted the registration of instance " + id + ", but no instance in " +
                 install_folder.string() +
                 " carries that id: nothing here keeps its instance token. Register that "
                 "instance from its management console (Instance -> Register).");
    return true;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> unfinished;
  for (const core::orchestration::DeliveredRecord& record : records) {
    std::vector<std::string> left =
        LeftOf(install_folder, record, delivered, finishing, lines, services);
    if (!left.empty()) unfinished.emplace_back(record.instance.Text(), std::move(left));
  }
  if (unfinished.empty()) return true;
  if (auto entry = core::orchestration::EntryDueAgain(delivered, services.clock)) {
    queue.AppendAndSave(std::move(*entry));
  }
  for (const auto& [instance, left] : unfinished) {
    lines.Report("[warn] Instance " + instance + " is registered with the Store, but " +
                 common::text::Join(left, " and ") +
                 " could not be finished; its registration waits in the queue again: run " +
                 core::orchestration::RetryRegisterCommand(install_folder.string()) +
                 " to finish it.");
  }
  return false;
}

}  // namespace

std::size_t FinishDeliveredRegistrations(const fs::path& install_folder,
                                         core::registration::RetryQueue& queue,
                                         const std::vector<DeliveredRegistration>& delivered,
                                         const RetryRegisterServices& services) {
  if (delivered.empty()) return 0;
  RetryRegisterLines lines(services.out);
  FinishingPlatform finishing(services);
  std::size_t unfinished = 0;
  for (const DeliveredRegistration& registration : delivered) {
    if (!FinishOne(install_folder, queue, registration, finishing, lines, services)) ++unfinished;
  }
  return unfinished;
}

}  // namespace morvantel::frontend
