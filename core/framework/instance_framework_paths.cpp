/*
 * Turns an install root and an instance name into the folders the framework drivers use, by
 * joining path pieces only; nothing here creates a folder or checks the disk. For fills the
 * version, current and pool folders once, and the other methods derive their paths from those
 * stored fields on each call. The pool folders lie under the instance's own root, while the host
 * directories depend on the install root alone, so instances sharing a root share their host
 * folders.
 */
#include "core/framework/instance_framework_paths.h"

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"

namespace morvantel::core::framework {

InstanceFrameworkPaths InstanceFrameworkPaths::For(
    const std::filesystem::path& install_root,
    const common::instance_layout::InstanceName& instance_name) {
  InstanceFrameworkPaths paths;
  paths.InstallRoot = install_root;
  paths.InstanceName = instance_name;
  // InstanceRoot reads InstallRoot and InstanceName, so both must be set first; each folder below
  // then extends one already filled.
  paths.VersionDir = paths.InstanceRoot() / common::instance_layout::layout_names::kVersionFolder;
  paths.CurrentDir = paths.VersionDir / common::instance_layout::layout_names::kCurrentFolder;
  paths.DllsDir = paths.CurrentDir / "Dlls";
  paths.NugetsDir = paths.CurrentDir / "Nugets";
  paths.LegacyPoolDir = paths.VersionDir / "Framework";
  return paths;
}

std::filesystem::path InstanceFrameworkPaths::InstanceRoot() const {
  return common::instance_layout::InstanceLayout(InstallRoot, InstanceName).InstanceDir();
}

std::filesystem::path InstanceFrameworkPaths::InstalledVersionDir(std::string_view version) const {
  return CurrentDir / "Framework" / common::fs::PathFromUtf8(version);
}

std::filesystem::path InstanceFrameworkPaths::CategoryDirectory(
    FrameworkCategoryKind category) const {
  switch (category) {
    case FrameworkCategoryKind::Framework:
      return NugetsDir / "NugetLibs";
    case FrameworkCategoryKind::ApplicationService:
      return common::instance_layout::InstallFolderLayout(InstallRoot).ApplicationServiceDir();
    case FrameworkCategoryKind::WorkflowService:
      return common::instance_layout::InstallFolderLayout(InstallRoot).WorkflowServiceDir();
    case FrameworkCategoryKind::Web:
      return common::instance_layout::InstallFolderLayout(InstallRoot).WebDir();
  }
  // Reached only by a value outside the four kinds, which gets an empty path.
  return {};
}

std::string_view InstanceFrameworkPaths::HostExecutableName(FrameworkCategoryKind category) {
  namespace names = common::instance_layout::layout_names;
  switch (category) {
    case FrameworkCategoryKind::ApplicationService:
      return names::kApplicationServiceExeName;
    case FrameworkCategoryKind::WorkflowService:
      return names::kWorkflowServiceExeName;
    case FrameworkCategoryKind::Framework:
    case FrameworkCategoryKind::Web:
      return {};
  }
  return {};
}

}  // namespace morvantel::core::framework
