#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_layout.h"

// The host deployment's own records, in its namespace; they live here, below the
// deployment and the options object that holds one, so that neither reaches up.
namespace morvantel::core::deploy {

// The options of the host deployment. The request holds one: the settings file's "Deploy"
// section may override the names, ports, IIS flag, service user and web server; an install
// run works on a copy of its own, whose install-specific members it fills right before the
// deployment. Setters are plain assignments; nothing is validated here.
struct FrameworkDeployOptions {
  // The install root; the deployment needs it.
  std::string InstallPath = "";
  // The instance root is InstallPath \ "Apps" \ "Instance" \ InstanceName.
  common::instance_layout::InstanceName InstanceName =
      common::instance_layout::InstanceName::Default();
  // Overrides of the instance-scoped names; blank means no override.
  std::string ApplicationServiceName = "";
  std::string WorkflowServiceName = "";
  // The Application Service host's file name, also the update supervisor's executable.
  std::string ApplicationServiceExeName =
      std::string(common::instance_layout::layout_names::kApplicationServiceExeName);
  std::string WorkflowServiceExeName =
      std::string(common::instance_layout::layout_names::kWorkflowServiceExeName);
  std::string WebPortalIisSiteName = "";
  std::string WebPortalIisAppPoolName = "";
  // The public portal's host name: its IIS binding and the DNS name of a self-signed
  // certificate.
  std::string WebPortalHostName = "";
  std::optional<std::string> WebPortalCertificateThumbprint = std::nullopt;
  // Named for the hosts; the Windows services run under the service manager's default
  // account.
  std::string ServiceUser = "morvantel";
  // "nginx" or "none"; not used by the Windows deployment.
  std::string WebServer = PlatformDefaultWebServer();
  // The installation type, written as Settings.Mode.Type of the Application Service.
  std::string ModeType = "Production";
  // The instance's own portal URL.
  std::string MainSite = "";
  // Where the Application Service listens; blank means "127.0.0.1".
  std::string BindHost = "";
  // The main instance of a secondary install; not blank turns federation on.
  std::string MainServiceUrl = "";
  std::string NodeFingerprint = "";
  std::string UpdateStoreBaseUrl = "";
  std::string UpdateStorePublicKeyBase64 = "";
  std::int32_t WebPortalHttpPort = 80;
  std::int32_t AppPort = common::instance_layout::kDefaultAppPort;
  std::int32_t WorkflowPort = common::instance_layout::kDefaultWorkflowPort;
  std::int32_t ManagementPort = common::instance_layout::kDefaultMgmtPort;
  bool EnableIis = false;
  bool GenerateSelfSignedCertificate = false;
  bool IsMain = true;
  // None means no HTTPS binding.
  std::optional<std::int32_t> WebPortalHttpsPort = 443;
  // None means 5100.
  std::optional<std::int32_t> UpdateServicePortStart = std::nullopt;

  // The one place where a name is chosen between an operator override (when not blank)
  // and the instance-scoped name of the role.
  std::string ResolveApplicationServiceName() const;
  std::string ResolveWorkflowServiceName() const;
  // Always the scoped name: the portal's service takes no override.
  std::string ResolveWebPortalServiceName() const;
  std::string ResolveIisSiteName() const;
  std::string ResolveIisAppPoolName() const;

  static std::string PlatformDefaultWebServer();
  // "none" or "nginx" for those words (blanks around and letter case ignored); nothing for
  // anything else, and the caller then keeps its current value.
  static std::optional<std::string> NormalizeWebServer(std::optional<std::string_view> text);

  friend bool operator==(const FrameworkDeployOptions&, const FrameworkDeployOptions&) = default;
};

// What the deployment did; created empty by the deployment.
struct FrameworkDeployResult {
  // In registration order: each registered Windows service's name, and "IIS:" + the site
  // name when the IIS site was configured.
  std::vector<std::string> RegisteredHosts = {};
  // Complete sentences; the install flow logs each with "[warn] ".
  std::vector<std::string> Warnings = {};
  // The unmet web-portal prerequisites; any entry makes the install flow abort.
  std::vector<std::string> WebPortalFailures = {};

  friend bool operator==(const FrameworkDeployResult&, const FrameworkDeployResult&) = default;
};

}  // namespace morvantel::core::deploy
