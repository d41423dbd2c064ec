#pragma once

#include <filesystem>
#include <string_view>

namespace morvantel::common::instance_layout {

// The file that one run at a time holds in the "Setup" folder (install, reinstall,
// uninstall, retry-register). It is no manifest ("instance-*.json") and no queue, so no
// remover takes it for one; the run that holds it removes it when it ends.
inline constexpr std::string_view kRunLockFileName = "setup-run.lock";

// "<install dir>/Setup/setup-run.lock".
std::filesystem::path RunLockFile(const std::filesystem::path& install_dir);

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

}  // namespace morvantel::common::instance_layout
