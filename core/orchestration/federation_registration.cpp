/*
 * Registers a secondary node with its main instance and works out the addresses this node gives
 * for itself. RegisterWithMainAsync first settles the cases that need no request, then builds the
 * request from the options, the deploy settings and the machine's services, sends it through the
 * client and turns the answer into the caller's InstallFederationState and log lines. An accepted
 * answer also leads to the settings file, where the node id replaces the empty slot. Failures end
 * as a status or a warning, because the install does not depend on the registration. The helpers
 * for addresses and service entries read their arguments and keep nothing between calls.
 */
#include "core/orchestration/federation_registration.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "common/fs/atomic_file.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/instance_layout.h"
#include "common/json/json_reader.h"
#include "common/net/absolute_uri.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/federation/federation_register_client.h"
#include "core/framework/framework_category_kind.h"
#include "core/orchestration/instance_identity.h"
#include "core/provisioning/instance_config_generator.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;
using serialization::FederationRegisterRequest;
using serialization::FederationServiceInfo;

// The slot the configuration generator writes for a node that has no id yet.
constexpr std::string_view kEmptyNodeIdSlot = "\"NodeId\": \"\"";
// Has to spell the member exactly as the start of kEmptyNodeIdSlot does, so that swapping the slot
// for this text plus a quoted id changes the value alone.
constexpr std::string_view kNodeIdMember = "\"NodeId\": ";
constexpr std::string_view kAppServiceSettingsFileName =
    common::instance_layout::layout_names::kHostConfigFileName;

using logging::ReportTo;

// One fallback shared by the gate address and the service entries, so that both name the same
// host. An empty outbound address would otherwise give a URL with no host in it.
std::string OwnHost(const RegistrationServices& services) {
  std::string address = services.outbound_ipv4();
  return address.empty() ? services.computer_name() : address;
}

// The install directory without trailing separators of either kind.
std::string InstallRoot(const InstallationOptions& options) {
  // Trimming a view leaves the option itself untouched. A path of separators alone trims to the
  // empty string, and ServicePath then puts one separator back in front of the folder name.
  std::string_view root = options.InstallDir;
  while (root.ends_with('\\') || root.ends_with('/')) root.remove_suffix(1);
  return std::string(root);
}

// Expects a root without a trailing separator, as InstallRoot gives it; the separators added here
// are the platform's own. On Linux, "/opt/app/" trimmed to "/opt/app" leads to "/opt/app/", the
// services folder, "/" and the host folder.
std::string ServicePath(const std::string& root, std::string_view host) {
  constexpr char separator = fs::path::preferred_separator;
  return root + separator + std::string(common::instance_layout::layout_names::kServicesFolder) +
         separator + std::string(host);
}

// The port goes out twice, as a number and inside Url, both from the one argument, so the two
// cannot disagree. Port 5000 on host node1 gives a Url ending in "node1:5000".
FederationServiceInfo Service(std::string name, std::string title, std::int32_t port,
                              const std::string& host, std::string path, std::string type) {
  FederationServiceInfo service;
  service.Name = std::move(name);
  service.Title = std::move(title);
  service.Port = port;
  service.Url = "http://" + host + ":" + std::to_string(port);
  service.Path = std::move(path);
  service.ServiceType = std::move(type);
  return service;
}

// Runs inside the caller's try block, so an exception while the identity or the machine's address
// is looked up becomes a failed registration rather than a failed install.
FederationRegisterRequest BuildRequest(const InstallationOptions& options,
                                       const deploy::FrameworkDeployOptions& deploy,
                                       const framework::FrameworkInstallResult* framework_result,
                                       logging::ProgressSink* log,
                                       const RegistrationServices& services) {
  // Without an instance root, the empty optional still goes to the identity lookup, while
  // InstancePath falls back to the install directory.
  const std::optional<std::string> instanceRoot = ResolveInstanceRootDir(options);
  FederationRegisterRequest request;
  request.NodeFingerprint =
      ResolveOrCreateInstanceId(options.InstallDir, instanceRoot, services.random, log);
  request.ServerName = services.computer_name();
  // Sent as found, even when empty; only the URLs fall back to the computer's name, so an empty
  // ServerIp can go out beside a usable BaseUrl.
  request.ServerIp = services.outbound_ipv4();
  request.InstanceName = options.InstanceName.Text();
  request.InstancePath = instanceRoot.value_or(options.InstallDir);
  request.BaseUrl = ResolveOwnGateBaseUrl(options, services);
  request.InstanceType = NormalizeInstanceType(options.Environment);
  request.FrameworkVersion = framework_result != nullptr ? framework_result->Version : "";
  request.Services = BuildFederationServices(options, deploy, services);
  return request;
}

