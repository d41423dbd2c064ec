#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvantel::common::instance_layout {

// The four parts of a framework release. The numbers are those the release store may send
// instead of a name; the names stand as they are in store URLs, staging paths, messages
// and the version marker.
enum class FrameworkCategoryKind : std::int32_t {
  Framework = 0,
  ApplicationService = 1,
  WorkflowService = 2,
  Web = 3,
};

// Every category, in the order the installer works through them by default.
inline constexpr std::array<FrameworkCategoryKind, 4> kAllFrameworkCategories = {
    FrameworkCategoryKind::Framework, FrameworkCategoryKind::ApplicationService,
    FrameworkCategoryKind::WorkflowService, FrameworkCategoryKind::Web};

constexpr std::string_view FrameworkCategoryName(FrameworkCategoryKind kind) {
  switch (kind) {
    case FrameworkCategoryKind::Framework:
      return "Framework";
    case FrameworkCategoryKind::ApplicationService:
      return "ApplicationService";
    case FrameworkCategoryKind::WorkflowService:
      return "WorkflowService";
    case FrameworkCategoryKind::Web:
      return "Web";
  }
  return {};
}

// The category with that number; nothing for a number no category has.
constexpr std::optional<FrameworkCategoryKind> FrameworkCategoryFromNumber(std::int32_t number) {
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    if (static_cast<std::int32_t>(kind) == number) return kind;
  }
  return std::nullopt;
}

// A category as the settings file and the operator write it: its name in any letter case
// or its number, with surrounding white space ignored. A number no category has names none.
std::optional<FrameworkCategoryKind> ParseFrameworkCategory(std::string_view text);

}  // namespace morvantel::common::instance_layout
