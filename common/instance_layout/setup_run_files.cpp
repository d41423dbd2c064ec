#include "common/instance_layout/setup_run_files.h"

#include <cstdint>
#include <span>
#include <string>

#include "common/instance_layout/instance_layout.h"
#include "common/trust/sha256.h"

namespace morvantel::common::instance_layout {

namespace {

constexpr std::size_t kFolderDigestDigits = 16;

}  // namespace

std::filesystem::path RunLockFile(const std::filesystem::path& install_dir) {
  return InstallFolderLayout(install_dir).SetupDir() / kRunLockFileName;
}

std::filesystem::path OfflineStagingFolder(const std::filesystem::path& temp_folder,
                                           const std::filesystem::path& install_dir,
                                           std::string_view instance_name) {
  const std::string& folder = install_dir.native();
  const std::string digest = common::trust::Sha256Hex(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(folder.data()), folder.size()));
  return temp_folder / "morvantel-setup" / "offline-staging" /
         (std::string(instance_name) + "-" + digest.substr(0, kFolderDigestDigits));
}

}  // namespace morvantel::common::instance_layout
