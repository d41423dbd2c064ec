#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/framework_install_options.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/orchestration/registration_services.h"
#include "core/serialization/federation_records.h"

namespace morvantel::core::orchestration {

// Announces a secondary instance to its main instance: sends this node's description to
// MAIN's gate and records the outcome in the state (not applicable on a main instance,
// skipped with --skip-federation-register or without a main URL, pending once MAIN
// accepted the node, with the node id, failed otherwise, with the reason). The node id MAIN
// assigned goes into the Application Service's configuration. The services are named as the
// run's deploy settings name them. Never throws: a failed registration never fails the
// install.
void RegisterWithMainAsync(const InstallationOptions& options,
                           const deploy::FrameworkDeployOptions& deploy,
                           InstallFederationState& state,
                           const framework::FrameworkInstallResult* framework_result,
                           logging::ProgressSink* log, std::stop_token cancellation,
                           const RegistrationServices& services);

// "http://" + host + ":" + AppPort, where host is the outbound IPv4 address, or the
// computer's name when there is none: where MAIN calls this node back.
std::string ResolveOwnGateBaseUrl(const InstallationOptions& options,
                                  const RegistrationServices& services);

// The public address of this instance's web portal: the domain (or the deploy options'
// web portal host name) reduced to its host, over https when the deploy options ask for a
// certificate, else http; "http://localhost:" + HTTP port without a host.
std::string ResolveOwnPortalUrl(const InstallationOptions& options,
                                const deploy::FrameworkDeployOptions& deploy);

// "Development" or "Test" for those words (trimmed, ASCII letter case ignored); otherwise,
// and for no text, "Production".
std::string NormalizeInstanceType(std::optional<std::string_view> text);

// The Application Service and the Workflow Service as MAIN lists them, in that order, named
// as the deploy options name them.
std::vector<serialization::FederationServiceInfo> BuildFederationServices(
    const InstallationOptions& options, const deploy::FrameworkDeployOptions& deploy,
    const RegistrationServices& services);

// Puts the node id into the empty "NodeId" slot of the Application Service's
// "appsettings.json" (in the framework result's ApplicationService directory), as a JSON
// string escaped in full so that no id can break the file. Does nothing without an id, a
// result, that directory or the file; a file without the slot, and any failure, give a
// "[warn] " line and leave the file as it was. Never throws.
void TryPersistFederationNodeId(const framework::FrameworkInstallResult* framework_result,
                                std::string_view node_id, logging::ProgressSink* log);

}  // namespace morvantel::core::orchestration
