#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::platform {

// Reads one environment variable. The process's own environment by default; tests pass
// a map so that nothing global is changed.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentLookup ProcessEnvironmentLookup();

// Sets a variable of this process's own environment, which the programs it starts inherit;
// without `overwrite` a variable that is set keeps its value.
void SetProcessEnvironmentVariable(std::string_view name, std::string_view value, bool overwrite);

struct EnvironmentVariable {
  std::string name;
  std::string value;
  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

// A lookup over the given variables first, then over the fallback (when given).
EnvironmentLookup OverlayEnvironmentLookup(std::vector<EnvironmentVariable> variables,
                                           EnvironmentLookup fallback = nullptr);

// The process environment ("NAME=value" entries) with the overrides applied: a variable
// named in the overrides replaces the inherited one, new ones are appended in order.
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<EnvironmentVariable>& overrides);

// The current process environment as "NAME=value" entries.
std::vector<std::string> CurrentProcessEnvironment();

}  // namespace morvantel::platform
