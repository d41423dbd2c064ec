#include "core/deploy/framework_deployer.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/run_ended.h"
#include "core/errors/setup_error.h"
#include "core/provisioning/instance_config_generator.h"
#include "platform/ports/installed_service_port_inventory.h"
#include "platform/ports/instance_port_owner.h"
#include "platform/ports/port_util.h"
#include "platform/services/instance_services.h"

namespace morvantel::core::deploy {
namespace {

// Everything of the instance the deployment is for.
common::instance_layout::InstanceLayout LayoutOf(const FrameworkDeployOptions& options) {
  return common::instance_layout::InstanceLayout(common::fs::PathFromUtf8(options.InstallPath),
                                                 options.InstanceName);
}

namespace fs = std::filesystem;
using common::text::IsBlank;
using common::text::TrimWhiteSpace;
using framework::FrameworkCategoryKind;
using platform::ServiceRegistrar;
using platform::ServiceSpec;
using provisioning::InstanceConfigGenerator;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kHostEnvironment = "ASPNETCORE_ENVIRONMENT=Production";
constexpr std::string_view kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
constexpr int kHeartbeatSeconds = 300;
constexpr int kHighestPort = 65535;
constexpr int kLowestUpdateServicePortStart = 1024;
constexpr int kHighestUpdateServicePortStart =
    kHighestPort - FrameworkDeployer::kUpdateServicePortWindow;

using logging::ReportTo;

std::string TrueFalse(bool value) {
  return value ? "True" : "False";
}

std::optional<fs::path> CategoryDirectory(
    const std::map<FrameworkCategoryKind, std::string>& directories, FrameworkCategoryKind kind) {
  const auto found = directories.find(kind);
  if (found == directories.end() || IsBlank(found->second)) return std::nullopt;
  return common::fs::PathFromUtf8(found->second);
}

std::string Joined(const std::vector<int>& ports, std::string_view separator) {
  std::vector<std::string> texts;
  for (const int port : ports) texts.push_back(std::to_string(port));
  return common::text::Join(texts, separator);
}

std::string Quoted(std::string_view assignment) {
  return "\"" + std::string(assignment) + "\"";
}

platform::ToolLog ToolLogOf(logging::ProgressSink* log) {
  if (log == nullptr) return {};
  return [log](std::string_view line) { log->Report(line); };
}

}  // namespace

std::string ToString(const FrameworkDeployer::UpdateServicePorts& ports) {
  return "UpdateServicePorts { Gate = " + std::to_string(ports.Gate) +
         ", ManagementUi = " + std::to_string(ports.ManagementUi) +
         ", ManagementService = " + std::to_string(ports.ManagementService) + " }";
}

FrameworkDeployer::FrameworkDeployer(const platform::Machine& machine, platform::ToolRunner& runner,
                                     Seams seams)
    : machine_(machine), runner_(runner), seams_(std::move(seams)) {}

fs::path FrameworkDeployer::InstanceRootOf(const FrameworkDeployOptions& options) {
  return LayoutOf(options).InstanceDir();
}

bool FrameworkDeployer::IsPortAvailable(int port) const {
  return seams_.is_port_available ? seams_.is_port_available(port)
                                  : platform::PortUtil::IsPortAvailable(port);
}

FrameworkDeployResult FrameworkDeployer::DeployAsync(
    const FrameworkDeployOptions& options,
    const std::map<FrameworkCategoryKind, std::string>& installed_directories,
    logging::ProgressSink* log, std::stop_token cancellation) const {
  if (IsBlank(options.InstallPath)) {
    throw common::errors::ArgumentError("options", "InstallPath is required.");
  }
  try {
    return DeployInstance(options, installed_directories, log, cancellation);
  } catch (...) {
    errors::RethrowNamingAFullDisk({common::fs::PathFromUtf8(options.InstallPath)},
                                   errors::setup_error_codes::kInstallFailed);
  }
}

FrameworkDeployResult FrameworkDeployer::DeployInstance(
    const FrameworkDeployOptions& options,
    const std::map<FrameworkCategoryKind, std::string>& installed_directories,
    logging::ProgressSink* log, const std::stop_token& cancellation) const {
  // Looked at before each change on the machine (a folder, a configuration file, a service):
  // a stop ends the deployment there, what it did left as a failure would leave it.
  const auto before_change = [&cancellation] {
    if (cancellation.stop_requested()) throw errors::RunCancelledError();
  };
  FrameworkDeployResult result;
  ServiceRegistrar registrar(runner_, seams_.clock, ToolLogOf(log), seams_.registrar_timings);
  ReportTo(log, "Deploy target: instance='" + options.InstanceName.Text() + "' installPath='" +
                    options.InstallPath + "'");
  before_change();
  EnsureInstanceTreeOwnership(options, log, result);

  const std::optional<fs::path> application_dir =
      CategoryDirectory(installed_directories, FrameworkCategoryKind::ApplicationService);
  before_change();
  RegisterUpdateService(registrar, options, log, result);

  if (application_dir) {
    before_change();
    WriteApplicationServiceConfig(options, *application_dir, log);
    const ServiceSpec spec = ApplicationServiceSpec(options, *application_dir);
    ReportTo(log, "Registering Application.Service → service='" + spec.Name + "' bin='" +
                      spec.BinaryPath + "'");
    before_change();
    RegisterHost(registrar, options, spec);
    result.RegisteredHosts.push_back(spec.Name);
  } else {
    result.Warnings.push_back("ApplicationService category not extracted — service skip.");
  }

  if (const auto workflow_dir =
          CategoryDirectory(installed_directories, FrameworkCategoryKind::WorkflowService)) {
    before_change();
    WriteWorkflowServiceConfig(options, *workflow_dir, log, result);
    const ServiceSpec spec = WorkflowServiceSpec(options, *workflow_dir);
    ReportTo(log, "Registering Workflow.Service → service='" + spec.Name + "' bin='" +
                      spec.BinaryPath + "'");
    before_change();
    RegisterHost(registrar, options, spec);
    result.RegisteredHosts.push_back(spec.Name);
  } else {
    result.Warnings.push_back("WorkflowService category not extracted — service skip.");
  }

  if (const auto web_dir = CategoryDirectory(installed_directories, FrameworkCategoryKind::Web)) {
    before_change();
    PublishWebPortal(*web_dir, options, log, result);
  } else {
    result.Warnings.push_back("Web category not extracted — portal skip.");
  }

  before_change();
  EnsureInstanceTreeOwnership(options, log, result);
  return result;
}

void FrameworkDeployer::WriteApplicationServiceConfig(const FrameworkDeployOptions& options,
                                                      const fs::path& directory,
                                                      logging::ProgressSink* log) const {
  const fs::path configuration =
      directory / common::instance_layout::layout_names::kHostConfigFileName;
  const std::string bind = IsBlank(options.BindHost)
                               ? std::string(kLoopback)
                               : std::string(TrimWhiteSpace(options.BindHost));
  const std::string_view key = TrimWhiteSpace(options.UpdateStorePublicKeyBase64);
  ReportTo(log, "Writing Application.Service config → " + configuration.string() + " (mode=Main:" +
                    TrueFalse(options.IsMain) + ", gatePort=" + std::to_string(options.AppPort) +
                    ", mgmtPort=" + std::to_string(options.ManagementPort) + ", bind=" + bind +
                    ")");
  // The key is a public key, yet only its presence is logged, as for every credential.
  ReportTo(log, "Application.Service Update block: StoreBaseUrl=" +
                    (IsBlank(options.UpdateStoreBaseUrl) ? std::string("<omitted>")
                                                         : options.UpdateStoreBaseUrl) +
                    ", StorePublicKeyBase64=" +
                    (key.empty() ? std::string("<omitted>")
                                 : "present (len=" + std::to_string(key.size()) + ")"));

  provisioning::ApplicationServiceConfigValues values;
  values.InstallPath = options.InstallPath;
  values.InstanceName = options.InstanceName.Text();
  values.AppPort = options.AppPort;
  values.ManagementPort = options.ManagementPort;
  values.IsMain = options.IsMain;
  values.ModeType = options.ModeType;
  values.MainSite = options.MainSite;
  values.BindHost = bind;
  values.MainServiceUrl = options.MainServiceUrl;
  values.NodeFingerprint = options.NodeFingerprint;
  values.NodeId = "";  // the install flow fills in the id the main instance grants
  values.HeartbeatSeconds = kHeartbeatSeconds;
  values.StoreBaseUrl = options.UpdateStoreBaseUrl;
  values.StorePackageKey = options.UpdateStorePublicKeyBase64;
  InstanceConfigGenerator(seams_.random, seams_.legacy_forwarder_secret_sha256)
      .WriteApplicationServiceConfig(configuration, values);
}

void FrameworkDeployer::WriteWorkflowServiceConfig(const FrameworkDeployOptions& options,
                                                   const fs::path& directory,
                                                   logging::ProgressSink* log,
                                                   FrameworkDeployResult& result) const {
  const fs::path configuration =
      directory / common::instance_layout::layout_names::kHostConfigFileName;
  ReportTo(log, "Writing Workflow.Service config → " + configuration.string() +
                    " (wfPort=" + std::to_string(options.WorkflowPort) +
                    ", appPort=" + std::to_string(options.AppPort) + ")");
  provisioning::WorkflowServiceConfigValues values;
  values.InstallPath = options.InstallPath;
  values.AppPort = options.AppPort;
  values.WorkflowPort = options.WorkflowPort;
  values.MainSite = options.MainSite;
  const InstanceConfigGenerator::ForwarderSecretOrigin origin =
      InstanceConfigGenerator(seams_.random, seams_.legacy_forwarder_secret_sha256)
          .WriteWorkflowServiceConfig(configuration, values);
  ReportTo(log, "Workflow.Service Security:ForwarderSecret: " +
                    std::string(InstanceConfigGenerator::NameOf(origin)));
  if (origin == InstanceConfigGenerator::ForwarderSecretOrigin::PreservedLegacy) {
    result.Warnings.push_back(
        "Workflow.Service Security:ForwarderSecret still carries the retired SHARED value every "
        "install before 2026-09-22 received; it is public (it lived in source) and was KEPT so "
        "the peers paired with it keep working. Rotate it by hand: write a new random value to "
        "Security:ForwarderSecret here AND to every peer that signs with it "
        "(MCP:WorkflowForwarderSecret, Application/WorkflowForwarderSecret or "
        "MV_WF_FORWARDER_SECRET).");
  }
}

void FrameworkDeployer::EnsureInstanceTreeOwnership(const FrameworkDeployOptions& options,
                                                    logging::ProgressSink* log,
                                                    FrameworkDeployResult& result) const {
  const fs::path root = InstanceRootOf(options);
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    result.Warnings.push_back("Instance root '" + root.string() +
                              "' not found at deploy time — directory provisioning and chown "
                              "skipped; ownership must be fixed by the caller once the tree "
                              "exists.");
    return;
  }
  for (const std::string_view name : kInstanceSubdirectories) {
    const fs::path folder = root / common::fs::PathFromUtf8(name);
    if (common::fs::Files().Exists(folder)) continue;
    common::fs::Files().CreateFolders(folder);
    ReportTo(log, "[layout] instance dir created: " + folder.string());
  }
  ReportTo(log, "[layout] instance tree ready: " + root.string() +
                    " (Windows — no ownership change needed)");
}

