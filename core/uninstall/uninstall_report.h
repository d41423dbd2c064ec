#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/logging/progress_sink.h"

namespace morvantel::core::uninstall {

using logging::ReportTo;

// A manifest text member as text; the empty text when the member is absent.
inline std::string_view Text(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

}  // namespace morvantel::core::uninstall
