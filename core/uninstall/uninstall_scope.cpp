#include "core/uninstall/uninstall_scope.h"

#include <array>
#include <string_view>
#include <utility>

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
  std::string text;
  const auto append = [&text](std::string_view part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  for (const auto& [flag, name] : kFlagNames) {
    if (HasFlag(scope, flag)) append(name);
  }
  const std::uint32_t unknown =
      static_cast<std::uint32_t>(scope) & ~static_cast<std::uint32_t>(UninstallScope::All);
  if (unknown != 0) append(std::to_string(unknown));
  return text;
}

}  // namespace morvantel::core::uninstall
