/*
 * Turns the text of one environment variable into a callback that ends the process at one step of
 * one host folder's swap. The text is split at its first colon into category and step, and both
 * must be recognised; otherwise the result is null and the swap has nothing to call.
 */
#include "core/orchestration/swap_fault_point.h"

#include <optional>
#include <string>

#include "core/framework/framework_category_kind.h"
#include "platform/process/abrupt_end.h"

namespace morvantel::core::orchestration {

namespace {

// The category's name as the swaps give it, when the text names one of the hosts.
bool IsHostCategoryName(std::string_view name) {
  for (framework::FrameworkCategoryKind kind : framework::kAllFrameworkCategories) {
    // Framework is in the list of categories but is no host, so its name is refused like an
    // unknown one.
    if (kind != framework::FrameworkCategoryKind::Framework &&
        framework::FrameworkCategoryName(kind) == name) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::function<void(std::string_view category, framework::SwapStep step)> SwapFaultPoint(
    const platform::EnvironmentLookup& environment) {
  const std::optional<std::string> value =
      environment ? environment(kSwapFaultPointVariable) : std::nullopt;
  if (!value) return nullptr;
  const std::size_t colon = value->find(':');
  if (colon == std::string::npos) return nullptr;
  std::string category = value->substr(0, colon);
  const std::optional<framework::SwapStep> step =
      framework::ParseSwapStep(std::string_view(*value).substr(colon + 1));
  if (!step || !IsHostCategoryName(category)) return nullptr;
  // The callback owns its copy of the category, since the text read from the environment ends with
  // this function.
  return [category = std::move(category), at = *step](std::string_view reached,
                                                      framework::SwapStep now) {
    if (reached == category && now == at) platform::EndProcessAsKilled();
  };
}

}  // namespace morvantel::core::orchestration
