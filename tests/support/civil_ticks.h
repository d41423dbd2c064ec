#pragma once

#include <cstdint>

#include "common/time/date_time.h"

namespace morvantel::testing {

// The ticks (100 ns units) of a UTC calendar moment, the fraction of its second in ticks.
inline std::int64_t Ticks(int year, int month, int day, int hour, int minute, int second,
                          int fraction = 0) {
  return *common::time::FromCivil({year, month, day, hour, minute, second, fraction});
}

// The same moment with the fraction of its second in milliseconds.
inline std::int64_t TicksWithMilliseconds(int year, int month, int day, int hour, int minute,
                                          int second, int milliseconds) {
  return Ticks(year, month, day, hour, minute, second, milliseconds * 10'000);
}

}  // namespace morvantel::testing
