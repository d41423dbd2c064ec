#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "common/time/date_time.h"

namespace morvantel::common::time {

// The one seam for reading time and for waiting. Nothing in the product reads the system
// clock or sleeps directly, so tests can run a whole back-off schedule at once.
class Clock {
 public:
  virtual ~Clock() = default;
  // UTC now, in 100 ns ticks from 0001-01-01.
  virtual std::int64_t UtcNowTicks() const = 0;
  // The local offset from UTC, in minutes, at the given UTC moment.
  virtual int LocalOffsetMinutes(std::int64_t utc_ticks) const = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // As Sleep, but a stop requested on the token (from any thread) ends the wait early.
  // False when the wait was stopped, or the token was already stopped before it began.
  // This default checks the token only before and after Sleep; a clock that really waits
  // overrides it so that a stop is seen during the wait.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop);

  DateTimeOffset UtcNow() const { return OffsetAtUtc(UtcNowTicks()); }
  DateTimeOffset LocalNow() const;
  // Monotonic reading for measuring how long something took.
  virtual std::chrono::steady_clock::time_point SteadyNow() const = 0;
};

// The machine's clock: system time, the TZ of the process, real sleeps.
class SystemClock final : public Clock {
 public:
  std::int64_t UtcNowTicks() const override;
  int LocalOffsetMinutes(std::int64_t utc_ticks) const override;
  void Sleep(std::chrono::milliseconds duration) override;
  bool SleepUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) override;
  std::chrono::steady_clock::time_point SteadyNow() const override;
};

// The process-wide system clock, for the entry point to hand down.
Clock& SystemClockInstance();

}  // namespace morvantel::common::time
