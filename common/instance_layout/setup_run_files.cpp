#include "common/instance_layout/setup_run_files.h"
#include "common/fs/path_text.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "common/fs/file_system.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/instance_name.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/sha256.h"

namespace morvantel::common::instance_layout {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFolderDigestDigits = 16;
constexpr std::string_view kInstanceRunsFolderName = "instance-runs";
constexpr std::string_view kInstanceLockSuffix = ".lock";
constexpr std::string_view kOfflineStagingFolderName = "offline-staging";
constexpr std::string_view kDownloadFolderName = "framework";
// A lock file's name in bytes, well within the 255 a file name may have; a name folded
// longer than that is cut to kCutNameCharacters characters and a digest.
constexpr std::size_t kLongestLockName = 128;
constexpr std::size_t kCutNameCharacters = 24;
// Parents removed under a folder being made, in a row, before it gives up.
constexpr int kTempFolderCreateAttempts = 8;

fs::path ProgramTempFolder(const fs::path& temp_folder) {
  return temp_folder / kProgramFolderName;
}

// "<instance>-<16 hex digits of the SHA-256 of the installation folder's path>": one name
// per instance and folder, so that no run of another instance, nor of the same name in
// another folder, meets it.
std::string InstanceRunFolderName(const fs::path& install_dir, std::string_view instance_name) {
  return std::string(instance_name) + "-" +
         common::trust::Sha256Hex(common::fs::PathUtf8(install_dir)).substr(0, kFolderDigestDigits);
}

// Removes the folder when it is one (not a link) and empty.
void RemoveWhenEmptyFolder(const fs::path& folder) {
  try {
    if (common::fs::Files().Status(folder).type() != fs::file_type::directory) return;
    common::fs::Files().Remove(folder);  // refused unless empty
  } catch (const fs::filesystem_error&) {
    // A folder that holds anything (or cannot be told) stays.
  }
}

}  // namespace

std::filesystem::path RunLockFile(const std::filesystem::path& install_dir) {
  return InstallFolderLayout(install_dir).SetupDir() / kRunLockFileName;
}

std::filesystem::path InstanceRunLockFile(const std::filesystem::path& program_data_folder,
                                          const InstanceName& instance_name) {
  const std::string& normalised = instance_name.Text();
  // The key of Windows' comparison, its ASCII letters lower-cased for the file's name (the
  // key holds no lower-case ASCII letter, so no two keys meet in one file name).
  std::string name = text::ToLowerAscii(text::WindowsNameKey(normalised));
  if (name.size() > kLongestLockName) {
    name = std::string(text::FirstCharacters(name, kCutNameCharacters)) + "-" +
           common::trust::Sha256Hex(name).substr(0, kFolderDigestDigits);
  }
  return program_data_folder / kProgramFolderName / kInstanceRunsFolderName /
         common::fs::PathFromUtf8(name + std::string(kInstanceLockSuffix));
}

std::filesystem::path FrameworkDownloadFolder(const std::filesystem::path& temp_folder,
                                              const std::filesystem::path& install_dir,
                                              std::string_view instance_name) {
  return ProgramTempFolder(temp_folder) / kDownloadFolderName /
         common::fs::PathFromUtf8(InstanceRunFolderName(install_dir, instance_name));
}

std::filesystem::path OfflineStagingFolder(const std::filesystem::path& temp_folder,
                                           const std::filesystem::path& install_dir,
                                           std::string_view instance_name) {
  return ProgramTempFolder(temp_folder) / kOfflineStagingFolderName /
         common::fs::PathFromUtf8(InstanceRunFolderName(install_dir, instance_name));
}

bool RemoveOfflineStagingFolder(const std::filesystem::path& temp_folder,
                                const std::filesystem::path& install_dir,
                                std::string_view instance_name, std::error_code& error) {
  error.clear();
  const fs::path staging = OfflineStagingFolder(temp_folder, install_dir, instance_name);
  if (!common::fs::Files().Exists(staging)) return false;
  try {
    common::fs::Files().RemoveTree(staging);
  } catch (const fs::filesystem_error& failure) {
    error = failure.code();
    return true;
  }
  RemoveEmptiedStagingParents(temp_folder);
  return true;
}

void RemoveEmptiedStagingParents(const std::filesystem::path& temp_folder) {
  const fs::path program_folder = ProgramTempFolder(temp_folder);
  RemoveWhenEmptyFolder(program_folder / kOfflineStagingFolderName);
  RemoveWhenEmptyFolder(program_folder);
}

void CreateProgramTempFolder(const std::filesystem::path& folder) {
  for (int attempt = 1;; ++attempt) {
    try {
      common::fs::Files().CreateFolders(folder);
      return;
    } catch (const fs::filesystem_error& failure) {
      // A parent that went between its making and the next level's.
      if (failure.code() != std::errc::no_such_file_or_directory ||
          attempt == kTempFolderCreateAttempts) {
        throw;
      }
    }
  }
}

}  // namespace morvantel::common::instance_layout
