#include "core/framework/instance_framework_paths.h"

#include "common/text/unicode_text.h"

namespace morvantel::core::framework {

InstanceFrameworkPaths InstanceFrameworkPaths::For(const std::filesystem::path& install_root,
                                                   std::string_view instance_name) {
  InstanceFrameworkPaths paths;
  paths.InstallRoot = install_root;
  paths.InstanceName = common::text::IsBlank(instance_name) ? std::string(kDefaultInstanceName)
                                                            : std::string(instance_name);
  paths.VersionDir = paths.InstanceRoot() / "Version";
  paths.CurrentDir = paths.VersionDir / "Current";
  paths.DllsDir = paths.CurrentDir / "Dlls";
  paths.NugetsDir = paths.CurrentDir / "Nugets";
  paths.LegacyPoolDir = paths.VersionDir / "Framework";
  return paths;
}

std::filesystem::path InstanceFrameworkPaths::InstanceRoot() const {
  return InstallRoot / "Apps" / "Instance" / InstanceName;
}

std::filesystem::path InstanceFrameworkPaths::InstalledVersionDir(std::string_view version) const {
  return CurrentDir / "Framework" / std::string(version);
}

std::filesystem::path InstanceFrameworkPaths::CategoryDirectory(
    FrameworkCategoryKind category) const {
  switch (category) {
    case FrameworkCategoryKind::Framework:
      return NugetsDir / "NugetLibs";
    case FrameworkCategoryKind::ApplicationService:
      return InstallRoot / "Services" / "Application Service";
    case FrameworkCategoryKind::WorkflowService:
      return InstallRoot / "Services" / "Workflow Service";
    case FrameworkCategoryKind::Web:
      return InstallRoot / "Web";
  }
  return {};
}

}  // namespace morvantel::core::framework
