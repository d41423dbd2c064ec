#include "tests/support/recorded_request.h"

#include "common/text/ascii_text.h"

namespace morvantel::testing {

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (common::text::EqualsIgnoreCase(field, name)) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace morvantel::testing
