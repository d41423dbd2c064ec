#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/time/clock.h"

namespace morvantel::core::registration {

// A callback due once, later. Destroying the handle releases the timer: a call that has not
// started yet never happens, and one that is running is waited for (unless the handle is
// destroyed by that very call, which then simply runs to its end).
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
};

// Where one-shot timers come from, so that tests can see what was armed and fire it
// themselves instead of waiting.
class OneShotTimers {
 public:
  virtual ~OneShotTimers() = default;
  // Runs the callback once, `due` from now, off the calling thread.
  virtual std::unique_ptr<OneShotTimer> Start(std::chrono::seconds due,
                                              std::function<void()> callback) = 0;
};

// Each timer waits on a thread of its own through the clock's stoppable sleep.
class ClockThreadTimers final : public OneShotTimers {
 public:
  explicit ClockThreadTimers(common::time::Clock& clock);

  std::unique_ptr<OneShotTimer> Start(std::chrono::seconds due,
                                      std::function<void()> callback) override;

 private:
  common::time::Clock& clock_;
};

}  // namespace morvantel::core::registration