void FrameworkDeployer::RegisterHost(ServiceRegistrar& registrar,
                                     const FrameworkDeployOptions& options,
                                     const ServiceSpec& spec) const {
  registrar.Install(spec, [this, &options](const ServiceSpec& existing) {
    JudgeExistingService(options, existing);
  });
}

void FrameworkDeployer::JudgeExistingService(const FrameworkDeployOptions& options,
                                             const ServiceSpec& spec) const {
  // Read through sc.exe, as the service manager answers it now: the service may have been
  // created a moment ago by another program.
  const platform::ServiceQuery query(nullptr, runner_);
  const platform::InstanceService service = platform::JudgeInstanceService(
      machine_, LayoutOf(options), spec.Name, query.RegisteredImagePath(spec.Name).value_or(""));
  switch (service.Owner) {
    case platform::ServiceOwner::ThisFolder:
      return;
    case platform::ServiceOwner::OtherFolder:
      throw errors::InstalledInAnotherFolder(options.InstanceName.Text(), service.OwnerFolder);
    case platform::ServiceOwner::OtherProgram:
      break;
  }
  throw errors::ServiceNameTaken(options.InstanceName.Text(),
                                 {platform::DescribeOtherProgramsService(service)},
                                 "the install stopped and left it as it is");
}

ServiceSpec FrameworkDeployer::ApplicationServiceSpec(const FrameworkDeployOptions& options,
                                                      const fs::path& directory) {
  ServiceSpec spec;
  spec.Name = options.ResolveApplicationServiceName();
  spec.DisplayName = "Morvantel Application Service (" + options.InstanceName.Text() + ")";
  spec.Description =
      "Morvantel Application host for instance '" + options.InstanceName.Text() + "'.";
  spec.BinaryPath =
      (directory / common::fs::PathFromUtf8(options.ApplicationServiceExeName)).string();
  spec.WorkingDirectory = directory.string();
  spec.Environment = std::string(kHostEnvironment);
  spec.AutoStart = true;
  spec.StopTimeoutSeconds = 150;
  spec.StartTimeoutSeconds = 90;
  spec.MemoryHigh = "3G";
  spec.MemoryMax = "4G";
  return spec;
}

