#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"

namespace morvantel::platform {

// The role keys of an instance's Windows services, IIS site and application pool.
namespace service_roles = common::instance_layout::service_roles;

// The names that scope an instance's services, site and pool to that instance, so that
// several instances can live side by side on one server. The rule itself is the
// instance-name rule of common/instance_layout; this is the platform's face of it.
class ServiceNameHelper {
 public:
  ServiceNameHelper() = delete;

  // The longest instance segment: a sanitised name of at most this many characters is
  // carried whole in the instance's names; a longer one is cut and fingerprinted.
  static constexpr std::size_t kMaxSegmentLength = common::instance_layout::kMaxSegmentLength;

  // common::instance_layout's SanitizeInstanceName, ComposeInstanceSegment,
  // StableFingerprint and ComposeInstanceScopedName.
  static std::string SanitizeWindowsServiceName(std::string_view text);
  static std::string ComposeInstanceSegment(std::string_view instance_name);
  static std::string StableFingerprint(std::string_view text);
  static std::string ComposeInstanceScopedName(std::string_view instance_name,
                                               std::string_view role_key);

  // The roles whose Windows services an instance may own, in the order they are named,
  // looked for and removed.
  static constexpr auto ServiceRoleKeys = common::instance_layout::InstanceLayout::kServiceRoles;

  // The instance-scoped service names of the roles ApplicationService, WorkflowService,
  // WebPortal and UpdateService, in that order.
  static std::vector<std::string> ResolveServiceNames(std::string_view instance_name);
};

}  // namespace morvantel::platform
