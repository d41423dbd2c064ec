#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/logging/progress_sink.h"

namespace morvantel::core::uninstall {

// One line to the progress sink of the run, when it has one.
inline void Report(logging::ProgressSink* progress, const std::string& line) {
  if (progress != nullptr) progress->Report(line);
}

// A manifest text member as text; the empty text when the member is absent.
inline std::string_view Text(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

}  // namespace morvantel::core::uninstall
