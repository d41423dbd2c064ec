#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/instance_layout/install_defaults.h"
#include "common/instance_layout/instance_name.h"
#include "core/framework/framework_category_kind.h"

namespace morvantel::core::framework {

// Where one instance's framework lives under its install root. Both framework drivers lay
// the instance out the same way.
struct InstanceFrameworkPaths {
  std::filesystem::path InstallRoot;
  common::instance_layout::InstanceName InstanceName =
      common::instance_layout::InstanceName::Default();
  std::filesystem::path VersionDir;     // Apps/Instance/<instance>/Version: the two markers
  std::filesystem::path CurrentDir;     // Version/Current: the pool ledger
  std::filesystem::path DllsDir;        // Version/Current/Dlls
  std::filesystem::path NugetsDir;      // Version/Current/Nugets: the instance's NuGet pool
  std::filesystem::path LegacyPoolDir;  // Version/Framework: only ever reported

  static constexpr std::string_view kDefaultInstanceName =
      common::instance_layout::kDefaultInstanceName;

  static InstanceFrameworkPaths For(const std::filesystem::path& install_root,
                                    const common::instance_layout::InstanceName& instance_name);

  // "Version/Current/Framework/<version>", the folder of an earlier layout that marks a
  // version as installed.
  std::filesystem::path InstalledVersionDir(std::string_view version) const;
  // Where a category's files live after an install: the pool's "NugetLibs" for Framework,
  // the host directory ("Services/Application Service", "Services/Workflow Service",
  // "Web") for the others.
  std::filesystem::path CategoryDirectory(FrameworkCategoryKind category) const;
  // "Apps/Instance/<instance>".
  std::filesystem::path InstanceRoot() const;
  // The executable the category's host directory holds once it is deployed, which its
  // Windows service starts: the two service hosts'. Empty for the web portal, which IIS
  // runs and of which the install names no executable, and for the framework pool.
  static std::string_view HostExecutableName(FrameworkCategoryKind category);
};

}  // namespace morvantel::core::framework
