#include "platform/machine/environment.h"

// environ as the C library declares it: a declaration of its own would conflict with that
// one wherever a unity batch holds both.
#include <unistd.h>

#include <cstdlib>

namespace morvantel::platform {

EnvironmentLookup ProcessEnvironmentLookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void SetProcessEnvironmentVariable(std::string_view name, std::string_view value, bool overwrite) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), overwrite ? 1 : 0);
}

std::vector<std::string> CurrentProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace morvantel::platform
