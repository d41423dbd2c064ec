#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/downloader.h"
#include "core/net/transfer_progress.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::net {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::CapturingSink;
using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::RecordedRequest;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string ProgressSha256(std::string_view text) {
  return tools::package_builders::Sha256Hex(text);
}

std::vector<milliseconds> SlicedSeconds(std::initializer_list<int> values) {
  std::vector<milliseconds> waits;
  for (int value : values) waits.emplace_back(seconds{value});
  return waits;
}

// A throttled answer's wait is told before it starts and then at least every five seconds
// while it lasts: the injected clock is asked for slices of at most five seconds, each but
// the last followed by a line. A short wait is one sleep after its announcement.
TEST(DownloaderProgressTest, LongRetryWaitIsToldAtLeastEveryFiveSeconds) {
  struct Case {
    const char* name;
    std::string retry_after;
    std::vector<milliseconds> sleeps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"Retry-After 12 s",
       "12",
       SlicedSeconds({5, 5, 2}),
       {"Framework.mvpck: the server answered 503 (Service Unavailable), retrying in 12 s "
        "(attempt 2 of 6).",
        "Framework.mvpck: retrying in 7 s.", "Framework.mvpck: retrying in 2 s."}},
      {"Retry-After 300 s, clamped to a minute",
       "300",
       SlicedSeconds({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}),
       {"Framework.mvpck: the server answered 503 (Service Unavailable), retrying in 60 s "
        "(attempt 2 of 6).",
        "Framework.mvpck: retrying in 55 s.", "Framework.mvpck: retrying in 50 s.",
        "Framework.mvpck: retrying in 45 s.", "Framework.mvpck: retrying in 40 s.",
        "Framework.mvpck: retrying in 35 s.", "Framework.mvpck: retrying in 30 s.",
        "Framework.mvpck: retrying in 25 s.", "Framework.mvpck: retrying in 20 s.",
        "Framework.mvpck: retrying in 15 s.", "Framework.mvpck: retrying in 10 s.",
        "Framework.mvpck: retrying in 5 s."}},
      {"Retry-After 5 s is one wait",
       "5",
       SlicedSeconds({5}),
       {"Framework.mvpck: the server answered 503 (Service Unavailable), retrying in 5 s "
        "(attempt 2 of 6)."}},
  };
  constexpr std::string_view kBody = "framework package";
  TempDir scratch("morvantel-download");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::time::FakeClock clock;
    CapturingSink sink;
    FakePeer peer;
    peer.Enqueue(PeerAnswer{.status = 503, .headers = {{"Retry-After", c.retry_after}}});
    peer.Enqueue(PeerAnswer{.body = std::string(kBody)});
    const fs::path destination = scratch / "Framework.mvpck";
    fs::remove(destination);

    Downloader(std::make_shared<CurlHttpClient>(), "", clock, &sink)
        .DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), destination, ProgressSha256(kBody));

    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    EXPECT_EQ(sink.lines, c.lines);
    EXPECT_EQ(ReadText(destination), kBody);
  }
}

// Steady time that moves one second each time it is read, so that a transfer of many
// pieces spans many seconds without a real wait.
class TickingClock final : public common::time::Clock {
 public:
  std::int64_t UtcNowTicks() const override { return 0; }
  int LocalOffsetMinutes(std::int64_t) const override { return 0; }
  void Sleep(milliseconds) override {}
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return std::chrono::steady_clock::time_point{} + seconds{reads_++};
  }

 private:
  mutable std::atomic<long long> reads_{0};
};

std::string SlowPackageBytes() {
  std::string body(2'000'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31) % 251);
  return body;
}

