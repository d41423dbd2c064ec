/*
 * Finds installation folders from two kinds of evidence: an instance manifest in a folder's setup
 * folder, and registered services that run from a host folder. A single folder is judged by
 * manifest first and by service second; the upward search applies that judgement to each parent,
 * while the downward search walks the tree for manifests and then adds what the services show. The
 * list of services is fixed at construction, but manifests and folders are read from disk again on
 * each query. Services that show no installation are used the other way round, to tell that a
 * folder belongs to another program.
 */
#include "core/install_folder/installation_folders.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "core/install_folder/setup_manifests.h"

namespace morvantel::core::install_folder {

namespace fs = std::filesystem;
using common::instance_layout::InstallFolderLayout;

namespace {

// Every folder of the tree below `folder` (the folder itself not among them), depth first in
// name order; links are not entered. A folder that cannot be listed is
// passed over with what lies below it.
void ForEachFolderBelow(const fs::path& folder, const std::function<void(const fs::path&)>& visit) {
  // The listing is complete before the first visit, and its failure ends only this branch: the
  // caller's loop goes on with the next sibling.
  std::vector<common::fs::FolderEntry> folders;
  try {
    folders = common::fs::Files().ListFolders(folder);
  } catch (const std::exception&) {
    return;
  }
  // In name order, so that what is found first does not depend on the disk's own order.
  std::vector<std::pair<std::string, fs::path>> named;
  named.reserve(folders.size());
  for (common::fs::FolderEntry& entry : folders) {
    // Taking the name and moving the path in one call is sound: std::move only casts, and the path
    // is emptied when the pair is built, after the name has been read.
    named.emplace_back(common::fs::PathUtf8(entry.path.filename()), std::move(entry.path));
  }
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, path] : named) {
    // A folder is visited before its children, so an outer installation is found before one nested
    // in it. The walk goes on below a folder that was a match.
    visit(path);
    ForEachFolderBelow(path, visit);
  }
}

// A service an install of this product registered, running from the host folder of an
// installation folder: what shows that folder to be one.
std::optional<fs::path> InstallationFolderShownBy(const platform::RegisteredProgram& program) {
  // The check of Native comes first because the path is dereferenced below; a service without a
  // native path shows no installation.
  if (!program.Native ||
      !common::instance_layout::InstanceLayout::IsInstanceServiceName(program.Name)) {
    return std::nullopt;
  }
  return InstallFolderLayout::InstallFolderOfHostExecutable(*program.Native);
}

// Compares with SameFolder instead of ==, so two spellings that Windows takes for one folder count
// as one entry.
bool Holds(const std::vector<InstallationFolder>& found, const fs::path& folder) {
  return std::any_of(found.begin(), found.end(), [&](const InstallationFolder& held) {
    return common::fs::SameFolder(held.Folder, folder);
  });
}

}  // namespace

InstallationFolders::InstallationFolders(const platform::Machine& machine,
                                         const common::time::Clock& clock,
                                         std::vector<platform::RegisteredProgram> programs)
    : machine_(machine), clock_(clock), programs_(std::move(programs)) {}

std::string InstallationFolders::WindowsPath(const fs::path& native) const {
  return machine_.ToWindowsPath(native);
}

std::string InstallationFolders::Describe(const InstallationFolder& found) const {
  return WindowsPath(found.Folder) + " (" + found.Evidence + ")";
}

std::optional<InstallationFolder> InstallationFolders::ByManifest(const fs::path& folder) const {
  const SetupManifests found =
      ListSetupManifests(InstallFolderLayout(folder).SetupDir(), std::nullopt, clock_);
  if (found.Instances.empty()) return std::nullopt;
  // One manifest is enough to prove the folder. With several instances installed, only the first
  // listed is named in the result and its evidence.
  const InstanceManifestFile& first = found.Instances.front();
  return InstallationFolder{
      .Folder = folder,
      .Instance = first.Name,
      .Evidence = "the install manifest of instance '" + first.Name.Given() + "', " +
                  WindowsPath(first.Path),
  };
}

std::vector<InstallationFolder> InstallationFolders::ShownByServices() const {
  std::vector<InstallationFolder> shown;
  for (const platform::RegisteredProgram& program : programs_) {
    const std::optional<fs::path> folder = InstallationFolderShownBy(program);
    // Several services can run from one installation folder; the first in the list supplies the
    // evidence and the later ones are skipped.
    if (!folder || Holds(shown, *folder)) continue;
    shown.push_back(InstallationFolder{
        .Folder = *folder,
        .Instance = {},
        .Evidence = "the service " + program.Name + ", which runs " + WindowsPath(*program.Native),
    });
  }
  return shown;
}

