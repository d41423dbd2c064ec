#include "common/time/stoppable_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/time/fake_clock.h"

namespace morvantel::common::time {
namespace {

using std::chrono::milliseconds;

// Records each slice slept and requests the stop while the chosen slice sleeps: the stop
// comes during the wait with no timing involved.
class StopInSliceClock final : public Clock {
 public:
  explicit StopInSliceClock(std::optional<int> stop_in_slice) : stop_in_slice_(stop_in_slice) {}

  std::int64_t UtcNowTicks() const override { return inner_.UtcNowTicks(); }
  int LocalOffsetMinutes(std::int64_t ticks) const override {
    return inner_.LocalOffsetMinutes(ticks);
  }
  std::chrono::steady_clock::time_point SteadyNow() const override { return inner_.SteadyNow(); }
  void Sleep(milliseconds duration) override {
    inner_.Sleep(duration);
    if (stop_in_slice_ && static_cast<int>(inner_.Sleeps().size()) == *stop_in_slice_) {
      stop_.request_stop();
    }
  }

  std::stop_source& Stop() { return stop_; }
  std::vector<milliseconds> Sleeps() const { return inner_.Sleeps(); }

 private:
  FakeClock inner_;
  std::optional<int> stop_in_slice_;
  std::stop_source stop_;
};

TEST(StoppableWaitTest, AStopIsSeenBeforeDuringAndAfterTheWaitBegins) {
  const milliseconds slice = kStopCheckInterval;
  struct Case {
    const char* name;
    bool stopped_before;
    std::optional<int> stop_in_slice;
    milliseconds duration;
    bool slept_unstopped;
    std::vector<milliseconds> sleeps;
  };
  const std::vector<Case> cases = {
      {"stopped before", true, std::nullopt, 3 * slice, false, {}},
      {"stopped before, no time", true, std::nullopt, milliseconds(0), false, {}},
      {"stopped in the first slice", false, 1, 3 * slice, false, {slice}},
      {"stopped in a later slice", false, 2, 3 * slice, false, {slice, slice}},
      {"stopped in the last slice", false, 3, 3 * slice, false, {slice, slice, slice}},
      {"never stopped",
       false,
       std::nullopt,
       2 * slice + milliseconds(7),
       true,
       {slice, slice, milliseconds(7)}},
      {"no time", false, std::nullopt, milliseconds(0), true, {}},
      {"less than no time", false, std::nullopt, milliseconds(-5), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopInSliceClock clock(c.stop_in_slice);
    if (c.stopped_before) clock.Stop().request_stop();

    EXPECT_EQ(SleepInSlicesUnlessStopped(clock, c.duration, clock.Stop().get_token()),
              c.slept_unstopped);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
  }
}

TEST(StoppableWaitTest, AStopAfterTheWaitEndedLeavesItsAnswerAndEndsTheNextAtOnce) {
  StopInSliceClock clock(std::nullopt);
  const std::stop_token token = clock.Stop().get_token();

  EXPECT_TRUE(SleepInSlicesUnlessStopped(clock, kStopCheckInterval, token));
  clock.Stop().request_stop();
  EXPECT_FALSE(SleepInSlicesUnlessStopped(clock, kStopCheckInterval, token));
  WaitUntilStopped(clock, token);

  EXPECT_EQ(clock.Sleeps(), std::vector<milliseconds>{kStopCheckInterval});
}

TEST(StoppableWaitTest, ATokenNoOneCanStopIsSleptThroughInOneGo) {
  StopInSliceClock clock(std::nullopt);

  EXPECT_TRUE(SleepInSlicesUnlessStopped(clock, milliseconds(5000), std::stop_token{}));
  EXPECT_EQ(clock.Sleeps(), std::vector<milliseconds>{milliseconds(5000)});
}

TEST(StoppableWaitTest, WaitUntilStoppedSleepsSlicesUntilTheStop) {
  StopInSliceClock clock(4);

  WaitUntilStopped(clock, clock.Stop().get_token());

  EXPECT_EQ(clock.Sleeps(), std::vector<milliseconds>(4, kStopCheckInterval));
}

// Sleeps on the system clock and tells when its first slice begins.
class SignallingSystemClock final : public Clock {
 public:
  std::int64_t UtcNowTicks() const override { return SystemClockInstance().UtcNowTicks(); }
  int LocalOffsetMinutes(std::int64_t ticks) const override {
    return SystemClockInstance().LocalOffsetMinutes(ticks);
  }
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return SystemClockInstance().SteadyNow();
  }
  void Sleep(milliseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      sleeping_ = true;
    }
    sleeping_changed_.notify_all();
    SystemClockInstance().Sleep(duration);
  }
  // A plain condition variable: std::atomic's wait is the very facility that loses a wake-up
  // in the Windows build.
  void WaitUntilSleeping() {
    std::unique_lock lock(mutex_);
    sleeping_changed_.wait(lock, [this] { return sleeping_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable sleeping_changed_;
  bool sleeping_ = false;
};

// The fault this mends: a wait woken by a std::stop_callback that another thread runs, and
// a join right after, hung within a few rounds in the Windows build. Each round stops an
// hour's wait from another thread, before it begins or while it sleeps, and joins.
TEST(StoppableWaitTest, StopsFromAnotherThreadEndEveryWaitAndItsJoin) {
  for (int round = 0; round < 20; ++round) {
    const bool while_sleeping = round % 2 == 1;
    SignallingSystemClock clock;
    std::stop_source cancel;
    bool slept_unstopped = true;
    {
      std::jthread waiter([&] {
        slept_unstopped =
            SleepInSlicesUnlessStopped(clock, std::chrono::hours(1), cancel.get_token());
      });
      if (while_sleeping) clock.WaitUntilSleeping();
      cancel.request_stop();
    }
    EXPECT_FALSE(slept_unstopped) << "round " << round;
  }
}

}  // namespace
}  // namespace morvantel::common::time
