#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/framework/framework_category_kind.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "platform/process/tool_runner.h"
#include "platform/services/service_registrar.h"

namespace morvantel::platform {
class Machine;
}

namespace morvantel::core::deploy {

// The Web.Portal configuration parses, but its root is not a JSON object: nothing the
// deployment could reconcile.
class WebPortalConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the deployer works through besides the machine and its tools; tests replace them.
struct FrameworkDeployerSeams {
  // Both must outlive the deployer.
  common::time::Clock& clock;
  // Host tokens, generated forwarder secrets, certificate binding ids.
  common::random::RandomSource& random;
  // Whether no TCP listener holds the port; PortUtil::IsPortAvailable when empty.
  std::function<bool(int port)> is_port_available = {};
  // The DNS name of a self-signed certificate when the portal has no host name; this
  // machine's name when empty.
  std::function<std::string()> machine_name = {};
  // SHA-256 (lower-case hex) of the retired shared forwarder secret; see
  // InstanceConfigGenerator.
  std::optional<std::string> legacy_forwarder_secret_sha256 = std::nullopt;
  platform::ServiceRegistrarTimings registrar_timings = {};
};

// Turns the framework categories of a release, once they lie on disk, into a running
// instance: the instance tree's standard folders, the update supervisor's registration,
// the Application Service's and the Workflow Service's configuration and Windows
// services, and the web portal's configuration, data folders, prerequisites and (when
// asked) its IIS site. A missing category is a warning, never an error; what was done,
// skipped and what blocks the web portal comes back in the result.
//
// Holds nothing between calls but its seams; one object may deploy many times.
class FrameworkDeployer {
 public:
  // The update supervisor's three ports: its HTTP endpoint, its management UI and its
  // management service.
  struct UpdateServicePorts {
    int Gate = 0;
    int ManagementUi = 0;
    int ManagementService = 0;
    friend bool operator==(const UpdateServicePorts&, const UpdateServicePorts&) = default;
  };

  // What the web portal needs at its start, as far as the install can tell.
  struct WebPortalPrerequisites {
    bool Satisfied = false;
    // The framework version the instance configuration names; empty when none.
    std::string PoolVersion;
    // "Framework.Version" or "Portal.Version": the member that named it.
    std::string PoolVersionKey;
    std::string InstanceRoot;
    std::vector<std::string> Failures;
    friend bool operator==(const WebPortalPrerequisites&, const WebPortalPrerequisites&) = default;
  };

  using Seams = FrameworkDeployerSeams;

  static constexpr std::string_view kInstanceSubdirectories[] = {
      "Applications", "Cache", "Downloads", "Logs", "Settings", "Sites", "Version"};
  static constexpr int kDefaultUpdateServicePortStart = 5100;
  static constexpr int kUpdateServicePortWindow = 60;
  static constexpr int kUpdateServicePortCount = 3;
  // The Application Service's management service listens this far above its port, and its
  // upgrade mode may move it up to nine ports further.
  static constexpr int kManagementServicePortOffset = 100;
  static constexpr int kUpgradeServicePortCandidates = 10;

  // The machine and the runner must outlive the object.
  FrameworkDeployer(const platform::Machine& machine, platform::ToolRunner& runner, Seams seams);

  // Deploys the instance the options describe from the installed category folders
  // (ApplicationService, WorkflowService and Web are looked up; Framework is not used).
  // Throws common::errors::ArgumentError ("options") for a blank InstallPath; the
  // configuration writers', the Application and Workflow Service registrations', the web
  // portal configuration's and the IIS publication's errors end it as they come, with
  // what was done left in place; a write among them that failed for want of space ends it
  // as errors::InstallationAbortedException code 6 that names the full disk ("The disk
  // holding <InstallPath> is full (...)"). The update supervisor's registration failure
  // is a warning, except for a refusal of a service of its name that is another's
  // (RegisterHost), which ends the deployment as the others' do. The cancellation is looked
  // at before each change (the instance tree, each service's registration, each host's
  // configuration, the web portal): once triggered, the deployment ends there with
  // errors::RunCancelledError, what it did so far left as a failure there would leave it.
  FrameworkDeployResult DeployAsync(
      const FrameworkDeployOptions& options,
      const std::map<framework::FrameworkCategoryKind, std::string>& installed_directories,
      logging::ProgressSink* log = nullptr, std::stop_token cancellation = {}) const;