ServiceSpec FrameworkDeployer::WorkflowServiceSpec(const FrameworkDeployOptions& options,
                                                   const fs::path& directory) {
  ServiceSpec spec = ApplicationServiceSpec(options, directory);
  spec.Name = options.ResolveWorkflowServiceName();
  spec.DisplayName = "Morvantel Workflow Service (" + options.InstanceName.Text() + ")";
  spec.Description = "Morvantel Workflow host for instance '" + options.InstanceName.Text() + "'.";
  spec.BinaryPath = (directory / common::fs::PathFromUtf8(options.WorkflowServiceExeName)).string();
  return spec;
}

ServiceSpec FrameworkDeployer::UpdateServiceSpec(const FrameworkDeployOptions& options,
                                                 const UpdateServicePorts& ports) {
  const fs::path directory = LayoutOf(options).UpdateServiceDir();
  ServiceSpec spec;
  spec.Name = LayoutOf(options).ServiceName(common::instance_layout::service_roles::kUpdateService);
  spec.DisplayName = "Morvantel Update Service (" + options.InstanceName.Text() + ")";
  spec.Description = "Morvantel update supervisor for instance '" + options.InstanceName.Text() +
                     "'. Runs from its own directory and its own cgroup so it can stop, replace "
                     "and restart the Application Service without stopping itself.";
  spec.BinaryPath =
      (directory / common::fs::PathFromUtf8(options.ApplicationServiceExeName)).string();
  spec.WorkingDirectory = directory.string();
  spec.Environment = BuildUpdateServiceEnvironment(ports);
  spec.AutoStart = false;
  spec.StopTimeoutSeconds = 300;
  spec.StartTimeoutSeconds = 180;
  return spec;
}

