#include "platform/service_names/service_name_helper.h"

#include "common/instance_layout/instance_layout.h"

namespace morvantel::platform {

namespace names = common::instance_layout;

std::string ServiceNameHelper::SanitizeWindowsServiceName(std::string_view text) {
  return names::SanitizeInstanceName(text);
}

std::string ServiceNameHelper::ComposeInstanceSegment(std::string_view instance_name) {
  return names::ComposeInstanceSegment(instance_name);
}

std::string ServiceNameHelper::StableFingerprint(std::string_view text) {
  return names::StableFingerprint(text);
}

std::string ServiceNameHelper::ComposeInstanceScopedName(std::string_view instance_name,
                                                         std::string_view role_key) {
  return names::ComposeInstanceScopedName(instance_name, role_key);
}

std::vector<std::string> ServiceNameHelper::ResolveServiceNames(std::string_view instance_name) {
  std::vector<std::string> names;
  names.reserve(ServiceRoleKeys.size());
  for (std::string_view role : ServiceRoleKeys) {
    names.push_back(ComposeInstanceScopedName(instance_name, role));
  }
  return names;
}

}  // namespace morvantel::platform