  // The steps.
  void EnsureInstanceTreeOwnership(const FrameworkDeployOptions& options,
                                   logging::ProgressSink* log, FrameworkDeployResult& result) const;
  // Registers the host's service. A service of its name that the service manager has
  // already is re-pointed only when the ownership rule makes it this installation folder's
  // (JudgeInstanceService on the image path sc.exe qc reports); one of another folder or
  // another program is left as it is and ends the install (JudgeExistingService).
  void RegisterHost(platform::ServiceRegistrar& registrar, const FrameworkDeployOptions& options,
                    const platform::ServiceSpec& spec) const;
  // Returns for a service of the spec's name that runs from this installation folder;
  // throws errors::InstanceOwnershipRefusal ALREADY_INSTALLED naming the folder it runs
  // from, or SERVICE_NAME_TAKEN naming it and its program.
  void JudgeExistingService(const FrameworkDeployOptions& options,
                            const platform::ServiceSpec& spec) const;
  void RegisterUpdateService(platform::ServiceRegistrar& registrar,
                             const FrameworkDeployOptions& options, logging::ProgressSink* log,
                             FrameworkDeployResult& result) const;
  // Three ports from UpdateServicePortStart (5100 when unset or outside 1024-65475) in a
  // window of 60, free by the listener table, none of the ports the instance itself uses
  // (InstancePorts) and none recorded for another instance (PortsOfOtherInstances);
  // without three such ports, those found and then the first others that are neither
  // from the start, with a warning.
  UpdateServicePorts ResolveUpdateServicePorts(const FrameworkDeployOptions& options,
                                               logging::ProgressSink* log,
                                               FrameworkDeployResult& result) const;
  // The ports the instance holds or will take: its app, workflow and management ports,
  // the Application Service's management service ports (app port + 100 to + 109) and the
  // web portal's HTTP and HTTPS ports. They are not bound yet while the deployment runs,
  // so they are excluded by value.
  static std::vector<int> InstancePorts(const FrameworkDeployOptions& options);
  // Every port recorded for another instance on the machine: the installed-port inventory's
  // reservations that are not recorded for this instance alone (another instance's
  // manifest ports and stopped update supervisor, the shared host files' ports), and the
  // ports of the other manifests in this install directory. Stopped neighbours hold no
  // listener, so the probe alone would hand out their ports again.
  std::set<int> PortsOfOtherInstances(const FrameworkDeployOptions& options, int window_start,
                                      logging::ProgressSink* log) const;
  // The update supervisor's environment: five quoted assignments separated by a blank.
  static std::string BuildUpdateServiceEnvironment(const UpdateServicePorts& ports);
  static std::string ResolveUpdateServiceBinary(const FrameworkDeployOptions& options,
                                                logging::ProgressSink* log);

  static platform::ServiceSpec ApplicationServiceSpec(const FrameworkDeployOptions& options,
                                                      const std::filesystem::path& directory);
  static platform::ServiceSpec WorkflowServiceSpec(const FrameworkDeployOptions& options,
                                                   const std::filesystem::path& directory);
  static platform::ServiceSpec UpdateServiceSpec(const FrameworkDeployOptions& options,
                                                 const UpdateServicePorts& ports);

  // The web portal (the Web category).
  void PublishWebPortal(const std::filesystem::path& web_dir, const FrameworkDeployOptions& options,
                        logging::ProgressSink* log, FrameworkDeployResult& result) const;
  // Rewrites the install-owned keys of the portal's appsettings.json and keeps every other
  // key. The file is read as the hosts read it (comments and trailing commas accepted);
  // one that cannot be read at all is moved aside, named in the warning, before the file
  // is rebuilt. Throws WebPortalConfigError for a root that is not an object, and the
  // write's errors.
  void ReconcileWebPortalConfig(const std::filesystem::path& web_dir,
                                const FrameworkDeployOptions& options, logging::ProgressSink* log,
                                FrameworkDeployResult& result) const;
  static void SetInstallOwnedValue(common::json::Value& settings, std::string_view key,
                                   std::string_view value, logging::ProgressSink* log);
  static void SetDefaultIfAbsent(common::json::Value& settings, std::string_view key,
                                 std::string_view default_value, logging::ProgressSink* log);
  static void EnsureWebAppDataDirectories(const std::filesystem::path& web_dir,
                                          logging::ProgressSink* log,
                                          FrameworkDeployResult& result);
  static WebPortalPrerequisites EvaluateWebPortalPrerequisites(
      const std::filesystem::path& web_dir, const FrameworkDeployOptions& options,
      logging::ProgressSink* log);

  // InstallPath/Apps/Instance/InstanceName.
  static std::filesystem::path InstanceRootOf(const FrameworkDeployOptions& options);

 private:
  FrameworkDeployResult DeployInstance(
      const FrameworkDeployOptions& options,
      const std::map<framework::FrameworkCategoryKind, std::string>& installed_directories,
      logging::ProgressSink* log, const std::stop_token& cancellation) const;
  bool IsPortAvailable(int port) const;
  void WriteApplicationServiceConfig(const FrameworkDeployOptions& options,
                                     const std::filesystem::path& directory,
                                     logging::ProgressSink* log) const;
  void WriteWorkflowServiceConfig(const FrameworkDeployOptions& options,
                                  const std::filesystem::path& directory,
                                  logging::ProgressSink* log, FrameworkDeployResult& result) const;
  bool EnvironmentInPlace(platform::ServiceRegistrar& registrar, std::string_view service_name,
                          std::string_view environment) const;
  std::optional<std::string> CertificateThumbprint(const FrameworkDeployOptions& options,
                                                   logging::ProgressSink* log,
                                                   FrameworkDeployResult& result) const;
  void PublishUnderIis(const std::filesystem::path& web_dir, const FrameworkDeployOptions& options,
                       const WebPortalPrerequisites& prerequisites, logging::ProgressSink* log,
                       FrameworkDeployResult& result) const;

  const platform::Machine& machine_;
  platform::ToolRunner& runner_;
  Seams seams_;
};

// "UpdateServicePorts { Gate = 5100, ManagementUi = 5101, ManagementService = 5102 }".
std::string ToString(const FrameworkDeployer::UpdateServicePorts& ports);
// "WebPortalPrerequisites { Satisfied = False, PoolVersion = ..., PoolVersionKey = ...,
// InstanceRoot = ..., Failures = [a, b] }".
std::string ToString(const FrameworkDeployer::WebPortalPrerequisites& prerequisites);

}  // namespace morvantel::core::deploy
