#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvantel::core::uninstall {

// Removes one instance as its install manifest records it.
class InstanceUninstaller {
 public:
  // The instance-scoped service names of the roles ApplicationService, WorkflowService,
  // WebPortal and UpdateService, in that order.
  static std::vector<std::string> ResolveServiceNames(std::string_view instance_name);
};

}  // namespace morvantel::core::uninstall
