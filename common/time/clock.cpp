#include "common/time/clock.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace morvantel::common::time {
namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;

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

DateTimeOffset Clock::LocalNow() const {
  const std::int64_t utc = UtcNowTicks();
  const int offset = LocalOffsetMinutes(utc);
  return DateTimeOffset{utc + offset * kTicksPerMinute, offset};
}

std::int64_t SystemClock::UtcNowTicks() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<Ticks>(since_epoch).count() + kUnixEpochTicks;
}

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

void SystemClock::Sleep(std::chrono::milliseconds duration) {
  if (duration > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(duration);
}

bool Clock::SleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  Sleep(duration);
  return !stop.stop_requested();
}

bool SystemClock::SleepUnlessStopped(std::chrono::milliseconds duration,
                                     const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  if (duration <= std::chrono::milliseconds::zero()) return true;
  // Nothing ever notifies this variable; the stop token's own callback wakes the wait.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

std::chrono::steady_clock::time_point SystemClock::SteadyNow() const {
  return std::chrono::steady_clock::now();
}

Clock& SystemClockInstance() {
  static SystemClock clock;
  return clock;
}

}  // namespace morvantel::common::time
