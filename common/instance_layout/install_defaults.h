#pragma once

#include <cstdint>
#include <string_view>

namespace morvantel::common::instance_layout {

// The install's defaults, where an operator gives nothing. Usage texts, the options
// object, the input resolution and every module that falls back to a default name them
// from here.
inline constexpr std::string_view kDefaultInstanceName = "Default";
// The system drive's root joined with kDefaultInstallDirName, in the Windows form an
// operator types.
inline constexpr std::string_view kDefaultInstallDir = "C:\\Morvantel";
inline constexpr std::string_view kDefaultInstallDirName = "Morvantel";
static_assert(kDefaultInstallDir.ends_with(kDefaultInstallDirName));
inline constexpr std::string_view kDefaultBaseUrl = "http://localhost:5055";
inline constexpr std::int32_t kDefaultAppPort = 5005;
inline constexpr std::int32_t kDefaultWorkflowPort = 5006;
inline constexpr std::int32_t kDefaultMgmtPort = 5007;

}  // namespace morvantel::common::instance_layout