// The status and the id are set before the settings file is touched. A failure to write that file
// is only logged, so the state stays Pending and still carries the id.
void RecordPending(InstallFederationState& state,
                   const federation::FederationRegisterResult& result,
                   const framework::FrameworkInstallResult* framework_result,
                   const std::string& main_url, logging::ProgressSink* log) {
  state.Status = FederationStatus::Pending;
  state.NodeId = result.NodeId;
  // Clears a reason left in the caller's state, so that a pending node does not show an old
  // failure.
  state.FailureDetail = "";
  TryPersistFederationNodeId(framework_result, result.NodeId, log);
  ReportTo(log, "[info] Registered with MAIN as PENDING — approve it in the MAIN console.");
  // The id and the status are the main instance's texts.
  ReportTo(log, "[federation] nodeId=" + common::text::EscapeControlCharacters(result.NodeId) +
                    " status=" + common::text::EscapeControlCharacters(result.Status) +
                    " main=" + main_url);
}

// Leaves state.NodeId as it was: only an accepted registration sets it.
void RecordFailed(InstallFederationState& state, const federation::FederationRegisterResult& result,
                  logging::ProgressSink* log) {
  state.Status = FederationStatus::Failed;
  state.FailureDetail = result.ErrorMessage;
  ReportTo(log, "[warn] [federation] " + result.ErrorCode + ": " + result.ErrorMessage);
  ReportTo(log,
           "[warn] [federation] the install is COMPLETE and this node runs normally; it just will "
           "not appear in the MAIN console until it is registered. Run the install again with "
           "--force once MAIN is reachable, or add the node from the MAIN console.");
}

// The host part of a domain or host name as an operator may write it: without a scheme,
// a path or trailing slashes.
std::string PortalHost(const InstallationOptions& options,
                       const deploy::FrameworkDeployOptions& deploy) {
  // A blank domain counts as none and gives way to the deploy setting. For example, " portal/app/
  // " is trimmed to "portal/app/", loses its last slash and is then cut at the remaining one,
  // leaving "portal".
  std::string host = options.Domain && !IsBlank(*options.Domain)
                         ? std::string(common::text::TrimWhiteSpace(*options.Domain))
                         : std::string(common::text::TrimWhiteSpace(deploy.WebPortalHostName));
  // Empty here means that neither setting names a host; ResolveOwnPortalUrl takes that as the sign
  // to use localhost.
  if (host.empty()) return host;
  host = std::string(common::net::WithoutScheme(host));
  while (host.ends_with('/')) host.pop_back();
  if (const std::size_t slash = host.find('/'); slash != std::string::npos) host.erase(slash);
  return host;
}

// A blank thumbprint counts as no certificate, so it does not turn the portal's address to https
// unless a self-signed certificate is requested.
bool PortalAsksForHttps(const deploy::FrameworkDeployOptions& deploy) {
  return (deploy.WebPortalCertificateThumbprint &&
          !IsBlank(*deploy.WebPortalCertificateThumbprint)) ||
         deploy.GenerateSelfSignedCertificate;
}

// The byte order mark is dropped, so a file that began with one is written back without it.
std::string ReadText(const fs::path& file) {
  return std::string(common::text::StripUtf8Bom(common::fs::ReadWholeFile(file)));
}

}  // namespace

void RegisterWithMainAsync(const InstallationOptions& options,
                           const deploy::FrameworkDeployOptions& deploy,
                           InstallFederationState& state,
                           const framework::FrameworkInstallResult* framework_result,
                           logging::ProgressSink* log, std::stop_token cancellation,
                           const RegistrationServices& services) {
  // Tested before the skip switch, so a main instance is recorded as NotApplicable even when
  // --skip-federation-register is given too.
  if (options.IsMainInstance) {
    state.Status = FederationStatus::NotApplicable;
    return;
  }
  if (options.SkipFederationRegister) {
    state.Status = FederationStatus::Skipped;
    ReportTo(log,
             "[federation] registration skipped (--skip-federation-register). Add this node from "
             "the MAIN console before it can be managed there.");
    return;
  }
  // Trimming first makes a URL of spaces alone count as missing, which ends in Skipped with a
  // warning and not in a request bound to fail.
  const std::string mainUrl(common::text::TrimWhiteSpace(options.MainInstanceUrl.value_or("")));
  if (mainUrl.empty()) {
    state.Status = FederationStatus::Skipped;
    ReportTo(
        log,
        "[warn] [federation] no MAIN URL on this secondary install — nothing to register with.");
    return;
  }
  try {
    const FederationRegisterRequest request =
        BuildRequest(options, deploy, framework_result, log, services);
    const federation::FederationRegisterClient client(std::nullopt, services.http_clients);
    const federation::FederationRegisterResult result =
        client.RegisterAsync(mainUrl, &request, log, std::move(cancellation));
    if (result.Success) {
      RecordPending(state, result, framework_result, mainUrl, log);
    } else {
      RecordFailed(state, result, log);
    }
  } catch (const std::exception& error) {
    // Reached when building or sending the request throws, so there is no result to take an error
    // code from; the general registration code stands in the log line instead.
    state.Status = FederationStatus::Failed;
    state.FailureDetail = error.what();
    ReportTo(log, "[warn] [federation] " +
                      std::string(errors::result_codes::kFederationRegisterFailed) + ": " +
                      error.what());
  }
}

