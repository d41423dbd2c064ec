#include "core/options/framework_deploy_options.h"

#include "common/instance_layout/instance_name.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::deploy {
namespace {

using common::instance_layout::ComposeInstanceScopedName;
namespace roles = common::instance_layout::service_roles;
using common::text::IsBlank;
using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;

std::string OverrideOrScoped(const std::string& override_name,
                             const common::instance_layout::InstanceName& instance_name,
                             std::string_view role) {
  if (!IsBlank(override_name)) return override_name;
  return ComposeInstanceScopedName(instance_name.Text(), role);
}

}  // namespace

std::string FrameworkDeployOptions::ResolveApplicationServiceName() const {
  return OverrideOrScoped(ApplicationServiceName, InstanceName, roles::kApplicationService);
}

std::string FrameworkDeployOptions::ResolveWorkflowServiceName() const {
  return OverrideOrScoped(WorkflowServiceName, InstanceName, roles::kWorkflowService);
}

std::string FrameworkDeployOptions::ResolveWebPortalServiceName() const {
  return ComposeInstanceScopedName(InstanceName.Text(), roles::kWebPortal);
}

std::string FrameworkDeployOptions::ResolveIisSiteName() const {
  return OverrideOrScoped(WebPortalIisSiteName, InstanceName, roles::kWebPortal);
}

std::string FrameworkDeployOptions::ResolveIisAppPoolName() const {
  return OverrideOrScoped(WebPortalIisAppPoolName, InstanceName, roles::kWebPortalPool);
}

std::string FrameworkDeployOptions::PlatformDefaultWebServer() {
  return "nginx";
}

std::optional<std::string> FrameworkDeployOptions::NormalizeWebServer(
    std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string normalized = ToLowerInvariant(TrimWhiteSpace(*text));
  if (normalized == "none" || normalized == "nginx") return normalized;
  return std::nullopt;
}

}  // namespace morvantel::core::deploy
