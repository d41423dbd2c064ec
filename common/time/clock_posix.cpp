#include <time.h>

#include <algorithm>
#include <limits>

#include "common/time/clock.h"

namespace morvantel::common::time {
namespace {

// Seconds since 1970 as time_t. A moment outside the years 1 to 9999, or one time_t
// cannot hold (possible where time_t is 32 bits), gets the offset of the nearest moment
// that fits.
time_t ToTimeT(std::int64_t utc_ticks) {
  const std::int64_t since_epoch =
      std::clamp<std::int64_t>(utc_ticks, 0, kMaxTicks) - kUnixEpochTicks;
  std::int64_t seconds = since_epoch / kTicksPerSecond;
  if (since_epoch % kTicksPerSecond < 0) --seconds;  // floor
  constexpr std::int64_t lowest = std::numeric_limits<time_t>::lowest();
  constexpr std::int64_t highest = std::numeric_limits<time_t>::max();
  return static_cast<time_t>(std::clamp(seconds, lowest, highest));
}

}  // namespace

int SystemClock::LocalOffsetMinutes(std::int64_t utc_ticks) const {
  // localtime_r need not read TZ itself; tzset once makes it do so.
  static const bool tz_read = (::tzset(), true);
  (void)tz_read;
  const time_t moment = ToTimeT(utc_ticks);
  struct tm local {};
  if (::localtime_r(&moment, &local) == nullptr) return 0;
  // Offsets of whole minutes are what a DateTimeOffset holds; the seconds of old local
  // mean times are dropped.
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace morvantel::common::time
