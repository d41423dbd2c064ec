/*
 * Detects when an install would change host folders that other instances' services run from, and
 * words the refusal. JudgeSharedHostFolders is the early check: it finds the shared folders,
 * unpacks the payload's host categories into a temporary folder, compares the two and returns a
 * refusal if any would change. RefuseSharedHostFolderChange supplies the late check, a callback
 * that throws for one folder at the time of a swap. Both use the same result code and the same
 * message builder, which differs only in what it says was left untouched. Failures inside the
 * early check give no refusal and leave the decision to later steps.
 */
#include "core/orchestration/shared_host_folders.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string_view>

#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/result_codes.h"
#include "core/framework/install_swap.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/payload_host_categories.h"
#include "core/orchestration/host_folder_stop.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
using framework::FrameworkCategoryKind;
using framework::InstanceFrameworkPaths;

// The order here is the order in which shared folders are found and then listed in the message.
constexpr FrameworkCategoryKind kSharedHostFolderKinds[] = {
    FrameworkCategoryKind::ApplicationService, FrameworkCategoryKind::WorkflowService,
    FrameworkCategoryKind::Web};

InstanceFrameworkPaths FrameworkPathsOf(const InstallationOptions& options) {
  return InstanceFrameworkPaths::For(common::fs::PathFromUtf8(options.InstallDir),
                                     options.InstanceName);
}

// "Alpha" of "Morvantel.Alpha.ApplicationService": the instance a service of this product
// is named after.
std::string InstanceOfHost(std::string_view service) {
  // Takes what lies between the first and the last dot, so an instance name may itself contain
  // dots: "Morvantel.Alpha.Beta.Web" gives "Alpha.Beta". A name with fewer than two dots has no
  // middle part and is returned whole.
  const std::size_t first = service.find('.');
  const std::size_t last = service.rfind('.');
  if (first == std::string_view::npos || last <= first) return std::string(service);
  return std::string(service.substr(first + 1, last - first - 1));
}

// The instances the hosts belong to, each once, in the order they are first named.
std::vector<std::string> InstancesOf(const std::vector<SharedHostFolder>& folders) {
  std::vector<std::string> instances;
  for (const SharedHostFolder& folder : folders) {
    for (const std::string& host : folder.Hosts) {
      // Escaped before it is compared and stored, because service names come from the machine and
      // end up in text shown to the operator.
      std::string instance = common::text::EscapeControlCharacters(InstanceOfHost(host));
      // Names that differ only in case are one instance, and the spelling met first is kept. This
      // count later chooses between "instance" and "instances" in the message.
      if (std::none_of(instances.begin(), instances.end(), [&](const std::string& known) {
            return common::text::EqualsIgnoreCaseInvariant(known, instance);
          })) {
        instances.push_back(std::move(instance));
      }
    }
  }
  return instances;
}

// "Alpha", "Alpha and Gamma", "Alpha, Gamma and Delta".
std::string Enumerated(const std::vector<std::string>& names) {
  // Handles none and one first, since the range below needs a last element to leave out.
  if (names.size() <= 1) return names.empty() ? std::string() : names.front();
  const std::vector<std::string> leading(names.begin(), names.end() - 1);
  return common::text::Join(leading, ", ") + " and " + names.back();
}

std::string DescribeFolders(const InstallPlatform& platform,
                            const std::vector<SharedHostFolder>& folders) {
  std::vector<std::string> described;
  for (const SharedHostFolder& folder : folders) {
    std::vector<std::string> hosts;
    for (const std::string& host : folder.Hosts) {
      hosts.push_back(common::text::EscapeControlCharacters(host));
    }
    described.push_back(platform.machine.ToWindowsPath(folder.Folder) + " (" +
                        common::text::Join(hosts, ", ") + ")");
  }
  return common::text::Join(described, "; ");
}

// Which host folder of the installation folder the path is.
FrameworkCategoryKind KindOfHostFolder(const InstanceFrameworkPaths& paths,
                                       const fs::path& folder) {
  for (FrameworkCategoryKind kind : kSharedHostFolderKinds) {
    // Compared as folders and not as text, so that another spelling of the same path can still
    // match.
    if (common::fs::SameFolder(paths.CategoryDirectory(kind), folder)) return kind;
  }
  // Reached when no kind matches. The message is built from the folder and its hosts and does not
  // read the kind, so this value does not show in the text.
  return FrameworkCategoryKind::ApplicationService;
}

// Whether the swap of the shared folder would leave it as it is, built from the payload's
// host category.
bool StaysAsItIs(const SharedHostFolder& shared, const fs::path& payload_dir,
                 const InstanceFrameworkPaths& paths, std::int64_t now) {
  // A value means that the folder already matches what the swap would place there; the placements
  // themselves are not needed, only whether they exist.
  return framework::InstallLayoutRouter::PlacementsIfUnchanged(
             payload_dir, shared.Folder, paths.InstallRoot,
             framework::FrameworkCategoryName(shared.Kind),
             /*release=*/"", InstanceFrameworkPaths::HostExecutableName(shared.Kind), now)
      .has_value();
}

// The shared folders the payload would change; nothing when the payload cannot be unpacked,
// which the install refuses in its own words.
std::vector<SharedHostFolder> FoldersThePayloadChanges(const InstallPlatform& platform,
                                                       const InstallationOptions& options,
                                                       const std::vector<SharedHostFolder>& shared,
                                                       const fs::path& payload,
                                                       const fs::path& unpack_folder) {
  std::vector<SharedHostFolder> changing;
  try {
    const std::map<FrameworkCategoryKind, fs::path> sources =
        framework::UnpackPayloadHostCategories(payload, unpack_folder);
    const InstanceFrameworkPaths paths = FrameworkPathsOf(options);
    // Read once, so that every folder is judged against the same moment.
    const std::int64_t now = platform.clock.UtcNowTicks();
    for (const SharedHostFolder& folder : shared) {
      const auto source = sources.find(folder.Kind);
      // A payload without the category is refused by the install before any swap.
      if (source == sources.end()) continue;
      if (!StaysAsItIs(folder, source->second, paths, now)) changing.push_back(folder);
    }
  } catch (const std::exception&) {
    // Folders collected before the failure are dropped as well, so the caller sees either a
    // complete answer or none.
    changing.clear();
  }
  return changing;
}

}  // namespace