void FrameworkDeployer::RegisterUpdateService(ServiceRegistrar& registrar,
                                              const FrameworkDeployOptions& options,
                                              logging::ProgressSink* log,
                                              FrameworkDeployResult& result) const {
  const std::string name =
      LayoutOf(options).ServiceName(common::instance_layout::service_roles::kUpdateService);
  const fs::path directory = LayoutOf(options).UpdateServiceDir();
  if (!common::fs::Files().Exists(directory)) {
    common::fs::Files().CreateFolders(directory);
    ReportTo(log, "[layout] update service dir created (empty — payload is a run-time copy): " +
                      directory.string());
  }
  const std::string executable = ResolveUpdateServiceBinary(options, log);
  const UpdateServicePorts ports = ResolveUpdateServicePorts(options, log, result);
  ReportTo(log, "[update-svc] registering '" + name + "' workingDir='" + directory.string() +
                    "' bin='" + executable + "' payloadPresent=" +
                    TrueFalse(common::fs::Files().Exists(common::fs::PathFromUtf8(executable))) +
                    " autoStart=false gatePort=" + std::to_string(ports.Gate) +
                    " mgmtUiPort=" + std::to_string(ports.ManagementUi) +
                    " mgmtServicePort=" + std::to_string(ports.ManagementService) +
                    " startType=Manual (the Application Service produces the payload and starts "
                    "this unit)");
  const ServiceSpec spec = UpdateServiceSpec(options, ports);
  try {
    RegisterHost(registrar, options, spec);
  } catch (const errors::InstanceOwnershipRefusal&) {
    throw;
  } catch (const std::exception& failure) {
    const std::string warning =
        "Update Service '" + name + "' could not be registered (" + failure.what() +
        ") — the instance installs and runs, but it has no independent update supervisor "
        "until the unit exists. Re-run the installer, or register it by hand against '" +
        executable + "'.";
    result.Warnings.push_back(warning);
    ReportTo(log, "[warn][update-svc] " + warning);
    return;
  }
  const std::string key = std::string(kServicesKey) + name + "\\Environment";
  if (EnvironmentInPlace(registrar, name, *spec.Environment)) {
    ReportTo(
        log,
        "[update-svc][windows] the environment overrides (gate port " + std::to_string(ports.Gate) +
            ", Settings:Mode:Management:UIPOrt=" + std::to_string(ports.ManagementUi) +
            ", Settings:Mode:Management:ServicePort=" + std::to_string(ports.ManagementService) +
            ", Settings:Mode:Management:StartType=Manual) are carried by the service's own "
            "environment block, " +
            key +
            " (REG_MULTI_SZ, written through reg.exe); the service manager hands them to "
            "the host at every start.");
  } else {
    ReportTo(log,
             "[update-svc][windows] the environment overrides are NOT in place: " + key +
                 " does not hold them (see the [host] WARNING above), so the copied appsettings "
                 "must carry gate port " +
                 std::to_string(ports.Gate) +
                 " and Settings:Mode:Management:StartType=Manual itself, or set them there by "
                 "hand.");
  }
  result.RegisteredHosts.push_back(name);
}

