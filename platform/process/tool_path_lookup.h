#pragma once

#include <string>
#include <vector>

#include "platform/machine/environment.h"

namespace morvantel::platform {

// What the tool runners of both builds share to find a tool.

// The search path a tool is looked up on: the last PATH of the overrides, else the
// process's own.
std::string SearchPathOf(const std::vector<EnvironmentVariable>& overrides);

// What separates the entries of a search path: ':' here, ';' on Windows.
char SearchPathSeparator();

}  // namespace morvantel::platform
