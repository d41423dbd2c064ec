#pragma once

#include <string_view>

namespace morvantel::core::version {

// What a program built without a version calls itself.
inline constexpr std::string_view kUnknownProgramVersion = "0.0.0";

// This program's version as the build stamped it: four numbers joined by points
// ("1.0.0.0"), or kUnknownProgramVersion when the build set none. The result records and
// the store registration name the same one.
std::string_view ProgramVersion();

}  // namespace morvantel::core::version
