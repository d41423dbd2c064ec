#include "common/time/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/time/fake_clock.h"
#include "tests/support/param_names.h"

namespace morvantel::common::time {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kMorning = 639'079'497'000'000'000;  // 2026-03-01T08:15:00

// Sets the process's TZ for one test and puts the old value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::int64_t At(int year, int month, int day, int hour = 12) {
  return *FromCivil(CivilTime{year, month, day, hour, 0, 0, 0});
}

TEST(FakeClock, SleepRecordsTheWaitAndMovesBothClocksAtOnce) {
  FakeClock clock(kMorning, 60);
  const auto steady_before = clock.SteadyNow();

  clock.Sleep(milliseconds(1500));
  clock.Sleep(milliseconds(250));

  EXPECT_EQ(clock.Sleeps(), (std::vector<milliseconds>{milliseconds(1500), milliseconds(250)}));
  EXPECT_EQ(clock.UtcNowTicks(), kMorning + 1750 * kTicksPerMillisecond);
  EXPECT_EQ(clock.SteadyNow() - steady_before, milliseconds(1750));
}

TEST(FakeClock, WaitsOfNoTimeAreRecordedButMoveNothing) {
  FakeClock clock(kMorning);
  const auto steady_before = clock.SteadyNow();
  clock.Sleep(milliseconds(0));
  clock.Sleep(milliseconds(-5));
  clock.Advance(milliseconds(-5));
  EXPECT_EQ(clock.Sleeps(), (std::vector<milliseconds>{milliseconds(0), milliseconds(-5)}));
  EXPECT_EQ(clock.UtcNowTicks(), kMorning);
  EXPECT_EQ(clock.SteadyNow(), steady_before);
}

TEST(FakeClock, AdvanceMovesTimeWithoutRecordingASleep) {
  FakeClock clock(kMorning);
  const auto steady_before = clock.SteadyNow();
  clock.Advance(milliseconds(60'000));
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(clock.UtcNowTicks(), kMorning + kTicksPerMinute);
  EXPECT_EQ(clock.SteadyNow() - steady_before, milliseconds(60'000));
}

TEST(FakeClock, SettingTheWallClockLeavesTheSteadyClock) {
  FakeClock clock(kMorning);
  clock.Advance(milliseconds(10));
  const auto steady = clock.SteadyNow();
  clock.SetUtcTicks(0);
  EXPECT_EQ(clock.UtcNowTicks(), 0);
  EXPECT_EQ(clock.SteadyNow(), steady);
}

TEST(FakeClock, NowValuesFollowTheConfiguredOffset) {
  FakeClock clock(kMorning, -300);
  EXPECT_EQ(clock.UtcNow(), (DateTimeOffset{kMorning, 0}));
  EXPECT_EQ(clock.LocalNow(), (DateTimeOffset{kMorning - 300 * kTicksPerMinute, -300}));
  EXPECT_EQ(FormatConsoleRecordTime(clock.LocalNow()), "2026-03-01T03:15:00.0000000-05:00");

  clock.SetLocalOffsetMinutes(330);
  EXPECT_EQ(clock.LocalOffsetMinutes(kMorning), 330);
  EXPECT_EQ(clock.LocalNow(), (DateTimeOffset{kMorning + 330 * kTicksPerMinute, 330}));
  EXPECT_EQ(clock.LocalNow().UtcTicks(), kMorning);
}

TEST(FakeClock, SleepsFromManyThreadsAreAllCounted) {
  FakeClock clock(kMorning);
  constexpr int kThreads = 4;
  constexpr int kSleepsEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < kSleepsEach; ++i) clock.Sleep(milliseconds(1));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clock.Sleeps().size(), static_cast<std::size_t>(kThreads * kSleepsEach));
  EXPECT_EQ(clock.UtcNowTicks(), kMorning + kThreads * kSleepsEach * kTicksPerMillisecond);
}

struct ZoneCase {
  const char* tz;
  std::int64_t utc_ticks;
  int expected_minutes;

  friend void PrintTo(const ZoneCase& c, std::ostream* out) {
    *out << c.tz << " at " << c.utc_ticks;
  }
};

class SystemClockOffset : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(SystemClockOffset, ComesFromTheProcessTimeZone) {
  // POSIX TZ rules, so the cases do not depend on the zone files installed.
  ScopedTimeZone zone(GetParam().tz);
  EXPECT_EQ(SystemClock().LocalOffsetMinutes(GetParam().utc_ticks), GetParam().expected_minutes)
      << GetParam().tz;
}

INSTANTIATE_TEST_SUITE_P(
    Clock, SystemClockOffset,
    ::testing::Values(ZoneCase{"UTC0", kMorning, 0},
                      ZoneCase{"EST5EDT,M3.2.0,M11.1.0", At(2026, 1, 15), -300},
                      ZoneCase{"EST5EDT,M3.2.0,M11.1.0", At(2026, 7, 15), -240},
                      ZoneCase{"<+0530>-5:30", kMorning, 330},
                      ZoneCase{"<-0930>9:30", kMorning, -570},
                      ZoneCase{"<+0545>-5:45", kMorning, 345},
                      // The ends of the range of dates still get an offset.
                      ZoneCase{"<-03>3", 0, -180}, ZoneCase{"<+09>-9", kMaxTicks, 540},
                      ZoneCase{"<+09>-9", kMaxTicks + kTicksPerDay, 540},
                      ZoneCase{"<+09>-9", -kTicksPerDay, 540}),
    morvantel::test_names::NamedByText([](const ZoneCase& c) {
      return std::string(c.tz) + " at " + std::to_string(c.utc_ticks);
    }));

TEST(SystemClock, LocalNowIsUtcNowMovedByTheLocalOffset) {
  ScopedTimeZone zone("<-03>3");
  SystemClock clock;
  const DateTimeOffset local = clock.LocalNow();
  EXPECT_EQ(local.offset_minutes, -180);
  EXPECT_EQ(local.ticks, local.UtcTicks() - 180 * kTicksPerMinute);
}

TEST(SystemClock, UtcNowAgreesWithTheSystemTime) {
  const std::time_t before = std::time(nullptr);
  const std::int64_t ticks = SystemClock().UtcNowTicks();
  const std::time_t after = std::time(nullptr);
  const std::int64_t seconds = (ticks - kUnixEpochTicks) / kTicksPerSecond;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(SystemClock, SleepWaitsAtLeastTheRequestedTime) {
  SystemClock clock;
  const auto before = clock.SteadyNow();
  clock.Sleep(milliseconds(2));
  clock.Sleep(milliseconds(-1));
  EXPECT_GE(clock.SteadyNow() - before, milliseconds(2));
}

TEST(SystemClock, InstanceIsOneObjectForTheProcess) {
  Clock& first = SystemClockInstance();
  EXPECT_EQ(&first, &SystemClockInstance());
  EXPECT_NE(dynamic_cast<SystemClock*>(&first), nullptr);
}

}  // namespace
}  // namespace morvantel::common::time
