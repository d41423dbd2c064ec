#pragma once

#include <string>
#include <vector>

#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// The remote IPv4 addresses of the machine: those of interfaces that are up and not
// loopback, without 127.x, link-local 169.254.x and repeats, in the system's order.
std::vector<std::string> RemoteAccessAddresses(
    const std::vector<platform::NetworkInterface>& interfaces);

// The block that tells the operator how to reach the instance: the management console's
// local and remote addresses, the firewall hint, what each port listens on (as the
// deployment configured the Application Service to bind: loopback only, with no remote
// address, or all interfaces or one address, with the remote addresses) and the install
// directory. Where the Application Service binds is the run's deploy settings' bind host.
// A run that skipped its services has no console to reach: the summary says so in place of
// the addresses and the port lines.
std::string BuildAccessSummary(const InstallationOptions& options,
                               const deploy::FrameworkDeployOptions& deploy,
                               const std::vector<std::string>& remote_addresses);

// Sends the summary as one message; nothing without a sink, and nothing at all when
// anything goes wrong.
void EmitAccessSummary(const InstallationOptions& options,
                       const deploy::FrameworkDeployOptions& deploy, logging::ProgressSink* log,
                       const InstallPlatform& platform);

}  // namespace morvantel::core::orchestration
