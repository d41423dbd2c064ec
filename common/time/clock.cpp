#include "common/time/clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace morvantel::common::time {
namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;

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
