#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/diagnostics_signals.h"

namespace morvantel::core::diagnostics {

// The next-step blocks that the findings call for, in the report's order; the fallback
// block when nothing decisive was found. The exception's message is masked as every
// shown line is.
std::vector<std::string> NextSteps(const DiagnosticsSignals& signals, int management_port,
                                   std::string_view install_dir);

}  // namespace morvantel::core::diagnostics
