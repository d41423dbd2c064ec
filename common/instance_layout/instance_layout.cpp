/*
 * Maps an installation folder and an instance's name to paths, service names and IIS names, and
 * recognises such paths and names when they are found on the machine. The path getters only join
 * components; they neither make a folder nor check that one exists. The base class covers what the
 * instances of a folder share, and the derived one adds what depends on the name. The static
 * functions work in the other direction and answer nothing or false for a form they do not know.
 * The objects hold just the folder and the name, and each call composes its result afresh.
 */
#include "common/instance_layout/instance_layout.h"
#include "common/fs/path_text.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/fs/path_safety.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"

namespace morvantel::common::instance_layout {

namespace fs = std::filesystem;
using namespace layout_names;

InstallFolderLayout::InstallFolderLayout(fs::path install_dir)
    : install_dir_(std::move(install_dir)) {}

// The parameter's type is qualified because, inside this class, plain InstanceName finds the
// member function of that name and not the type.
InstanceLayout::InstanceLayout(fs::path install_dir, instance_layout::InstanceName instance_name)
    : InstallFolderLayout(std::move(install_dir)), instance_name_(std::move(instance_name)) {}

fs::path InstallFolderLayout::SetupDir() const {
  return install_dir_ / kSetupFolder;
}

fs::path InstallFolderLayout::RegisterQueuePath() const {
  return SetupDir() / kRegisterQueueFileName;
}

fs::path InstallFolderLayout::InstallLogsDir() const {
  return install_dir_ / kLogsFolder;
}

fs::path InstallFolderLayout::InstallCacheDir() const {
  return install_dir_ / kCacheFolder;
}

fs::path InstallFolderLayout::InstancesDir() const {
  return install_dir_ / kAppsFolder / kInstanceFolder;
}

fs::path InstallFolderLayout::ApplicationServiceDir() const {
  return install_dir_ / kServicesFolder / kApplicationServiceFolder;
}

fs::path InstallFolderLayout::WorkflowServiceDir() const {
  return install_dir_ / kServicesFolder / kWorkflowServiceFolder;
}

fs::path InstallFolderLayout::WebDir() const {
  return install_dir_ / kWebFolder;
}

fs::path InstallFolderLayout::UpdateServiceDir() const {
  return install_dir_ / kServicesFolder / kUpdateServiceFolder;
}

std::vector<fs::path> InstallFolderLayout::HostDirs() const {
  return {ApplicationServiceDir(), WorkflowServiceDir(), WebDir(), UpdateServiceDir()};
}

// Finds the owner from the executable's path alone and then compares folders, so a host folder of
// a neighbouring installation gives an owner but not this one.
bool InstallFolderLayout::HoldsHostExecutable(const fs::path& executable) const {
  const std::optional<fs::path> owner = InstallFolderOfHostExecutable(executable);
  return owner && common::fs::SameFolder(*owner, install_dir_);
}

std::optional<fs::path> InstallFolderLayout::InstallFolderOfHostExecutable(
    const fs::path& executable) {
  if (executable.empty()) return std::nullopt;
  fs::path host;
  try {
    host = common::fs::NormalizeRoot(executable).parent_path();
  } catch (const std::exception&) {
    // A path that cannot be normalised counts as one in no host folder; HoldsHostExecutable then
    // answers false.
    return std::nullopt;
  }
  // An executable directly in a drive's root, "C:\x.exe", has "C:\" as its folder, which has no
  // name to compare.
  if (!host.has_relative_path()) return std::nullopt;
  // The folder names as Windows compares them: "C:\A\services\update service" is the
  // host folder "C:\A\Services\Update Service".
  const auto named = [](const fs::path& folder, std::string_view name) {
    return common::fs::IsComponentNamed(common::fs::PathUtf8(folder.filename()), name);
  };
  // "Web" lies directly in the installation folder, so one step up is enough: "C:\A\Web\x.exe"
  // gives "C:\A". The other hosts have "Services" between and need two.
  if (named(host, kWebFolder)) return host.parent_path();
  const fs::path services = host.parent_path();
  const bool host_folder = named(host, kApplicationServiceFolder) ||
                           named(host, kWorkflowServiceFolder) || named(host, kUpdateServiceFolder);
  // The host's name alone is not enough: "C:\A\Update Service\x.exe" is refused because its parent
  // is "A", and "C:\Update Service\x.exe" because its parent is the bare root.
  // "C:\A\Services\Update Service\x.exe" passes and gives "C:\A" below.
  if (!host_folder || !services.has_relative_path() || !named(services, kServicesFolder)) {
    return std::nullopt;
  }
  return services.parent_path();
}

std::optional<fs::path> InstallFolderLayout::InstallFolderOfWebFolder(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  fs::path normal;
  try {
    normal = common::fs::NormalizeRoot(folder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A drive's root has no folder name and so cannot be a "Web" folder; "C:\Web" can, and gives
  // "C:\".
  if (!normal.has_relative_path()) return std::nullopt;
  // As Windows names the folder: "Web." and "web " are "Web" too.
  if (!common::fs::SameFolder(normal, normal.parent_path() / kWebFolder)) return std::nullopt;
  return normal.parent_path();
}

fs::path InstallFolderLayout::UninstallScriptPath() const {
  return ApplicationServiceDir() / kScriptsFolder / kUninstallScriptName;
}

fs::path InstallFolderLayout::RootFingerprintPath() const {
  return InstallCacheDir() / kFingerprintFileName;
}

// Differs from RootFingerprintPath in the "Cache" folder used: this one lies in the instance's own
// folder, that one in the installation folder and is shared by its instances.
fs::path InstanceLayout::FingerprintPath() const {
  return InstanceSubfolder(kCacheFolder) / kFingerprintFileName;
}

fs::path InstanceLayout::ManifestPath() const {
  // The name may hold letters beyond ASCII, so the file name is joined as UTF-8 text and converted
  // once; a path made straight from a narrow string would be read in the system's code page on
  // Windows. "Default" gives "Setup/instance-Default.json".
  return SetupDir() /
         common::fs::PathFromUtf8(std::string(kManifestPrefix) + instance_name_.Text() +
                                  std::string(kManifestSuffix));
}

fs::path InstanceLayout::InstanceDir() const {
  return InstancesDir() / common::fs::PathFromUtf8(instance_name_.Text());
}

fs::path InstanceLayout::InstanceSubfolder(std::string_view folder) const {
  return InstanceDir() / common::fs::PathFromUtf8(folder);
}

// A parsed name is already sanitized and within the length limit, so the composing rule carries it
// whole, with no cut and no fingerprint added.
std::string InstanceLayout::ServiceName(std::string_view role) const {
  return ComposeInstanceScopedName(instance_name_.Text(), role);
}

bool InstanceLayout::IsInstanceServiceName(std::string_view name) {
  constexpr std::string_view kPrefix = "Morvantel.";
  if (!common::text::StartsWithIgnoreCase(name, kPrefix)) return false;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t dot = rest.find('.');
  // The first dot ends the segment, which works because a composed segment holds only letters,
  // digits and "-". "Morvantel..X" has an empty segment and "Morvantel.X" has no role; both are
  // refused.
  if (dot == 0 || dot == std::string_view::npos) return false;
  const std::string_view role = rest.substr(dot + 1);
  return std::any_of(kServiceRoles.begin(), kServiceRoles.end(), [role](std::string_view known) {
    return common::text::EqualsIgnoreCase(role, known);
  });
}

std::vector<std::string> InstanceLayout::ServiceNames() const {
  std::vector<std::string> names;
  names.reserve(kServiceRoles.size());
  for (std::string_view role : kServiceRoles) names.push_back(ServiceName(role));
  return names;
}

// The site takes the same name as the instance's web portal service, which ServiceNames also
// lists; the pool below has a role of its own that kServiceRoles does not name.
std::string InstanceLayout::IisSiteName() const {
  return ServiceName(service_roles::kWebPortal);
}

std::string InstanceLayout::IisAppPoolName() const {
  return ServiceName(service_roles::kWebPortalPool);
}

// The registration queue, the root fingerprint and the three host configurations depend on the
// folder only, so the lists of two instances in one folder overlap in them. A new file written
// through a temporary one must be added here, or its leftovers are not covered by this list.
std::vector<fs::path> InstanceLayout::AtomicallyWrittenFiles() const {
  const fs::path version = InstanceSubfolder(kVersionFolder);
  return {
      ManifestPath(),
      RegisterQueuePath(),
      RootFingerprintPath(),
      ApplicationServiceDir() / kHostConfigFileName,
      WorkflowServiceDir() / kHostConfigFileName,
      WebDir() / kHostConfigFileName,
      FingerprintPath(),
      InstanceSubfolder(kCacheFolder) / kAccountBindingFileName,
      version / kInstanceRecordFileName,
      version / kActiveFrameworkFileName,
      version / kVersionMarkerFileName,
      version / kCurrentFolder / kPoolLedgerFileName,
      InstanceSubfolder(kSettingsFolder) / kProvidersFileName,
      InstanceSubfolder(kSitesFolder) / kDefaultSiteName / kSiteSettingsFileName,
  };
}

std::string InstanceLayout::SiteRegistryEntryFileName(std::string_view id) {
  return std::string(id) + std::string(kSiteRegistryEntrySuffix);
}

bool InstanceLayout::IsSiteRegistryEntryFileName(std::string_view file_name) {
  if (!file_name.ends_with(kSiteRegistryEntrySuffix)) return false;
  const std::string_view id =
      file_name.substr(0, file_name.size() - kSiteRegistryEntrySuffix.size());
  const std::optional<random::Guid> guid = random::Guid::Parse(id);
  // The round trip accepts only the exact form ToString writes: an id with upper-case letters is
  // refused even if it parses, so each id has one file name.
  return guid && guid->ToString() == id;
}

bool InstallFolderLayout::IsManifestFileName(std::string_view file_name) {
  // The shortest name accepted is the 14 characters of "instance-.json", 9 for the prefix and 5
  // for the suffix, with nothing between them.
  return file_name.size() >= kManifestPrefix.size() + kManifestSuffix.size() &&
         text::StartsWithIgnoreCase(file_name, kManifestPrefix) &&
         text::EndsWithIgnoreCase(file_name, kManifestSuffix);
}

}  // namespace morvantel::common::instance_layout
