/*
 * Finds the install manifests in a "Setup" folder and sorts them into those that name an instance
 * and those that do not. The listing passes each matching file to the single-file reader, which
 * parses the JSON through the manifest writer and then applies the name rule. The folder check
 * runs the same listing and looks only at the instances.
 */
#include "core/install_folder/setup_manifests.h"

#include <system_error>

#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/manifest/install_manifest_writer.h"

namespace morvantel::core::install_folder {

namespace fs = std::filesystem;
using serialization::InstallManifest;

std::optional<common::instance_layout::InstanceName> RecordedInstance(
    const InstallManifest& manifest) {
  // A missing name goes through the same name rule as an empty one, so there is no separate case
  // for it.
  return common::instance_layout::InstanceName::Read(manifest.InstanceName.value_or(std::string()));
}

std::optional<InstanceManifestFile> ReadInstanceManifest(const fs::path& file,
                                                         const common::time::Clock& clock) {
  std::optional<InstallManifest> manifest =
      manifest::InstallManifestWriter::TryReadPrevious(file.string(), clock);
  if (!manifest) return std::nullopt;
  std::optional<common::instance_layout::InstanceName> name = RecordedInstance(*manifest);
  if (!name) return std::nullopt;
  return InstanceManifestFile{file, std::move(*manifest), std::move(*name)};
}

SetupManifests ListSetupManifests(const fs::path& setup_dir, const std::optional<fs::path>& own,
                                  const common::time::Clock& clock) {
  SetupManifests found;
  std::error_code error;
  const fs::file_status status = fs::status(setup_dir, error);
  if (IsUnreadable(error)) {
    found.Unlisted = true;
    return found;
  }
  if (!fs::is_directory(status)) return found;
  const std::vector<fs::directory_entry> entries = EntriesInNameOrder(setup_dir, error);
  // Entries that came back with the error are still sorted below, so Unlisted can stand beside
  // filled lists.
  if (error) found.Unlisted = true;
  for (const fs::directory_entry& entry : entries) {
    std::error_code entryError;
    // An entry whose type cannot be queried counts as no regular file and lands in neither list.
    if (!entry.is_regular_file(entryError) ||
        !common::instance_layout::InstallFolderLayout::IsManifestFileName(
            entry.path().filename().string())) {
      continue;
    }
    // A listed entry is its folder's path and its name: normal as the folder is.
    if (own && entry.path() == *own) continue;
    if (std::optional<InstanceManifestFile> manifest = ReadInstanceManifest(entry.path(), clock)) {
      found.Instances.push_back(std::move(*manifest));
    } else {
      found.Unreadable.push_back(entry.path());
    }
  }
  return found;
}

bool HoldsInstanceManifest(const fs::path& install_dir, const common::time::Clock& clock) {
  const common::instance_layout::InstallFolderLayout folder(install_dir);
  // No own file is passed, so no manifest is left out. Unreadable files or an unlisted folder
  // alone give false.
  return !ListSetupManifests(folder.SetupDir(), std::nullopt, clock).Instances.empty();
}

}  // namespace morvantel::core::install_folder
