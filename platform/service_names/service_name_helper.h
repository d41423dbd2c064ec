#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::platform {

// The role keys of an instance's Windows services, IIS site and application pool.
namespace service_roles {
inline constexpr std::string_view kApplicationService = "ApplicationService";
inline constexpr std::string_view kWorkflowService = "WorkflowService";
// The web portal's service name and its IIS site name.
inline constexpr std::string_view kWebPortal = "WebPortal";
// The web portal's IIS application pool.
inline constexpr std::string_view kWebPortalPool = "WebPortalPool";
inline constexpr std::string_view kUpdateService = "UpdateService";
}  // namespace service_roles

// Composes the names that scope an instance's services, site and pool to that instance,
// so that several instances can live side by side on one server. No other code builds
// these names. Texts are UTF-8; lengths are counted as Windows counts them, in UTF-16
// units.
class ServiceNameHelper {
 public:
  ServiceNameHelper() = delete;

  // The longest instance segment: a sanitised name of at most this many characters is
  // carried whole in the instance's names; a longer one is cut and fingerprinted.
  static constexpr std::size_t kMaxSegmentLength = 64;

  // The letters (Lu, Ll, Lt, Lm, Lo) and decimal digits (Nd) of the text, in order;
  // everything else is dropped. Windows judges a name unit by unit, so a character
  // outside the Basic Multilingual Plane (two UTF-16 units, neither a letter by itself)
  // is dropped too, as are bytes that are no valid UTF-8.
  static std::string SanitizeWindowsServiceName(std::string_view text);

  // The instance's segment of its names, never empty and at most 64 characters: the
  // sanitised name when that is the name itself and short enough; "Default" when nothing
  // is left; otherwise the sanitised name cut to 55 characters, "-" and the fingerprint of
  // the name as given (so "Plant 7" and "Plant-7" still differ).
  static std::string ComposeInstanceSegment(std::string_view instance_name);

  // 32-bit FNV-1a over the UTF-8 bytes of the text, as 8 upper-case hexadecimal digits.
  // The same text gives the same digits on every machine and in every run.
  static std::string StableFingerprint(std::string_view text);

  // "Morvantel." + the instance segment + "." + the sanitised role key.
  static std::string ComposeInstanceScopedName(std::string_view instance_name,
                                               std::string_view role_key);

  // The roles whose Windows services an instance may own, in the order they are named,
  // looked for and removed.
  static constexpr std::array<std::string_view, 4> ServiceRoleKeys = {
      service_roles::kApplicationService, service_roles::kWorkflowService,
      service_roles::kWebPortal, service_roles::kUpdateService};

  // The instance-scoped service names of the roles ApplicationService, WorkflowService,
  // WebPortal and UpdateService, in that order.
  static std::vector<std::string> ResolveServiceNames(std::string_view instance_name);
};

}  // namespace morvantel::platform
