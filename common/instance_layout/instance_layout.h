#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_name.h"

namespace morvantel::common::instance_layout {

// Folder and file names of an installation folder and of the instances in it.
namespace layout_names {
inline constexpr std::string_view kSetupFolder = "Setup";
inline constexpr std::string_view kLogsFolder = "Logs";
inline constexpr std::string_view kCacheFolder = "Cache";
inline constexpr std::string_view kServicesFolder = "Services";
inline constexpr std::string_view kWebFolder = "Web";
inline constexpr std::string_view kAppsFolder = "Apps";
inline constexpr std::string_view kInstanceFolder = "Instance";
inline constexpr std::string_view kApplicationServiceFolder = "Application Service";
inline constexpr std::string_view kWorkflowServiceFolder = "Workflow Service";
inline constexpr std::string_view kUpdateServiceFolder = "Update Service";
// The hosts' executables in their folders (the Application Service's is also the update
// supervisor's).
inline constexpr std::string_view kApplicationServiceExeName = "Morvantel.Application.Service.exe";
inline constexpr std::string_view kWorkflowServiceExeName = "Morvantel.Workflow.Service.exe";
inline constexpr std::string_view kScriptsFolder = "Scripts";
inline constexpr std::string_view kUninstallScriptName = "uninstall-instance.ps1";
inline constexpr std::string_view kRegisterQueueFileName = "register-queue.json";
inline constexpr std::string_view kFingerprintFileName = "instance.fingerprint";
inline constexpr std::string_view kManifestPrefix = "instance-";
inline constexpr std::string_view kManifestSuffix = ".json";
// The folders of an instance's own folder.
inline constexpr std::string_view kApplicationsFolder = "Applications";
inline constexpr std::string_view kDownloadsFolder = "Downloads";
inline constexpr std::string_view kSettingsFolder = "Settings";
inline constexpr std::string_view kSitesFolder = "Sites";
inline constexpr std::string_view kVersionFolder = "Version";
inline constexpr std::array<std::string_view, 7> kInstanceSubfolders = {
    kApplicationsFolder, kCacheFolder, kDownloadsFolder, kLogsFolder,
    kSettingsFolder,     kSitesFolder, kVersionFolder};
// The folders the install makes in "Web" for the portal's run-time data (its logs, its
// tokens, its request serializer), relative to "Web": the portal writes into them as it runs.
inline constexpr std::array<std::string_view, 6> kWebRunTimeFolders = {
    "App_Data/Logs",       "App_Data/Logs/Errors",     "App_Data/Logs/Performance",
    "App_Data/Logs/Gates", "App_Data/Security/Tokens", "App_Data/RequestSR"};
// The files the install writes there and in the host folders.
// Each host's configuration, in its host folder.
inline constexpr std::string_view kHostConfigFileName = "appsettings.json";
// In the instance's "Cache" folder, beside its copy of the fingerprint.
inline constexpr std::string_view kAccountBindingFileName = "account-binding.json";
// In the instance's "Version" folder: its version record and the two framework markers.
inline constexpr std::string_view kInstanceRecordFileName = "instance.json";
inline constexpr std::string_view kActiveFrameworkFileName = "active-framework.txt";
inline constexpr std::string_view kVersionMarkerFileName = "framework.version";
// "Version/Current", the active framework pool, and its ledger.
inline constexpr std::string_view kCurrentFolder = "Current";
inline constexpr std::string_view kPoolLedgerFileName = "pool-manifest.json";
// In the instance's "Settings" folder: the platform database provider.
inline constexpr std::string_view kProvidersFileName = "Providers.json";
// The instance's default site, "Sites/localhost", and each site's settings.
inline constexpr std::string_view kDefaultSiteName = "localhost";
inline constexpr std::string_view kSiteSettingsFileName = "settings.xml";
// The managed-site registry's entries beside the sites: "<id>.json".
inline constexpr std::string_view kSiteRegistryEntrySuffix = ".json";
}  // namespace layout_names

// The folders and files of an installation folder that its instances share.
class InstallFolderLayout {
 public:
  // install_dir: the installation folder, a native path of this machine.
  explicit InstallFolderLayout(std::filesystem::path install_dir);

