#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// The services a host-directory swap stops are the instance's own by the ownership rule
// (platform::InstanceServices: registered to a host folder of this installation folder)
// whose registered program lies in the host folder: Windows moves no folder a program runs
// from. Another program's service of the names, and the instance's services registered
// elsewhere, are left alone. A service that is not running stays as it is. The running
// services of the installation folder's other instances (they share its host folders) are
// never stopped: a folder one of them runs from is not moved.

// What the swaps call before they build a host folder from a backup
// (framework::HostSwapSeams::stop_hosts_of), so that no host a killed run left running
// from the backup holds it. A stop that fails is a "[warn] " line, and the swap goes on.
std::function<void(const std::filesystem::path& host_dir, logging::ProgressSink* log)>
StopInstanceHostsOfFolder(const InstallPlatform& platform, const InstallationOptions& options);

// What the swaps call right before they move a live host folder aside
// (framework::HostSwapSeams::stop_hosts_before_move), so that no host runs on from the
// backup. Returns the services stopped; a stop that fails throws, naming the service, and
// the folder stays where it is. Throws before it stops anything when the machine's services
// cannot be read, saying so (which other instances run from the folder cannot be told), and
// when a host of another instance runs from the folder, naming it: stopped, it would start
// again from the new folder with this instance's configuration.
std::function<std::vector<std::string>(const std::filesystem::path& host_dir,
                                       logging::ProgressSink* log)>
StopInstanceHostsBeforeMove(const InstallPlatform& platform, const InstallationOptions& options);

// The running services of this product's other instances whose registered program lies in
// the host folder (framework::HostSwapSeams::other_instances_running_from). Throws when the
// machine's services cannot be read, saying so.
std::function<std::vector<std::string>(const std::filesystem::path& host_dir)>
OtherInstancesRunningFrom(const InstallPlatform& platform, const InstallationOptions& options);

// What the swaps call once the new folder is in place
// (framework::HostSwapSeams::start_hosts_after_move): starts the instance's stopped services
// when the run registers no services (otherwise its registration starts them), each reported
// as StartInstanceHostsAgain reports it.
std::function<void(const std::vector<std::string>& services, logging::ProgressSink* log)>
StartHostsAfterMove(const InstallPlatform& platform, const InstallationOptions& options);

// What a failed swap or install calls once the live folder is back
// (framework::HostSwapSeams::start_hosts), and a run that registers no services once the
// new folder is in place (framework::HostSwapSeams::start_hosts_after_move): starts the
// services again, each reported as "Starting <service> again: <why>". A start that fails
// is a "[warn] " line.
std::function<void(const std::vector<std::string>& services, logging::ProgressSink* log)>
StartInstanceHostsAgain(const InstallPlatform& platform, std::string why);

// The texts of why.
inline constexpr std::string_view kFolderAsBefore = "its folder is as it was before this run";
inline constexpr std::string_view kFromTheNewFolder =
    "from its new folder, as no registration of this run starts it";

}  // namespace morvantel::core::orchestration
