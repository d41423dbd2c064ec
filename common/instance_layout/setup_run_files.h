#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/instance_layout/instance_name.h"

namespace morvantel::common::instance_layout {

// The file that one run at a time holds in the "Setup" folder (install, reinstall,
// uninstall, retry-register). It is no manifest ("instance-*.json") and no queue, so no
// remover takes it for one; the run that holds it removes it when it ends.
inline constexpr std::string_view kRunLockFileName = "setup-run.lock";

// "<install dir>/Setup/setup-run.lock".
std::filesystem::path RunLockFile(const std::filesystem::path& install_dir);

// The program's own folder in the machine's ProgramData and in the temporary folder.
inline constexpr std::string_view kProgramFolderName = "morvantel-setup";

// The file that one run at a time per instance name holds on the machine (install,
// reinstall, uninstall): "<ProgramData>/morvantel-setup/instance-runs/<name>.lock". The
// name is the instance's normalised name with its letter case folded, as Windows compares
// the service names made of it, so "Plant7" and "PLANT7" share one file. A name too long
// for a file name is cut, with a digest of the whole name.
std::filesystem::path InstanceRunLockFile(const std::filesystem::path& program_data_folder,
                                          const InstanceName& instance_name);

// Where an instance's online installs keep the release packages they download: one
// folder per instance and installation folder, named as the offline staging folder is,
// "<temp>/morvantel-setup/framework/<instance>-<16 hex digits>". Two runs of different
// instances never write one file, and a later run of the same instance in the same folder
// finds the partial file an interrupted one left, to resume it.
std::filesystem::path FrameworkDownloadFolder(const std::filesystem::path& temp_folder,
                                              const std::filesystem::path& install_dir,
                                              std::string_view instance_name);

// Where an instance's offline installs unpack their payload: one folder per instance and
// installation folder below the user's temporary folder,
// "<temp>/morvantel-setup/offline-staging/<instance>-<16 hex digits of the SHA-256 of the
// installation folder's path>", which holds one "<yyyyMMddHHmmssfff>" folder per run. A
// run of another instance, or of the same name in another installation folder, never
// shares it, so removing it whole (a later run of the same instance, its uninstall) takes
// only what that instance's runs left. The installation folder is the native absolute path
// the install records.
std::filesystem::path OfflineStagingFolder(const std::filesystem::path& temp_folder,
                                           const std::filesystem::path& install_dir,
                                           std::string_view instance_name);

// Removes the instance's offline staging folder with everything in it (a link in its
// place is not followed), then the program's folders above it (RemoveEmptiedStagingParents).
// False when there was no staging folder; `error` is set when it could not be removed,
// and the folders above it are left then.
bool RemoveOfflineStagingFolder(const std::filesystem::path& temp_folder,
                                const std::filesystem::path& install_dir,
                                std::string_view instance_name, std::error_code& error);

// Removes "<temp>/morvantel-setup/offline-staging" and then "<temp>/morvantel-setup", each
// only when it is an empty folder (not a link): names of the program's own that its runs
// left with nothing in them. A folder that holds anything else stays.
void RemoveEmptiedStagingParents(const std::filesystem::path& temp_folder);

// Creates a folder below "<temp>/morvantel-setup" with its missing parents. Another run
// may remove a parent as empty (RemoveEmptiedStagingParents) between the making of that
// parent and of the folder below it; the parent is then made again. Throws
// std::filesystem::filesystem_error as std::filesystem::create_directories does.
void CreateProgramTempFolder(const std::filesystem::path& folder);

}  // namespace morvantel::common::instance_layout
