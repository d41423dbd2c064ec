#include "core/uninstall/instance_uninstaller.h"

namespace morvantel::core::uninstall {

std::vector<std::string> InstanceUninstaller::ResolveServiceNames(std::string_view instance_name) {
  std::vector<std::string> names;
  names.reserve(ServiceRoleKeys.size());
  for (std::string_view role : ServiceRoleKeys) {
    names.push_back(platform::ServiceNameHelper::ComposeInstanceScopedName(instance_name, role));
  }
  return names;
}

}  // namespace morvantel::core::uninstall
