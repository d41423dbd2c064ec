/*
 * Checks that a timer started by ClockThreadTimers waits on the given clock, calls back on a
 * thread of its own, and can be released before it is due or from inside its own callback. A fake
 * clock stands in where the wait should end, and a clock that sleeps until stopped where it should
 * not.
 */
#include "core/registration/one_shot_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/time/fake_clock.h"
#include "common/time/stoppable_wait.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::registration {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Only guards against a hang; nothing here is timed.
const auto kGuard = morvantel::testing::Scaled(std::chrono::seconds(10));

// A clock whose stoppable sleep lasts until it is stopped: a timer on it is due never.
class NeverDueClock final : public common::time::Clock {
 public:
  std::int64_t UtcNowTicks() const override { return 0; }
  int LocalOffsetMinutes(std::int64_t) const override { return 0; }
  void Sleep(milliseconds) override {}
  bool SleepUnlessStopped(milliseconds, const std::stop_token& stop) override {
    {
      // The flag is set under the mutex and the notice follows, so WaitUntilSleeping sees the flag
      // even if the sleep began before it was called.
      std::lock_guard entered(state_mutex_);
      sleeping_ = true;
    }
    sleeping_changed_.notify_all();
    common::time::WaitUntilStopped(common::time::SystemClockInstance(), stop);
    return false;
  }
  std::chrono::steady_clock::time_point SteadyNow() const override { return {}; }

  void WaitUntilSleeping() {
    std::unique_lock lock(state_mutex_);
    sleeping_changed_.wait_for(lock, kGuard, [this] { return sleeping_; });
  }

 private:
  std::mutex state_mutex_;
  std::condition_variable sleeping_changed_;
  bool sleeping_ = false;
};

TEST(ClockThreadTimersTest, CallsBackOnAnotherThreadAfterTheClocksWait) {
  common::time::FakeClock clock;
  ClockThreadTimers timers(clock);
  std::promise<std::thread::id> called;

  auto timer = timers.Start(seconds(120), [&] { called.set_value(std::this_thread::get_id()); });

  std::future<std::thread::id> on = called.get_future();
  ASSERT_EQ(on.wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(on.get() != std::this_thread::get_id());
  // Releasing the timer joins its thread first, so the list of sleeps is read only when nothing
  // can still add to it.
  timer.reset();
  EXPECT_EQ(clock.Sleeps(), (std::vector<milliseconds>{seconds(120)}));
}

TEST(ClockThreadTimersTest, ReleasedBeforeItIsDueNeverCallsBack) {
  NeverDueClock clock;
  ClockThreadTimers timers(clock);
  bool called = false;

  auto timer = timers.Start(seconds(30), [&] { called = true; });
  // Without this wait the release could come before the thread had begun to sleep, and the test
  // would not show that a sleep under way is broken off.
  clock.WaitUntilSleeping();
  timer.reset();  // stops the wait and joins

  EXPECT_FALSE(called);
}

// The retry queue re-arms from inside a pass, which releases the very timer running it.
TEST(ClockThreadTimersTest, CallbackMayReleaseItsOwnTimer) {
  static common::time::FakeClock clock;  // outlives the thread, which ends on its own
  ClockThreadTimers timers(clock);
  struct Shared {
    std::mutex mutex;
    std::unique_ptr<OneShotTimer> timer;
    std::promise<void> finished;
  };
  // The callback holds its own share of this state, because its thread may still be running when
  // the test body has returned.
  auto shared = std::make_shared<Shared>();
  std::future<void> finished = shared->finished.get_future();

  {
    // The fake wait can end at once, so the callback may start before Start's result is stored.
    // Holding the mutex across the assignment makes the callback wait until there is a timer to
    // take.
    std::lock_guard lock(shared->mutex);
    shared->timer = timers.Start(seconds(1), [shared] {
      std::unique_ptr<OneShotTimer> self;
      {
        std::lock_guard inner(shared->mutex);
        self = std::move(shared->timer);
      }
      // The timer is released after the inner lock is gone, on the very thread it runs. A release
      // that joined here would wait for itself; the promise is kept only if reset returns.
      self.reset();
      shared->finished.set_value();
    });
  }

  EXPECT_EQ(finished.wait_for(kGuard), std::future_status::ready);
}

}  // namespace
}  // namespace morvantel::core::registration
