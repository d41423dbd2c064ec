#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/framework/framework_category_kind.h"
#include "core/framework/instance_framework_paths.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_dir_findings.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// The instances of one installation folder share its host folders ("Services\Application
// Service", "Services\Workflow Service", "Web"), and a host reads the appsettings.json beside
// its program, which every install writes for its own instance. A host folder that other
// instances' hosts run from therefore never changes under them: one that already holds the
// install's files stays as it is (framework::InstallLayoutRouter::PlacementsIfUnchanged),
// and an install that would change it is refused ("HOST_FOLDERS_SHARED"): stopped for the
// swap, those hosts would start again from the new folder with this instance's
// configuration and ports. The offline road is judged before the run writes anything; an
// online release is not on the machine before the run downloads it, so its swap refuses
// when it meets such a folder, before it stops or moves anything, and the run takes back
// what it made.

// A host folder of the installation folder and the running hosts of its other instances
// whose programs lie in it.
struct SharedHostFolder {
  framework::FrameworkCategoryKind Kind;
  std::filesystem::path Folder;
  std::vector<std::string> Hosts;  // service names, as the service manager spells them
};

// The host folders other instances' hosts run from (HostSwapSeams::other_instances_running_from
// of each), in category order; none without such a host. Throws, saying so, when the
// machine's services cannot be read.
std::vector<SharedHostFolder> HostFoldersOtherInstancesRunFrom(const InstallPlatform& platform,
                                                               const InstallationOptions& options);

// Judges an offline install before it writes anything: nothing when no other instance's
// host runs from a host folder, or when each such folder already holds what the install's
// swap would build there from the payload; otherwise the HOST_FOLDERS_SHARED refusal,
// naming the instances, their hosts and the folders, and what to do. The payload's host
// categories are unpacked for the comparison into `unpacking.folder` (a folder of the run's
// own below the temporary folder, where the install unpacks its payload), which is removed
// again; only when such a host runs. Nothing, leaving the question to the swap, for an
// online or template install, a payload that cannot be unpacked, or services that cannot be
// read.
struct HostCategoryUnpacking {
  std::filesystem::path folder;
  // Removes the folders above it that the unpacking made and left empty; called once the
  // folder is removed, only when it was made.
  std::function<void()> remove_emptied_parents = {};
};
std::optional<errors::Refusal> JudgeSharedHostFolders(const InstallPlatform& platform,
                                                      const InstallationOptions& options,
                                                      const std::filesystem::path& payload,
                                                      const HostCategoryUnpacking& unpacking);

// The message of the refusal: the folders that would change, the hosts that run from them,
// and the ways out. `nothing_changed`: said before the run's first write; otherwise it says
// that nothing of the other instances was stopped or changed.
std::string SharedHostFoldersMessage(const InstallPlatform& platform,
                                     const framework::InstanceFrameworkPaths& paths,
                                     const std::vector<SharedHostFolder>& changing,
                                     bool nothing_changed);

// What a swap calls when a host folder must change while other instances' hosts run from
// it (framework::HostSwapSeams::refuse_change_under_other_instances): throws
// core::errors::InstanceOwnershipRefusal with HOST_FOLDERS_SHARED and SharedHostFoldersMessage.
std::function<void(const std::filesystem::path& host_dir, const std::vector<std::string>& hosts)>
RefuseSharedHostFolderChange(const InstallPlatform& platform, const InstallationOptions& options);

}  // namespace morvantel::core::orchestration
