/*
 * Runs the downloader against a fake peer that hands out scripted answers, to pin down when a
 * throttled download is sent again, how long it waits first and how a stop breaks it off. Each
 * download test supplies its own clock, and the waits asked of that clock or the stop raised
 * through it show what the retry loop did. The peer's request count then tells whether another
 * request followed. The last test skips the peer and calls the delay calculation directly for its
 * boundary values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/downloader.h"
#include "core/net/http_errors.h"
#include "core/net/retry_policy.h"
#include "tests/support/fake_peer.h"
#include "tests/support/stoppable_wait_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::net {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kBody = "framework package";

// 2026-03-01T08:15:00Z, a Sunday.
std::int64_t MorningTicks() {
  // The HTTP dates in the case tables are offsets from this instant, so 08:15:30 means a 30 s
  // wait; moving it changes the expected waits.
  return *common::time::FromCivil({.year = 2026, .month = 3, .day = 1, .hour = 8, .minute = 15});
}

// Without a value the header is left out entirely, which is what selects the doubling delays. The
// body differs from kBody, so an error page taken for the file would fail the digest check.
PeerAnswer Throttled(int status, std::optional<std::string> retry_after = std::nullopt) {
  PeerAnswer answer{.status = status, .body = "slow down"};
  if (retry_after) answer.headers.emplace_back("Retry-After", *retry_after);
  return answer;
}

// The count must not be negative, since the cast would turn it into a huge size.
std::vector<PeerAnswer> Repeat(int count, const PeerAnswer& answer) {
  return std::vector<PeerAnswer>(static_cast<std::size_t>(count), answer);
}

std::vector<PeerAnswer> Then(std::vector<PeerAnswer> answers, const PeerAnswer& last) {
  answers.push_back(last);
  return answers;
}

std::vector<milliseconds> Seconds(std::initializer_list<int> values) {
  std::vector<milliseconds> waits;
  for (int value : values) waits.emplace_back(seconds{value});
  return waits;
}

// Only the delay calculation uses clock_; the download tests build their own clocks, because they
// need a fresh record of sleeps or a way to stop.
class DownloaderRetryTest : public ::testing::Test {
 protected:
  std::string Sha256Of(std::string_view text) const {
    return tools::package_builders::Sha256Hex(text);
  }

  common::time::FakeClock clock_{MorningTicks()};
  TempDir scratch_{"morvantel-download"};
};

// Only 429 and 503 are waited out, at most five times; the sixth answer is taken as it is.
TEST_F(DownloaderRetryTest, ThrottledAnswersAreRetriedAfterTheirWait) {
  const PeerAnswer file{.body = std::string(kBody)};
  struct Case {
    const char* name;
    std::vector<PeerAnswer> answers;
    std::vector<milliseconds> waits;
    int failing_status;  // 0: the download succeeds
  };
  // A Retry-After of 120 is cut to 60 s. Without the header the wait doubles from 2 s, so six
  // throttled answers give 2, 4, 8, 16 and 32 s, and the sixth answer's status becomes the
  // failure.
  const std::vector<Case> cases = {
      {"503 with Retry-After 120 s five times, then the file",
       Then(Repeat(5, Throttled(503, "120")), file), Seconds({60, 60, 60, 60, 60}), 0},
      {"429 without Retry-After six times", Repeat(6, Throttled(429)), Seconds({2, 4, 8, 16, 32}),
       429},
      {"503 without Retry-After six times", Repeat(6, Throttled(503)), Seconds({2, 4, 8, 16, 32}),
       503},
      {"Retry-After 0 retries at once", {Throttled(429, "0"), file}, Seconds({0}), 0},
      {"Retry-After in seconds",
       {Throttled(503, "7"), Throttled(429, "3"), file},
       Seconds({7, 3}),
       0},
      {"Retry-After as a date 30 s ahead",
       {Throttled(503, "Sun, 01 Mar 2026 08:15:30 GMT"), file},
       Seconds({30}),
       0},
      {"Retry-After as a date that has passed",
       {Throttled(429, "Sun, 01 Mar 2026 08:00:00 GMT"), file},
       Seconds({0}),
       0},
      {"unreadable Retry-After counts as none", {Throttled(503, "soon"), file}, Seconds({2}), 0},
      {"500 is not retried", {Throttled(500, "1"), file}, {}, 500},
      {"404 is not retried", {Throttled(404), file}, {}, 404},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock for each case keeps earlier sleeps out of the comparison and measures the date
    // cases from the same morning.
    common::time::FakeClock clock(MorningTicks());
    Downloader downloader(std::make_shared<CurlHttpClient>(), "", clock);
    FakePeer peer;
    for (const PeerAnswer& answer : c.answers) peer.Enqueue(answer);
    const fs::path destination = scratch_ / "Framework.mvpck";
    fs::remove(destination);

    // Stays 0 unless an HttpStatusError is caught; an exception of another type escapes and fails
    // the test.
    int status = 0;
    try {
      downloader.DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), destination, Sha256Of(kBody));
    } catch (const HttpStatusError& error) {
      status = error.status_code();
    }

    EXPECT_EQ(status, c.failing_status);
    EXPECT_EQ(clock.Sleeps(), c.waits);
    // Each wait follows one answer and the final answer has none: waits of 7 and 3 s mean three
    // requests. For the 500 case it is one, so the file queued behind it was not asked for.
    EXPECT_EQ(peer.RequestCount(), c.waits.size() + 1);
    EXPECT_EQ(fs::exists(destination), c.failing_status == 0);
    if (c.failing_status == 0) {
      EXPECT_EQ(ReadText(destination), kBody);
    }
    EXPECT_FALSE(fs::exists(destination.string() + ".part"));
  }
}

// The wait is part of the cancellable download: a stop during it sends nothing more.
TEST_F(DownloaderRetryTest, CancellationDuringTheWaitEndsTheDownload) {
  // Raises the stop on the downloading thread once the inner sleep has returned, so the token must
  // be looked at between the wait and the next request.
  class StoppingClock final : public common::time::Clock {
   public:
    explicit StoppingClock(std::stop_source& source) : source_(source) {}
    std::int64_t UtcNowTicks() const override { return inner_.UtcNowTicks(); }
    int LocalOffsetMinutes(std::int64_t ticks) const override {
      return inner_.LocalOffsetMinutes(ticks);
    }
    void Sleep(milliseconds duration) override {
      inner_.Sleep(duration);
      source_.request_stop();
    }
    std::chrono::steady_clock::time_point SteadyNow() const override { return inner_.SteadyNow(); }

   private:
    common::time::FakeClock inner_;
    std::stop_source& source_;
  };
  std::stop_source cancel_install;
  StoppingClock clock(cancel_install);
  FakePeer peer;
  peer.Enqueue(Throttled(503));
  // Queued so that a download ignoring the stop would succeed and fail the expectation below.
  peer.Enqueue(PeerAnswer{.body = std::string(kBody)});
  Downloader downloader(std::make_shared<CurlHttpClient>(), "", clock);

  EXPECT_THROW(
      downloader.DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), scratch_ / "Framework.mvpck",
                                        Sha256Of(kBody), std::nullopt, cancel_install.get_token()),
      HttpCancelledError);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

// A cancellation that arrives while the download waits out a throttled answer ends the
// wait there, not when the server's (up to a minute) delay has passed.
TEST_F(DownloaderRetryTest, CancellationEndsTheWaitAtOnce) {
  morvantel::testing::StoppableWaitClock clock;
  std::stop_source cancel_install;
  // Holds the stop back until the wait has begun, so it cannot arrive before the first request.
  // Declared after the clock and the stop source, the thread is joined before either is destroyed.
  std::jthread canceller([&] {
    clock.WaitEntered().wait();
    cancel_install.request_stop();
  });
  FakePeer peer;
  peer.Enqueue(Throttled(503, "60"));
  Downloader downloader(std::make_shared<CurlHttpClient>(), "", clock);

  EXPECT_THROW(
      downloader.DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), scratch_ / "Framework.mvpck",
                                        Sha256Of(kBody), std::nullopt, cancel_install.get_token()),
      HttpCancelledError);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST_F(DownloaderRetryTest, RetryDelayFollowsRetryAfterWithinZeroToSixtySeconds) {
  struct Case {
    std::optional<std::string> retry_after;
    int attempt;
    milliseconds wait;
  };
  // The attempt number matters only when the header is absent or unreadable: "-5" at attempt 3
  // gives 8 s and "1.5" at attempt 2 gives 4 s. A digit string too long for a 64-bit integer still
  // counts as a large number and is cut to 60 s. A date one second past gives 0, not the 16 s of
  // attempt 4.
  const std::vector<Case> cases = {
      {std::nullopt, 1, seconds{2}},
      {std::nullopt, 5, seconds{32}},
      {"45", 1, seconds{45}},
      {"60", 1, seconds{60}},
      {"61", 1, seconds{60}},
      {"99999999999999999999999", 1, seconds{60}},
      {"-5", 3, seconds{8}},
      {"1.5", 2, seconds{4}},
      {"Sun, 01 Mar 2026 08:15:59 GMT", 1, seconds{59}},
      {"Sun, 01 Mar 2026 09:15:00 GMT", 1, seconds{60}},
      {"Sun, 01 Mar 2026 08:14:59 GMT", 4, seconds{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("(none)"));
    HttpResponseHead answer{.status_code = 503};
    if (c.retry_after) answer.headers.Add("Retry-After", *c.retry_after);
    EXPECT_EQ(RetryDelay(Downloader::kRetryPolicy, answer, c.attempt, clock_, nullptr), c.wait);
  }
}

}  // namespace
}  // namespace morvantel::core::net
