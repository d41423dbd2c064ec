#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_names/service_name_helper.h"

namespace morvantel::core::uninstall {

// Removes one instance as its install manifest records it.
class InstanceUninstaller {
 public:
  // The roles whose Windows services an instance may own, in the order they are named,
  // looked for and removed.
  static constexpr std::array<std::string_view, 4> ServiceRoleKeys = {
      platform::service_roles::kApplicationService, platform::service_roles::kWorkflowService,
      platform::service_roles::kWebPortal, platform::service_roles::kUpdateService};

  // The instance-scoped service names of the roles ApplicationService, WorkflowService,
  // WebPortal and UpdateService, in that order.
  static std::vector<std::string> ResolveServiceNames(std::string_view instance_name);
};

}  // namespace morvantel::core::uninstall
