#pragma once

#include <filesystem>
#include <functional>

#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// What the host-directory swaps call before they build a host folder from a backup
// (framework::HostSwapSeams::stop_hosts_of): stops, through the service manager, each of
// the instance's own services whose registered program lies in that folder, so that no
// host a killed run left running from the backup holds it. Another instance's services,
// and the instance's services registered elsewhere, are left alone. A service that is not
// running stays as it is; a stop that fails is a "[warn] " line, and the swap goes on.
std::function<void(const std::filesystem::path& host_dir, logging::ProgressSink* log)>
StopInstanceHostsOfFolder(const InstallPlatform& platform, const InstallationOptions& options);

}  // namespace morvantel::core::orchestration
