#include "platform/machine/environment.h"

namespace morvantel::platform {

EnvironmentLookup OverlayEnvironmentLookup(std::vector<EnvironmentVariable> variables,
                                           EnvironmentLookup fallback) {
  return [variables = std::move(variables),
          fallback = std::move(fallback)](std::string_view name) -> std::optional<std::string> {
    for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
      if (it->name == name) return it->value;
    }
    if (fallback) return fallback(name);
    return std::nullopt;
  };
}

namespace {

std::string_view NameOf(std::string_view entry) {
  const auto equals = entry.find('=');
  return equals == std::string_view::npos ? entry : entry.substr(0, equals);
}

}  // namespace

std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<EnvironmentVariable>& overrides) {
  std::vector<std::string> merged;
  merged.reserve(inherited.size() + overrides.size());
  for (const auto& entry : inherited) {
    bool replaced = false;
    for (const auto& variable : overrides) {
      if (NameOf(entry) == variable.name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.push_back(entry);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    // A name given twice: the later value wins, in the place of the later one.
    bool later = false;
    for (std::size_t j = i + 1; j < overrides.size(); ++j) {
      if (overrides[j].name == overrides[i].name) later = true;
    }
    if (!later) merged.push_back(overrides[i].name + "=" + overrides[i].value);
  }
  return merged;
}

}  // namespace morvantel::platform
