#pragma once

#include <filesystem>

#include "platform/machine/environment.h"

namespace morvantel::platform {

// The user's temporary folder as Windows finds it: TMP, else TEMP (both set for a process
// that sees the simulated machine), else the system's own temporary folder.
std::filesystem::path UserTempFolder(const EnvironmentLookup& environment);

}  // namespace morvantel::platform
