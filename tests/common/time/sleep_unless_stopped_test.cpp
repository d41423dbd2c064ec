/*
 * Holds SleepUnlessStopped to one answer on two clocks: true when the wait ran out, false when the
 * token was stopped. The fake clock shows exact sleeps and ticks, while the system clock really
 * waits, so its cases last a millisecond at most or end by a stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/time/clock.h"
#include "common/time/fake_clock.h"

namespace morvantel::common::time {
namespace {

using std::chrono::milliseconds;

TEST(SleepUnlessStopped, FakeClockRecordsAnUnstoppedWaitAsASleep) {
  FakeClock clock(1'000);
  std::stop_source never;

  EXPECT_TRUE(clock.SleepUnlessStopped(milliseconds(5000), never.get_token()));
  EXPECT_EQ(clock.Sleeps(), std::vector<milliseconds>{milliseconds(5000)});
  EXPECT_EQ(clock.UtcNowTicks(), 1'000 + 5000 * kTicksPerMillisecond);
}

TEST(SleepUnlessStopped, AStoppedTokenEndsTheWaitBeforeItBegins) {
  FakeClock fake(1'000);
  SystemClock system;
  std::stop_source cancel;
  cancel.request_stop();

  EXPECT_FALSE(fake.SleepUnlessStopped(milliseconds(5000), cancel.get_token()));
  EXPECT_TRUE(fake.Sleeps().empty());
  EXPECT_EQ(fake.UtcNowTicks(), 1'000);
  // An hour: the test only ends because the stop is seen.
  EXPECT_FALSE(system.SleepUnlessStopped(std::chrono::hours(1), cancel.get_token()));
}

TEST(SleepUnlessStopped, SystemClockWakesWhenAnotherThreadStops) {
  SystemClock clock;
  std::stop_source cancel;
  // The request may land before the wait begins or during it, as the threads happen to run; the
  // answer must be false either way.
  std::jthread canceller([&cancel] { cancel.request_stop(); });

  EXPECT_FALSE(clock.SleepUnlessStopped(std::chrono::hours(1), cancel.get_token()));
}

TEST(SleepUnlessStopped, SystemClockWaitOfNoTimeIsNotStopped) {
  SystemClock clock;
  std::stop_source never;

  EXPECT_TRUE(clock.SleepUnlessStopped(milliseconds(0), never.get_token()));
  // A default-constructed token has no stop state, so no stop can ever reach this wait.
  EXPECT_TRUE(clock.SleepUnlessStopped(milliseconds(1), std::stop_token{}));
}

}  // namespace
}  // namespace morvantel::common::time
