#pragma once

#include <cstdint>

namespace morvantel::common::process {

// This process's id as the system numbers its processes (getpid, GetCurrentProcessId).
std::uint32_t CurrentProcessId();

}  // namespace morvantel::common::process
