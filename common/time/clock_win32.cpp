#include <windows.h>

#include <algorithm>

#include "common/time/clock.h"

namespace morvantel::common::time {

namespace {

// 1601-01-01, where a FILETIME counts from, in the clock's ticks.
constexpr std::int64_t kFileTimeEpochTicks = 504911232000000000LL;

FILETIME FileTimeOfTicks(std::int64_t utc_ticks) {
  const auto since_1601 = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(utc_ticks, kFileTimeEpochTicks, kMaxTicks) - kFileTimeEpochTicks);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(since_1601 & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(since_1601 >> 32);
  return time;
}

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace

// The offset of the machine's own time zone at that moment, as Windows keeps the zone (its
// daylight rules included).
int SystemClock::LocalOffsetMinutes(std::int64_t utc_ticks) const {
  const FILETIME utc_time = FileTimeOfTicks(utc_ticks);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME local_time{};
  if (!::FileTimeToSystemTime(&utc_time, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !::SystemTimeToFileTime(&local, &local_time)) {
    return 0;
  }
  return static_cast<int>((TicksOf(local_time) - TicksOf(utc_time)) / kTicksPerMinute);
}

}  // namespace morvantel::common::time
