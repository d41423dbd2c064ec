#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>

#include "common/time/fake_clock.h"
#include "common/time/stoppable_wait.h"

namespace morvantel::testing {

// A clock for "a wait ends at once when the run is cancelled": a cancellable wait lasts
// until its stop is requested, however long it was asked to be, and a plain sleep (which
// no stop could end) fails the test. WaitEntered lets another thread stop the run while
// the wait is under way, with no timing involved.
class StoppableWaitClock final : public common::time::Clock {
 public:
  std::int64_t UtcNowTicks() const override { return inner_.UtcNowTicks(); }
  int LocalOffsetMinutes(std::int64_t ticks) const override {
    return inner_.LocalOffsetMinutes(ticks);
  }
  std::chrono::steady_clock::time_point SteadyNow() const override { return inner_.SteadyNow(); }

  void Sleep(std::chrono::milliseconds duration) override {
    ADD_FAILURE() << "a wait of " << duration.count() << " ms that no cancellation can end";
  }

  bool SleepUnlessStopped(std::chrono::milliseconds, const std::stop_token& stop) override {
    {
      std::lock_guard lock(mutex_);
      if (!entered_) {
        entered_ = true;
        entered_signal_.set_value();
      }
    }
    common::time::WaitUntilStopped(common::time::SystemClockInstance(), stop);
    return false;
  }

  // Ready once the first cancellable wait has begun.
  std::shared_future<void> WaitEntered() { return entered_future_; }

 private:
  common::time::FakeClock inner_;
  std::mutex mutex_;
  bool entered_ = false;
  std::promise<void> entered_signal_;
  std::shared_future<void> entered_future_ = entered_signal_.get_future().share();
};

}  // namespace morvantel::testing