std::vector<SharedHostFolder> HostFoldersOtherInstancesRunFrom(const InstallPlatform& platform,
                                                               const InstallationOptions& options) {
  // The lookup is made once and then asked about each folder.
  const auto running_from = OtherInstancesRunningFrom(platform, options);
  const InstanceFrameworkPaths paths = FrameworkPathsOf(options);
  std::vector<SharedHostFolder> shared;
  for (FrameworkCategoryKind kind : kSharedHostFolderKinds) {
    const fs::path folder = paths.CategoryDirectory(kind);
    std::vector<std::string> hosts = running_from(folder);
    // A folder that no other instance runs from is left out, so each entry returned has at least
    // one host.
    if (!hosts.empty()) shared.push_back({kind, folder, std::move(hosts)});
  }
  return shared;
}

std::optional<errors::Refusal> JudgeSharedHostFolders(const InstallPlatform& platform,
                                                      const InstallationOptions& options,
                                                      const fs::path& payload,
                                                      const HostCategoryUnpacking& unpacking) {
  // The check applies only to an offline install without a template folder; in other cases it
  // gives no verdict.
  if (!options.Offline || !common::text::IsBlank(options.TemplateDir.value_or(""))) {
    return std::nullopt;
  }
  std::vector<SharedHostFolder> shared;
  try {
    shared = HostFoldersOtherInstancesRunFrom(platform, options);
  } catch (const std::exception&) {
    // Told by the swap, which fails before it moves anything.
    return std::nullopt;
  }
  // Returning here avoids unpacking the payload when no folder is shared.
  if (shared.empty()) return std::nullopt;
  const std::vector<SharedHostFolder> changing =
      FoldersThePayloadChanges(platform, options, shared, payload, unpacking.folder);
  // The unpacked copy is removed whatever the comparison found, including after a failed unpacking
  // that left part of it behind. The changing list refers to the installed folders and not to this
  // copy, so the message below can still be built.
  try {
    if (common::fs::Files().Exists(unpacking.folder)) {
      common::fs::Files().RemoveTree(unpacking.folder);
      // Called only after the tree is gone, as the parents cannot be empty before that.
      if (unpacking.remove_emptied_parents) unpacking.remove_emptied_parents();
    }
  } catch (const std::exception&) {
    // The next run's clean-up of its temporary folder takes it.
  }
  if (changing.empty()) return std::nullopt;
  return errors::Refusal::Of(errors::result_codes::kHostFoldersShared,
                             SharedHostFoldersMessage(platform, FrameworkPathsOf(options), changing,
                                                      /*nothing_changed=*/true));
}

std::string SharedHostFoldersMessage(const InstallPlatform& platform,
                                     const InstanceFrameworkPaths& paths,
                                     const std::vector<SharedHostFolder>& changing,
                                     bool nothing_changed) {
  const std::vector<std::string> instances = InstancesOf(changing);
  // Two counts steer the grammar separately: the number of instances and, further down, the number
  // of folders. One instance with two changed folders reads "instance Alpha" but "do not hold".
  const bool one_instance = instances.size() == 1;
  const std::string them = Enumerated(instances);
  // The installing instance's name is escaped like the hosts' names, as it is repeated several
  // times in the text.
  const std::string name = common::text::EscapeControlCharacters(paths.InstanceName.Text());
  const std::string dir = platform.machine.ToWindowsPath(paths.InstallRoot);
  return "Install directory " + dir + " is shared with the " +
         (one_instance ? "instance " : "instances ") + them +
         ", whose hosts run from host folders this install would change: " +
         DescribeFolders(platform, changing) + (changing.size() == 1 ? " does" : " do") +
         " not hold this install's files. A host reads the appsettings.json beside its "
         "program, which this install writes for '" +
         name + "': stopped for the swap and started again from the new folder, the hosts of " +
         them + " would run on the ports of '" + name + "'. " +
         (nothing_changed ? "Nothing was changed"
                          : "No host of " + them + " was stopped and no file of theirs changed") +
         ": install '" + name + "' from the build those folders hold (the payload " + them +
         (one_instance ? " was" : " were") +
         " installed from), or into an installation folder of its own with --install-dir (an "
         "instance installed here is uninstalled from " +
         dir + " first).";
}

std::function<void(const fs::path& host_dir, const std::vector<std::string>& hosts)>
RefuseSharedHostFolderChange(const InstallPlatform& platform, const InstallationOptions& options) {
  // The paths are copied into the callback, so the options may go away before it is called; the
  // platform is held by reference and must outlive it.
  return [&platform, paths = FrameworkPathsOf(options)](const fs::path& host_dir,
                                                        const std::vector<std::string>& hosts) {
    // The callback does no comparing of its own: each call throws, so it is to be called only for
    // a folder whose content would change, and before its hosts are stopped, or the message would
    // be untrue.
    const SharedHostFolder folder{KindOfHostFolder(paths, host_dir), host_dir, hosts};
    throw errors::InstanceOwnershipRefusal(
        errors::result_codes::kHostFoldersShared,
        SharedHostFoldersMessage(platform, paths, {folder}, /*nothing_changed=*/false));
  };
}

}  // namespace morvantel::core::orchestration