std::string ResolveOwnGateBaseUrl(const InstallationOptions& options,
                                  const RegistrationServices& services) {
  return "http://" + OwnHost(services) + ":" + std::to_string(options.AppPort);
}

std::string ResolveOwnPortalUrl(const InstallationOptions& options,
                                const deploy::FrameworkDeployOptions& deploy) {
  // Zero or a negative port means unset and becomes 80.
  const std::int32_t httpPort = deploy.WebPortalHttpPort > 0 ? deploy.WebPortalHttpPort : 80;
  const std::string host = PortalHost(options, deploy);
  // The localhost form keeps its port even when it is 80, and it stays http even if a certificate
  // is requested.
  if (host.empty()) return "http://localhost:" + std::to_string(httpPort);
  if (!PortalAsksForHttps(deploy)) {
    return "http://" + host + (httpPort == 80 ? "" : ":" + std::to_string(httpPort));
  }
  // The scheme's default port is left out, here as in the http branch: 443 gives the bare host,
  // while 8443 gives the host followed by ":8443".
  const std::int32_t httpsPort = deploy.WebPortalHttpsPort.value_or(443);
  return "https://" + host + (httpsPort == 443 ? "" : ":" + std::to_string(httpsPort));
}

// Unknown words are not refused: " TEST " becomes "Test", but "staging" becomes "Production".
std::string NormalizeInstanceType(std::optional<std::string_view> text) {
  const std::string_view type = common::text::TrimWhiteSpace(text.value_or(""));
  if (common::text::EqualsIgnoreCase(type, "development")) return "Development";
  if (common::text::EqualsIgnoreCase(type, "test")) return "Test";
  return "Production";
}

std::vector<FederationServiceInfo> BuildFederationServices(
    const InstallationOptions& options, const deploy::FrameworkDeployOptions& deploy,
    const RegistrationServices& services) {
  const std::string host = OwnHost(services);
  const std::string root = InstallRoot(options);
  return {
      Service(deploy.ResolveApplicationServiceName(),
              "Morvantel Application Service (" + options.InstanceName.Text() + ")",
              options.AppPort, host, ServicePath(root, "Application Service"), "Application"),
      Service(deploy.ResolveWorkflowServiceName(),
              "Morvantel Workflow Service (" + options.InstanceName.Text() + ")",
              options.WorkflowPort, host, ServicePath(root, "Workflow Service"), "Workflow"),
  };
}

void TryPersistFederationNodeId(const framework::FrameworkInstallResult* framework_result,
                                std::string_view node_id, logging::ProgressSink* log) {
  try {
    // These early returns are silent because there is nothing to write or nowhere to write it; a
    // warning is kept for a file that exists but cannot take the id.
    if (IsBlank(node_id) || framework_result == nullptr) return;
    const auto directory =
        framework_result->Directories.find(framework::FrameworkCategoryKind::ApplicationService);
    if (directory == framework_result->Directories.end() || IsBlank(directory->second)) return;
    const fs::path file = common::fs::PathFromUtf8(directory->second) / kAppServiceSettingsFileName;
    if (!fs::exists(file)) return;

    std::string text = ReadText(file);
    // The match is on exact text, including the one space after the colon. A file whose slot is
    // already filled also ends here, so an id written earlier is not overwritten.
    if (text.find(kEmptyNodeIdSlot) == std::string::npos) {
      ReportTo(log,
               "[warn] [federation] the Application.Service config carries no empty NodeId slot — "
               "the heartbeat will identify this node by fingerprint instead.");
      return;
    }
    // Escaped in full, as the generator escapes every string of the file: quotes, reverse
    // solidi and control characters alike, so whatever MAIN sent cannot end the string
    // early or break the file.
    const std::string filled = std::string(kNodeIdMember) + "\"" +
                               provisioning::InstanceConfigGenerator::JsonEscape(node_id) + "\"";
    // Each search resumes behind the text just inserted, so that text is not scanned again. The
    // slot is 12 characters long; with the id abc the filled member has 15, so a slot found at 100
    // is followed by a search from 115.
    for (std::size_t at = text.find(kEmptyNodeIdSlot); at != std::string::npos;
         at = text.find(kEmptyNodeIdSlot, at + filled.size())) {
      text.replace(at, kEmptyNodeIdSlot.size(), filled);
    }
    // The file holds the hosts' tokens: it stays owner-only, and is never left torn.
    common::fs::WriteFileAtomically(file, text, common::fs::FilePermissions::OwnerOnly);
    ReportTo(log, "[federation] NodeId written to " + file.string());
  } catch (const std::exception& error) {
    ReportTo(log, "[warn] [federation] could not persist the NodeId (" + std::string(error.what()) +
                      "); the heartbeat will identify this node by fingerprint.");
  }
}

}  // namespace morvantel::core::orchestration
