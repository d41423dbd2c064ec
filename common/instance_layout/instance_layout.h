#pragma once

#include <array>
#include <filesystem>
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
}  // namespace layout_names

// The folders and files of an installation folder that its instances share.
class InstallFolderLayout {
 public:
  // installDir: the installation folder, a native path of this machine.
  explicit InstallFolderLayout(std::filesystem::path installDir);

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
  // The Application Service's "Scripts"/"uninstall-instance.ps1".
  std::filesystem::path UninstallScriptPath() const;
  // The installation folder's copy of the instance id: Cache/"instance.fingerprint".
  std::filesystem::path RootFingerprintPath() const;

  // Whether the file name is that of an install manifest ("instance-*.json", letter case
  // ignored as Windows matches it).
  static bool IsManifestFileName(std::string_view fileName);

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

  // instanceName: the name as given; it is normalised (blank gives "Default"). Throws
  // common::errors::ArgumentError (parameter "instanceName") for a name with no letter or
  // digit, which every road refuses before it builds a layout.
  InstanceLayout(std::filesystem::path installDir, std::string_view instanceName);

  // The normalised name: the name of the instance's folder, manifest and services.
  const std::string& InstanceName() const { return instance_name_; }
  std::filesystem::path ManifestPath() const;  // Setup/("instance-" + name + ".json")
  std::filesystem::path InstanceDir() const;   // Apps/"Instance"/name
  // A folder of the instance's own folder (one of layout_names::kInstanceSubfolders).
  std::filesystem::path InstanceSubfolder(std::string_view folder) const;
  // The instance's own copy of its id: its Cache/"instance.fingerprint".
  std::filesystem::path FingerprintPath() const;
  // "Morvantel." + segment + "." + role.
  std::string ServiceName(std::string_view role) const;
  // The scoped service names of kServiceRoles, in that order.
  std::vector<std::string> ServiceNames() const;
  std::string IisSiteName() const;
  std::string IisAppPoolName() const;

 private:
  std::string instance_name_;
};

}  // namespace morvantel::common::instance_layout
