/*
 * Gathers the paths of files that interrupted runs left behind, and deletes none of them. One
 * collector serves the installation folder as a whole, one a single instance and one every
 * instance; each gives an empty list for an empty installation path. Files are chosen by name and
 * place, not by age or owner, so the result means leftovers only while the caller holds the lock
 * that keeps other runs out.
 */
#include "common/instance_layout/run_leftover_files.h"

#include <string>
#include <string_view>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/instance_layout/run_folder_names.h"

namespace morvantel::common::instance_layout {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScopeRecordSuffix = ".tmp";

// The plain files directly in the folder whose names the predicate accepts.
template <typename Accepts>
void AddFilesNamed(const fs::path& folder, Accepts accepts, std::vector<fs::path>& found) {
  std::vector<common::fs::FolderEntry> entries;
  try {
    entries = common::fs::Files().List(folder);
  } catch (const fs::filesystem_error&) {
    // A failed listing adds nothing, and what earlier steps found stays in the list.
    return;
  }
  for (const common::fs::FolderEntry& entry : entries) {
    if (fs::is_regular_file(entry.status) && accepts(entry.path.filename().string())) {
      found.push_back(entry.path);
    }
  }
}

void AddTemporariesOf(const fs::path& file, std::vector<fs::path>& found) {
  const std::string name = file.filename().string();
  // The predicate is given the name of the file a temporary was meant to become, not the
  // temporary's own name.
  for (fs::path& temporary : common::fs::AtomicWriteTemporariesIn(
           file.parent_path(), [&name](std::string_view target) { return target == name; })) {
    found.push_back(std::move(temporary));
  }
}

}  // namespace

std::vector<fs::path> FolderRunLeftoverFiles(const fs::path& install_dir) {
  std::vector<fs::path> found;
  if (install_dir.empty()) return found;
  AddFilesNamed(install_dir, IsWriteProbeFileName, found);
  // Only the temporaries are taken; a finished swap record is not listed.
  for (fs::path& temporary :
       common::fs::AtomicWriteTemporariesIn(install_dir, IsSwapRecordFileName)) {
    found.push_back(std::move(temporary));
  }
  const InstallFolderLayout folder(install_dir);
  // A link on the way to the "Setup" folder skips this step alone; the files found above are still
  // returned.
  if (!common::fs::PassesThroughLink(install_dir, folder.SetupDir())) {
    AddTemporariesOf(folder.RegisterQueuePath(), found);
  }
  return found;
}

std::vector<fs::path> InstanceRecordLeftoverFiles(const InstanceLayout& layout) {
  std::vector<fs::path> found;
  if (layout.InstallDir().empty() ||
      common::fs::PassesThroughLink(layout.InstallDir(), layout.SetupDir())) {
    return found;
  }
  AddTemporariesOf(layout.ManifestPath(), found);
  const fs::path scope = ScopeRecordTemporaryOf(layout.ManifestPath());
  AddFilesNamed(
      layout.SetupDir(),
      [name = scope.filename().string()](std::string_view file) { return file == name; }, found);
  return found;
}

std::vector<fs::path> InstanceRecordLeftoverFilesIn(const fs::path& install_dir) {
  std::vector<fs::path> found;
  const InstallFolderLayout folder(install_dir);
  if (install_dir.empty() || common::fs::PassesThroughLink(install_dir, folder.SetupDir())) {
    return found;
  }
  // This assigns rather than appends, so it has to come before AddFilesNamed.
  found = common::fs::AtomicWriteTemporariesIn(folder.SetupDir(),
                                               InstallFolderLayout::IsManifestFileName);
  AddFilesNamed(
      folder.SetupDir(),
      [](std::string_view file) {
        // "instance-Plant7.json.tmp" is judged as "instance-Plant7.json". Testing the suffix first
        // keeps the subtraction from wrapping round on a shorter name.
        return file.ends_with(kScopeRecordSuffix) &&
               InstallFolderLayout::IsManifestFileName(
                   file.substr(0, file.size() - kScopeRecordSuffix.size()));
      },
      found);
  return found;
}

fs::path ScopeRecordTemporaryOf(const fs::path& manifest) {
  fs::path temporary = manifest;
  // Appending with += keeps the copy beside its manifest, where / would name a child of it.
  temporary += std::string(kScopeRecordSuffix);
  return temporary;
}

}  // namespace morvantel::common::instance_layout
