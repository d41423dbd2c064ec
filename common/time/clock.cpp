/*
 * Turns the system clock into 100 ns ticks and builds local time and stoppable waits on the
 * virtual methods of Clock, so another clock gets both by supplying its own readings and Sleep.
 */
#include "common/time/clock.h"

#include <thread>

#include "common/time/stoppable_wait.h"

namespace morvantel::common::time {
namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;

}  // namespace

DateTimeOffset Clock::LocalNow() const {
  const std::int64_t utc = UtcNowTicks();
  // One reading serves both the offset and the ticks, so the two describe the same moment.
  const int offset = LocalOffsetMinutes(utc);
  return DateTimeOffset{utc + offset * kTicksPerMinute, offset};
}

std::int64_t SystemClock::UtcNowTicks() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds towards the earlier tick before 1970 as well, where a plain cast would round up.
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
  return SleepInSlicesUnlessStopped(*this, duration, stop);
}

std::chrono::steady_clock::time_point SystemClock::SteadyNow() const {
  return std::chrono::steady_clock::now();
}

Clock& SystemClockInstance() {
  static SystemClock clock;
  return clock;
}

}  // namespace morvantel::common::time
