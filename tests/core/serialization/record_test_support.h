#pragma once

#include <string>
#include <string_view>

#include "common/time/fake_clock.h"
#include "core/serialization/setup_json_context.h"

namespace morvantel::core::serialization::testing_support {

// Indented goldens are kept readable with plain line feeds; the writer breaks lines with
// carriage return plus line feed.
inline std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The clock of the reads whose records take no time of their own: one fixed moment, so
// that nothing read depends on when the test runs.
inline const common::time::FakeClock& FixedReadClock() {
  static const common::time::FakeClock clock;
  return clock;
}

// The options of the product's own records, as the install reads and writes them.
inline const JsonOptionSet& Defaults() {
  return SetupJsonContext::Default().Options();
}

}  // namespace morvantel::core::serialization::testing_support