std::optional<InstallationFolder> InstallationFolders::Judge(const fs::path& folder) const {
  // The manifest goes first because it also gives the instance's name, which a service result
  // leaves empty.
  if (std::optional<InstallationFolder> found = ByManifest(folder)) return found;
  for (InstallationFolder& shown : ShownByServices()) {
    if (common::fs::SameFolder(shown.Folder, folder)) return std::move(shown);
  }
  return std::nullopt;
}

fs::path InstallationFolders::DriveRootOf(const fs::path& normal) const {
  const std::optional<char> drive = machine_.DriveOf(normal.string());
  // A path for which the machine names no drive falls back to its own root, so the upward search
  // still has an end.
  return drive ? common::fs::NormalizeRoot(machine_.DriveFolder(*drive)) : normal.root_path();
}

std::vector<InstallationFolder> InstallationFolders::Above(const fs::path& folder) const {
  const fs::path start = common::fs::NormalizeRoot(folder);
  const fs::path top = DriveRootOf(start);
  std::vector<InstallationFolder> above;
  // A folder that is itself the drive's root has nothing above it. The check also ensures that the
  // climb below starts under top.
  if (!common::fs::IsStrictlyInsideFolder(top, start)) return above;
  // Starting at the parent keeps the folder itself out of the result. For C:\A\Web\G with top C:\,
  // the levels judged are C:\A\Web, C:\A and C:\.
  for (fs::path level = start.parent_path();; level = level.parent_path()) {
    if (std::optional<InstallationFolder> found = Judge(level)) above.push_back(std::move(*found));
    // Tested after judging, so the drive's root is included. The second condition is needed
    // because parent_path of a root is that root again, and the loop would not end.
    if (common::fs::SameFolder(level, top) || !level.has_relative_path()) break;
  }
  return above;
}

std::vector<InstallationFolder> InstallationFolders::Within(const fs::path& folder,
                                                            bool itself) const {
  const fs::path root = common::fs::NormalizeRoot(folder);
  const auto counts = [&](const fs::path& candidate) {
    return itself ? common::fs::IsInsideOrSameFolder(root, candidate)
                  : common::fs::IsStrictlyInsideFolder(root, candidate);
  };
  std::vector<InstallationFolder> within;
  // The walk reports each folder, but only a setup folder matters, and its parent is the
  // candidate. With root C:\A, visiting C:\A\Setup yields C:\A, which counts only when `itself` is
  // set.
  const auto look_at = [&](const fs::path& setup) {
    if (!common::fs::IsComponentNamed(common::fs::PathUtf8(setup.filename()),
                                      common::instance_layout::layout_names::kSetupFolder)) {
      return;
    }
    const fs::path candidate = setup.parent_path();
    if (!counts(candidate) || Holds(within, candidate)) return;
    if (std::optional<InstallationFolder> found = ByManifest(candidate)) {
      within.push_back(std::move(*found));
    }
  };
  ForEachFolderBelow(root, look_at);
  // Services come after the walk, so a folder shown both ways keeps its manifest entry with the
  // instance name. They can also show a folder the walk passed over because a parent could not be
  // listed.
  for (InstallationFolder& shown : ShownByServices()) {
    if (counts(shown.Folder) && !Holds(within, shown.Folder)) within.push_back(std::move(shown));
  }
  return within;
}

// Counts this product's own services too, unlike OtherProgramsAt.
std::vector<platform::RegisteredProgram> InstallationFolders::ProgramsWithin(
    const fs::path& folder) const {
  std::vector<platform::RegisteredProgram> within;
  for (const platform::RegisteredProgram& program : programs_) {
    if (program.Native && common::fs::IsInsideOrSameFolder(folder, *program.Native)) {
      within.push_back(program);
    }
  }
  return within;
}

std::optional<InstallationFolder> InstallationFolders::Itself(const fs::path& folder) const {
  return Judge(common::fs::NormalizeRoot(folder));
}

std::vector<platform::RegisteredProgram> InstallationFolders::OtherProgramsAt(
    const fs::path& folder) const {
  const fs::path at = common::fs::NormalizeRoot(folder);
  std::vector<platform::RegisteredProgram> others;
  for (const platform::RegisteredProgram& program : programs_) {
    if (!program.Native || InstallationFolderShownBy(program)) continue;
    // A drive's root is no program's folder: a program that lies there makes the root
    // itself another program's, not every folder of the drive.
    const fs::path program_folder = common::fs::NormalizeRoot(program.Native->parent_path());
    const bool in_drive_root = common::fs::SameFolder(program_folder, DriveRootOf(program_folder));
    if (common::fs::IsInsideOrSameFolder(at, *program.Native) ||
        (!in_drive_root && common::fs::IsInsideOrSameFolder(program_folder, at))) {
      others.push_back(program);
    }
  }
  return others;
}

}  // namespace morvantel::core::install_folder