// Whether the service's registry value holds every assignment of its environment text.
bool FrameworkDeployer::EnvironmentInPlace(ServiceRegistrar& registrar,
                                           std::string_view service_name,
                                           std::string_view environment) const {
  const std::optional<std::vector<std::string>> stored = registrar.ReadEnvironment(service_name);
  if (!stored) return false;
  for (const std::string& assignment : ServiceRegistrar::ParseEnvironmentAssignments(environment)) {
    if (std::find(stored->begin(), stored->end(), assignment) == stored->end()) return false;
  }
  return true;
}

std::string FrameworkDeployer::ResolveUpdateServiceBinary(const FrameworkDeployOptions& options,
                                                          logging::ProgressSink* log) {
  const std::string executable = (LayoutOf(options).UpdateServiceDir() /
                                  common::fs::PathFromUtf8(options.ApplicationServiceExeName))
                                     .string();
  ReportTo(log, "[update-svc-bin] shape=apphost path=" + executable + " reason=windows");
  return executable;
}

std::vector<int> FrameworkDeployer::InstancePorts(const FrameworkDeployOptions& options) {
  std::vector<int> ports = {options.AppPort, options.WorkflowPort, options.ManagementPort};
  for (int i = 0; i < kUpgradeServicePortCandidates; ++i) {
    ports.push_back(options.AppPort + kManagementServicePortOffset + i);
  }
  ports.push_back(options.WebPortalHttpPort);
  if (options.WebPortalHttpsPort) ports.push_back(*options.WebPortalHttpsPort);
  return ports;
}

