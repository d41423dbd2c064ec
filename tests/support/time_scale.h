#pragma once

#include <chrono>

namespace morvantel::testing {

// The factor by which tests stretch the wall-clock limits they give real processes, peers
// and sockets: 1 on a plain build, more on a sanitizer build, whose code runs several times
// slower (the build sets its default), and whatever the environment variable
// MORVANTEL_TEST_TIME_SCALE says (a number of 1 or more) on a machine that is slow for other
// reasons. Limits that stand for the product's own values are never scaled.
double TimeScale();

// The duration stretched by the time scale, rounded up to its own unit.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> limit) {
  const double stretched = static_cast<double>(limit.count()) * TimeScale();
  const auto whole = static_cast<Rep>(stretched);
  return std::chrono::duration<Rep, Period>(whole < stretched ? whole + 1 : whole);
}

}  // namespace morvantel::testing
