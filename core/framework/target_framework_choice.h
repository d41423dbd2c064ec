#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/logging/progress_sink.h"

namespace morvantel::core::framework {

// The best "lib/" folder of a NuGet package among the names, or nothing for none, as
// NuGetPayloadLayout::SelectTargetFramework describes it.
std::optional<std::string> ChooseTargetFramework(const std::vector<std::string>& names,
                                                 logging::ProgressSink* log);

}  // namespace morvantel::core::framework
