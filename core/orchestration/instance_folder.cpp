#include "core/orchestration/instance_folder.h"

#include "common/instance_layout/install_defaults.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::orchestration {

std::string InstanceNameOrDefault(const InstallationOptions& options) {
  const std::string_view name = common::text::TrimWhiteSpace(options.InstanceName);
  return std::string(name.empty() ? common::instance_layout::kDefaultInstanceName : name);
}

std::filesystem::path InstanceFolder(const InstallationOptions& options) {
  return std::filesystem::path(options.InstallDir) / "Apps" / "Instance" /
         InstanceNameOrDefault(options);
}

}  // namespace morvantel::core::orchestration