  const std::filesystem::path& InstallDir() const { return install_dir_; }
  std::filesystem::path SetupDir() const;               // InstallDir/"Setup"
  std::filesystem::path RegisterQueuePath() const;      // Setup/"register-queue.json"
  std::filesystem::path InstallLogsDir() const;         // InstallDir/"Logs"
  std::filesystem::path InstallCacheDir() const;        // InstallDir/"Cache"
  std::filesystem::path InstancesDir() const;           // InstallDir/"Apps"/"Instance"
  std::filesystem::path ApplicationServiceDir() const;  // Services/"Application Service"
  std::filesystem::path WorkflowServiceDir() const;     // Services/"Workflow Service"
  std::filesystem::path WebDir() const;                 // InstallDir/"Web"
  std::filesystem::path UpdateServiceDir() const;       // Services/"Update Service"
  // The host folders in the order the manifest records them: Application Service,
  // Workflow Service, Web, Update Service.
  std::vector<std::filesystem::path> HostDirs() const;
  // Whether the file lies directly in one of the host folders, the folders the installation
  // folder's Windows services run their executables from: what makes a service this
  // folder's. A file anywhere else below the installation folder is not. Paths compare as
  // Windows compares them (common::fs::SameFolder): letter case does not count.
  bool HoldsHostExecutable(const std::filesystem::path& executable) const;
  // The installation folder whose host folder holds the file directly: the folder above
  // "Services\<host>" for one of the hosts' folder names, or above "Web", those names in
  // any letter case as Windows compares them; normalised. Nothing for a file in no folder
  // of that form.
  static std::optional<std::filesystem::path> InstallFolderOfHostExecutable(
      const std::filesystem::path& executable);
  // The installation folder whose "Web" folder the folder is (what an IIS site of the
  // instance serves): the folder above it when it is named "Web" as Windows compares paths
  // ("c:\a\web\" is C:\A's); normalised. Nothing for a folder of any other name.
  static std::optional<std::filesystem::path> InstallFolderOfWebFolder(
      const std::filesystem::path& folder);
  // The Application Service's "Scripts"/"uninstall-instance.ps1".
  std::filesystem::path UninstallScriptPath() const;
  // The installation folder's copy of the instance id: Cache/"instance.fingerprint".
  std::filesystem::path RootFingerprintPath() const;

  // Whether the file name is that of an install manifest ("instance-*.json", letter case
  // ignored as Windows matches it).
  static bool IsManifestFileName(std::string_view file_name);

 private:
  std::filesystem::path install_dir_;
};

// Everything one instance owns on the machine, derived once from the installation folder
// and the instance's name by the install's own name rule, so that every verb names the
// same folders, files and services for the same instance. No other code joins an instance
// name into a path or a service name.
class InstanceLayout : public InstallFolderLayout {
 public:
  // The roles whose Windows services an instance may own, in the order they are named and
  // looked for.
  static constexpr std::array<std::string_view, 4> kServiceRoles = {
      service_roles::kApplicationService, service_roles::kWorkflowService,
      service_roles::kWebPortal, service_roles::kUpdateService};

  // Made only from a parsed name: a text the name rule has not accepted builds no layout.
  InstanceLayout(std::filesystem::path install_dir, instance_layout::InstanceName instance_name);

  const instance_layout::InstanceName& Name() const { return instance_name_; }
  // The normalised name: the name of the instance's folder, manifest and services.
  const std::string& InstanceName() const { return instance_name_.Text(); }
  std::filesystem::path ManifestPath() const;  // Setup/("instance-" + name + ".json")
  std::filesystem::path InstanceDir() const;   // Apps/"Instance"/name
  // A folder of the instance's own folder (one of layout_names::kInstanceSubfolders).
  std::filesystem::path InstanceSubfolder(std::string_view folder) const;
  // The instance's own copy of its id: its Cache/"instance.fingerprint".
  std::filesystem::path FingerprintPath() const;
  // "Morvantel." + segment + "." + role.
  std::string ServiceName(std::string_view role) const;
  // Whether the name is of that form for some instance and one of kServiceRoles ("Morvantel.",
  // a segment without a ".", ".", the role; ASCII letter case ignored, as the service
  // manager compares these letters): a service an install of this product registers. The name
  // alone proves nothing of whose the service is; where its program lies does
  // (InstallFolderOfHostExecutable).
  static bool IsInstanceServiceName(std::string_view name);
  // The scoped service names of kServiceRoles, in that order.
  std::vector<std::string> ServiceNames() const;
  std::string IisSiteName() const;
  std::string IisAppPoolName() const;

  // Every file of the instance, and of the installation folder it shares with its
  // neighbours, that the install writes whole through a temporary file beside it
  // (common::fs::WriteFileAtomically): its manifest, the registration queue, both copies
  // of the fingerprint, the hosts' configuration, the account binding, the version record,
  // the framework markers, the pool ledger, the database provider and the default site's
  // settings. A run killed in such a write leaves "<file>.tmp-<hex>" beside the file; the
  // writers name these files by the same names, so this list is the whole of them. The
  // site registry's entries (below) and the desktop shortcut are written the same way.
  std::vector<std::filesystem::path> AtomicallyWrittenFiles() const;

  // The managed-site registry's entries in the instance's "Sites" folder, one per site:
  // "<id>.json", the id a GUID in its 36-character lower-case form, each written new
  // (common::fs::WriteNewFileAtomically).
  static std::string SiteRegistryEntryFileName(std::string_view id);
  static bool IsSiteRegistryEntryFileName(std::string_view file_name);

 private:
  instance_layout::InstanceName instance_name_;
};

}  // namespace morvantel::common::instance_layout
