#pragma once

#include <string>
#include <string_view>

#include "core/input/port_planner.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// The maker's public application store, which a development install swaps for the
// local development store.
inline constexpr std::string_view kPublicStoreBaseUrl = "https://store.morvantel.com";
inline constexpr std::string_view kLocalDevelopmentStoreBaseUrl = "http://localhost:5055";
inline constexpr std::string_view kDevMode = "dev";

// The port labels of the install's checks.
inline constexpr std::string_view kAppPortLabel = "app";
inline constexpr std::string_view kWorkflowPortLabel = "workflow";
inline constexpr std::string_view kManagementPortLabel = "management";

// Completes the request once its inputs are resolved and an existing install was dealt with,
// before the run starts, so that every step reads one settled request: the web server the
// hosts are configured for ("none" or "nginx"; anything else gives the platform default), in
// the options and the deploy options, and, for a development install that points at the
// maker's public store (exactly that address), the local development store. Reports nothing
// and never fails; a second call changes nothing.
void CompleteInstallRequest(InstallationOptions& options);

// The three instance ports must be pairwise different (SETUP-E005 otherwise).
void EnsureDistinctPorts(const InstallationOptions& options);

// A busy port is accepted only when it belongs to this installation (its
// listener runs from under the install directory, or a reinstall was asked and a manifest
// there records it); a port held by anything else stops the install (SETUP-E005).
void EnsurePortIsFree(int port, std::string_view label, const InstallationOptions& options,
                      logging::ProgressSink* progress, input::PortPlanner& planner);

// The run mode as every step compares it: trimmed and lower-cased, "prod" when blank.
std::string NormalizedMode(std::string_view mode);
bool IsDevMode(const InstallationOptions& options);

// "Install mode: " and the normalised mode; its defaults are the request's already.
void ReportInstallMode(const InstallationOptions& options, logging::ProgressSink* progress);

}  // namespace morvantel::core::orchestration
