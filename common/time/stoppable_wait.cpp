#include "common/time/stoppable_wait.h"

#include <algorithm>

namespace morvantel::common::time {

bool SleepInSlicesUnlessStopped(Clock& clock, std::chrono::milliseconds duration,
                                const std::stop_token& stop) {
  for (std::chrono::milliseconds left = duration; left > std::chrono::milliseconds::zero();) {
    if (stop.stop_requested()) return false;
    // A token no one can stop is slept through in one go.
    const auto slice = stop.stop_possible() ? std::min(left, kStopCheckInterval) : left;
    clock.Sleep(slice);
    left -= slice;
  }
  return !stop.stop_requested();
}

void WaitUntilStopped(Clock& clock, const std::stop_token& stop) {
  while (!stop.stop_requested()) clock.Sleep(kStopCheckInterval);
}

}  // namespace morvantel::common::time
