#pragma once

#include <cstdint>
#include <string>

namespace morvantel::core::uninstall {

// What an uninstall removes, as flags. On Windows the uninstaller acts on Services, Files
// and WebSite; PolkitRule and ServiceUser name artefacts of other platforms and are
// accepted and left alone.
enum class UninstallScope : std::uint32_t {
  None = 0,
  Services = 1,
  Files = 2,
  WebSite = 4,
  PolkitRule = 8,
  ServiceUser = 16,
  All = 31,
};

constexpr UninstallScope operator|(UninstallScope a, UninstallScope b) {
  return static_cast<UninstallScope>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr UninstallScope& operator|=(UninstallScope& a, UninstallScope b) {
  return a = a | b;
}
constexpr UninstallScope operator&(UninstallScope a, UninstallScope b) {
  return static_cast<UninstallScope>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

// Whether every flag of `flag` is set in the scope.
constexpr bool HasFlag(UninstallScope scope, UninstallScope flag) {
  return (scope & flag) == flag;
}

// The names of the set flags in ascending order joined by ", " ("Services, Files"),
// "All" for the full set, "None" for none. Bits outside the five flags are written as
// their number, so no value is lost in a log line.
std::string ToString(UninstallScope scope);

}  // namespace morvantel::core::uninstall