FrameworkDeployer::UpdateServicePorts FrameworkDeployer::ResolveUpdateServicePorts(
    const FrameworkDeployOptions& options, logging::ProgressSink* log,
    FrameworkDeployResult& result) const {
  int start = options.UpdateServicePortStart.value_or(kDefaultUpdateServicePortStart);
  if (start < kLowestUpdateServicePortStart || start > kHighestUpdateServicePortStart) {
    ReportTo(log, "[warn][update-svc] Deploy:UpdateServicePortStart=" + std::to_string(start) +
                      " is outside the usable range [" +
                      std::to_string(kLowestUpdateServicePortStart) + ", " +
                      std::to_string(kHighestUpdateServicePortStart) + "] — falling back to " +
                      std::to_string(kDefaultUpdateServicePortStart) + ".");
    start = kDefaultUpdateServicePortStart;
  }
  const std::vector<int> instance_ports = InstancePorts(options);
  std::set<int> excluded = PortsOfOtherInstances(options, start, log);
  excluded.insert(instance_ports.begin(), instance_ports.end());

  std::vector<int> taken;
  for (int offset = 0; offset < kUpdateServicePortWindow &&
                       taken.size() < static_cast<std::size_t>(kUpdateServicePortCount);
       ++offset) {
    const int port = start + offset;
    if (port > kHighestPort) break;
    if (!excluded.contains(port) && IsPortAvailable(port)) taken.push_back(port);
  }
  if (taken.size() < static_cast<std::size_t>(kUpdateServicePortCount)) {
    // The ports proven free stay; the walk only adds to them.
    for (int port = start;
         port <= kHighestPort && taken.size() < static_cast<std::size_t>(kUpdateServicePortCount);
         ++port) {
      if (!excluded.contains(port) && std::find(taken.begin(), taken.end(), port) == taken.end()) {
        taken.push_back(port);
      }
    }
    std::sort(taken.begin(), taken.end());
    result.Warnings.push_back(
        "Fewer than " + std::to_string(kUpdateServicePortCount) + " free ports in [" +
        std::to_string(start) + ", " + std::to_string(start + kUpdateServicePortWindow - 1) +
        "] for the Update Service; it was registered on " + Joined(taken, ", ") +
        " without all of them being proven free. The unit is registered STOPPED, so nothing is "
        "broken now - but if the update supervisor fails to bind, set "
        "Deploy:UpdateServicePortStart to a free range and re-run the installer.");
  }
  const UpdateServicePorts ports{taken.at(0), taken.at(1), taken.at(2)};
  const int first_service_port = options.AppPort + kManagementServicePortOffset;
  ReportTo(log,
           "[update-svc] ports gate=" + std::to_string(ports.Gate) +
               " mgmtUi=" + std::to_string(ports.ManagementUi) +
               " mgmtService=" + std::to_string(ports.ManagementService) + " (searched from " +
               std::to_string(start) + "; instance ports " + std::to_string(options.AppPort) + "/" +
               std::to_string(options.WorkflowPort) + "/" + std::to_string(options.ManagementPort) +
               ", the Application Service's service ports " + std::to_string(first_service_port) +
               "-" + std::to_string(first_service_port + kUpgradeServicePortCandidates - 1) +
               " and the web portal's ports excluded by value, not by probe - they are not bound "
               "yet at this point in the deploy)");
  return ports;
}

std::set<int> FrameworkDeployer::PortsOfOtherInstances(const FrameworkDeployOptions& options,
                                                       int window_start,
                                                       logging::ProgressSink* log) const {
  const platform::InstancePortOwner self =
      platform::InstancePortOwner::For(common::instance_layout::InstanceLayout(
          common::fs::PathFromUtf8(options.InstallPath), options.InstanceName));
  std::set<int> ports;
  const platform::InstalledServicePortInventoryResult inventory =
      platform::InstalledServicePortInventory::Scan(machine_);
  if (!inventory.Complete) {
    ReportTo(log, "[warn][update-svc] the installed services' ports could not be read (" +
                      inventory.Error.value_or("") + "); only the manifests under '" +
                      options.InstallPath +
                      "' and the listener table keep the update supervisor off other "
                      "instances' ports.");
  }
  for (const platform::InstalledPortReservation& reservation : inventory.Reservations) {
    if (!self.HoldsAlone(reservation)) ports.insert(reservation.Port);
  }
  // A neighbour in this install directory whose services are gone still has its manifest.
  for (const platform::InstalledServicePortInventory::ManifestPorts& manifest :
       platform::InstalledServicePortInventory::ReadManifestPortsByFile(options.InstallPath)) {
    if (!self.Owns(manifest.FileName)) ports.insert(manifest.Ports.begin(), manifest.Ports.end());
  }
  std::vector<int> in_window;
  for (const int port : ports) {
    if (port >= window_start && port < window_start + kUpdateServicePortWindow) {
      in_window.push_back(port);
    }
  }
  if (!in_window.empty()) {
    ReportTo(log, "[update-svc] ports recorded for other instances on this machine, excluded: " +
                      Joined(in_window, ", "));
  }
  return ports;
}

std::string FrameworkDeployer::BuildUpdateServiceEnvironment(const UpdateServicePorts& ports) {
  return Quoted(kHostEnvironment) + " " +
         Quoted("Kestrel__Endpoints__Http__Url=http://127.0.0.1:" + std::to_string(ports.Gate)) +
         " " + Quoted("Settings__Mode__Management__UIPOrt=" + std::to_string(ports.ManagementUi)) +
         " " +
         Quoted("Settings__Mode__Management__ServicePort=" +
                std::to_string(ports.ManagementService)) +
         " " + Quoted("Settings__Mode__Management__StartType=Manual");
}

}  // namespace morvantel::core::deploy
