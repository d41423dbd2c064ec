#include "core/uninstall/uninstall_scope.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/ascii_text.h"

namespace morvantel::core::uninstall {

namespace {

constexpr std::array<std::pair<UninstallScope, std::string_view>, 5> kFlagNames = {{
    {UninstallScope::Services, "Services"},
    {UninstallScope::Files, "Files"},
    {UninstallScope::WebSite, "WebSite"},
    {UninstallScope::PolkitRule, "PolkitRule"},
    {UninstallScope::ServiceUser, "ServiceUser"},
}};

}  // namespace

std::string ToString(UninstallScope scope) {
  if (scope == UninstallScope::None) return "None";
  if (scope == UninstallScope::All) return "All";
  std::vector<std::string> parts;
  for (const auto& [flag, name] : kFlagNames) {
    if (HasFlag(scope, flag)) parts.emplace_back(name);
  }
  const std::uint32_t unknown =
      static_cast<std::uint32_t>(scope) & ~static_cast<std::uint32_t>(UninstallScope::All);
  if (unknown != 0) parts.push_back(std::to_string(unknown));
  return common::text::Join(parts, ", ");
}

}  // namespace morvantel::core::uninstall
