#include "core/uninstall/removal_path_rules.h"

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/install_folder/setup_manifests.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/uninstall_report.h"

namespace morvantel::core::uninstall {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using common::text::IsBlank;
using install_folder::NormalizeRootPath;
using install_folder::RecordedInstance;
using serialization::InstallManifest;

namespace {

// A drive folder of the machine, or a folder that holds the machine itself.
bool IsMachineRootPath(const fs::path& normal, const platform::Machine& machine) {
  if (machine.HoldsTheMachine(normal)) return true;
  const std::optional<char> drive = machine.DriveOf(normal.string());
  return drive && common::fs::SameFolder(machine.DriveFolder(*drive), normal);
}

}  // namespace

bool IsInstancePrivate(std::string_view path, std::string_view instance_dir,
                       std::string_view manifest_path) {
  // Texts, as a record names them: normalised here, where they become paths.
  return IsInstancePrivateFolder(NormalizeRootPath(path), NormalizeRootPath(instance_dir),
                                 NormalizeRootPath(manifest_path));
}

bool IsInstancePrivateFolder(const std::optional<fs::path>& normal,
                             const std::optional<fs::path>& instance_dir,
                             const std::optional<fs::path>& manifest_path) {
  if (!normal) return false;
  // Compared exactly, as SamePath and IsInside: what this lets through is removed as it is
  // spelled.
  if (manifest_path && *normal == *manifest_path) return true;
  if (!instance_dir) return false;
  return *normal == *instance_dir || common::fs::IsStrictlyInside(*instance_dir, *normal);
}

bool IsProtectedPath(std::string_view path, std::string_view install_dir,
                     const platform::Machine& machine) {
  // Texts, as a record names them: normalised here, where they become paths.
  const std::optional<fs::path> normal = NormalizeRootPath(path);
  if (IsBlank(install_dir)) return IsProtectedFolder(normal, machine);
  return IsProtectedFolder(normal, NormalizeRootPath(install_dir).value_or(fs::path()), machine);
}

bool IsProtectedFolder(const std::optional<fs::path>& normal, const platform::Machine& machine) {
  if (!normal) return true;
  return *normal == normal->root_path() || IsMachineRootPath(*normal, machine);
}

bool IsProtectedFolder(const std::optional<fs::path>& normal, const fs::path& install_root,
                       const platform::Machine& machine) {
  if (IsProtectedFolder(normal, machine)) return true;
  if (install_root.empty()) return true;
  // Any folder that holds the install root would take the root with it.
  return common::fs::IsInsideOrSameFolder(*normal, install_root);
}

std::optional<InstanceLayout> RemovedInstanceLayout(const InstanceLayout& instance) {
  if (instance.InstallDir().empty()) return std::nullopt;
  return instance;
}

std::string OwnManifestPath(const InstallManifest* manifest, const InstanceLayout& layout,
                            const common::time::Clock& clock) {
  if (manifest != nullptr && manifest->Paths && !IsBlank(Text(manifest->Paths->ManifestPath))) {
    return std::string(Text(manifest->Paths->ManifestPath));
  }
  const std::string path = layout.ManifestPath().string();
  // Readable or not, the file of the instance's name is its own, unless it says otherwise.
  const std::optional<InstallManifest> there =
      manifest::InstallManifestWriter::TryReadPrevious(path, clock);
  if (there && !IsBlank(Text(there->InstanceName))) {
    const std::optional<common::instance_layout::InstanceName> recorded = RecordedInstance(*there);
    if (!recorded || !recorded->SameInstance(layout.Name())) return {};
  }
  return path;
}

std::optional<fs::path> OwnManifestNormal(const InstallManifest* manifest,
                                          const std::optional<InstanceLayout>& layout,
                                          const std::string& own) {
  if (manifest != nullptr && manifest->Paths && !IsBlank(Text(manifest->Paths->ManifestPath))) {
    // The manifest's record of its own path: text from outside.
    return NormalizeRootPath(own);
  }
  if (!layout || own.empty()) return std::nullopt;
  return common::fs::PathFromUtf8(own);
}

}  // namespace morvantel::core::uninstall