// A slow transfer reports how far it got at least every five seconds: the bytes on disk
// (a resumed prefix included) of the whole length where the answer tells it.
TEST(DownloaderProgressTest, SlowTransferReportsItsBytesAndPercent) {
  const std::string body = SlowPackageBytes();
  struct Case {
    const char* name;
    std::size_t resumed;
    bool chunked;
  };
  const Case cases[] = {
      {"whole file with its length", 0, false},
      {"resumed after 500,000 bytes", 500'000, false},
      {"chunked, no length", 0, true},
  };
  TempDir scratch("morvantel-download");
  const std::regex known(
      R"(Downloading Framework\.mvpck: ([0-9,]+) of 2,000,000 bytes \(([0-9]+)%\)\.)");
  const std::regex unknown(R"(Downloading Framework\.mvpck: ([0-9,]+) bytes so far\.)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = scratch / "Framework.mvpck";
    fs::remove(destination);
    WriteFile(fs::path(destination.string() + ".part"), body.substr(0, c.resumed));
    FakePeer peer;
    peer.On("GET", "/Framework.mvpck", [&](const RecordedRequest& request) {
      if (!request.Header("Range")) return PeerAnswer{.body = body, .chunked = c.chunked};
      return PeerAnswer{.status = 206,
                        .headers = {{"Content-Range", "bytes " + std::to_string(c.resumed) + "-" +
                                                          std::to_string(body.size() - 1) + "/" +
                                                          std::to_string(body.size())}},
                        .body = body.substr(c.resumed)};
    });
    TickingClock clock;
    CapturingSink sink;

    // Without a floor: on this clock a transfer of a few milliseconds spans minutes.
    Downloader(std::make_shared<CurlHttpClient>(), "", clock, &sink, TransferFloor{})
        .DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), destination, ProgressSha256(body));

    EXPECT_EQ(ReadText(destination), body);
    ASSERT_FALSE(sink.lines.empty());
    long long previous = static_cast<long long>(c.resumed);
    for (const std::string& line : sink.lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, c.chunked ? unknown : known)) << line;
      std::string digits = match[1].str();
      std::erase(digits, ',');
      const long long bytes = std::stoll(digits);
      EXPECT_GT(bytes, previous) << line;
      EXPECT_LE(bytes, static_cast<long long>(body.size())) << line;
      if (!c.chunked) {
        EXPECT_EQ(std::stoll(match[2].str()), bytes * 100 / 2'000'000) << line;
      }
      previous = bytes;
    }
  }
}

// Steady time that runs a hundred times faster than the real one, so that 50 ms of a real
// stall are the five seconds after which a line is due; nothing else moves.
class HurriedClock final : public common::time::Clock {
 public:
  std::int64_t UtcNowTicks() const override { return 0; }
  int LocalOffsetMinutes(std::int64_t) const override { return 0; }
  void Sleep(milliseconds) override {}
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return start_ + (std::chrono::steady_clock::now() - start_) * 100;
  }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A server that sends the head and a few bytes and then goes silent still gets its lines:
// the client ticks while nothing arrives, and each tick that finds a line due tells the
// bytes so far (of the whole, where the answer tells it), the same count again and again.
TEST(DownloaderProgressTest, StalledTransferIsToldWhileNoBytesArrive) {
  constexpr std::string_view kBody = "framework package, the rest after a pause";
  struct Case {
    const char* name;
    bool chunked;
    std::string stalled_line;
  };
  const Case cases[] = {
      {"with its length", false, "Downloading Framework.mvpck: 9 of 41 bytes (21%)."},
      {"chunked, no length", true, "Downloading Framework.mvpck: 9 bytes so far."},
  };
  TempDir scratch("morvantel-download");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = scratch / "Framework.mvpck";
    fs::remove(destination);
    FakePeer peer;
    peer.Enqueue(PeerAnswer{.body = std::string(kBody),
                            .chunked = c.chunked,
                            .stall_after_body_bytes = 9,
                            .stall = milliseconds{1000}});
    HurriedClock clock;
    CapturingSink sink;

    // Without a floor: on this clock the second's pause is more than a minute and a half.
    Downloader(std::make_shared<CurlHttpClient>(), "", clock, &sink, TransferFloor{})
        .DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), destination, ProgressSha256(kBody));

    EXPECT_EQ(ReadText(destination), kBody);
    // A line for the bytes that arrived could come once; more come only from the ticks.
    EXPECT_GE(std::ranges::count(sink.lines, c.stalled_line), 2)
        << ::testing::PrintToString(sink.lines);
  }
}

TEST(TransferProgressTest, TotalLengthComesFromTheRangeOrTheLengthOfTheAnswer) {
  const auto head = [](int status, std::vector<std::pair<std::string, std::string>> fields) {
    HttpResponseHead answer{.status_code = status};
    for (auto& [name, value] : fields) answer.headers.Add(name, value);
    return answer;
  };
  EXPECT_EQ(TransferProgress::TotalLength(head(200, {{"Content-Length", "10"}}), 0), 10u);
  EXPECT_EQ(TransferProgress::TotalLength(head(200, {{"Content-Length", "10"}}), 4), 10u);
  EXPECT_EQ(TransferProgress::TotalLength(
                head(206, {{"Content-Range", "bytes 4-9/10"}, {"Content-Length", "6"}}), 4),
            10u);
  EXPECT_EQ(TransferProgress::TotalLength(head(206, {{"Content-Length", "6"}}), 4), 10u);
  EXPECT_EQ(TransferProgress::TotalLength(head(206, {{"Content-Range", "bytes 4-9/*"}}), 4),
            std::nullopt);
  EXPECT_EQ(TransferProgress::TotalLength(head(200, {}), 0), std::nullopt);
  EXPECT_EQ(TransferProgress::TotalLength(head(200, {{"Content-Length", "ten"}}), 0), std::nullopt);
}

}  // namespace
}  // namespace morvantel::core::net
