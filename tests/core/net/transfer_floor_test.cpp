#include "core/net/transfer_floor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/downloader.h"
#include "core/net/http_errors.h"
#include "tests/support/fake_peer.h"
#include "tests/support/std_regex_matcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::net {
namespace {

namespace fs = std::filesystem;
using common::time::FakeClock;
using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr TransferFloor kFloor{.bytes_per_second = 1'000, .grace = seconds{10}};

// One step of a body: this much time passes, then these bytes arrive (0: a tick).
struct Step {
  milliseconds after;
  std::size_t bytes;
};

struct FloorCase {
  std::string name;
  std::optional<std::uintmax_t> body_length;
  std::vector<Step> steps;
  // The step whose check ends the transfer, or none when every check passes.
  std::optional<std::size_t> stopped_at;
  std::string reason;
  friend void PrintTo(const FloorCase& c, std::ostream* out) { *out << c.name; }
};

class TransferFloorTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(TransferFloorTest, TheAverageSinceTheBodyBeganIsHeldToTheFloorOnceTheGraceHasPassed) {
  FakeClock clock;
  clock.Advance(seconds{500});  // time before the body does not count
  TransferFloorWatch watch(kFloor, clock);
  watch.Begin(GetParam().body_length);
  std::optional<std::size_t> stopped_at;
  std::string reason;
  for (std::size_t i = 0; i < GetParam().steps.size() && !stopped_at; ++i) {
    clock.Advance(GetParam().steps[i].after);
    try {
      watch.Check(GetParam().steps[i].bytes);
    } catch (const HttpTooSlowError& failure) {
      stopped_at = i;
      reason = failure.what();
    }
  }
  EXPECT_EQ(stopped_at, GetParam().stopped_at);
  EXPECT_EQ(reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFloorTest,
    ::testing::Values(
        FloorCase{"SlowStartWithinTheGraceIsAllowed",
                  std::nullopt,
                  {{seconds{9}, 10}, {milliseconds{999}, 0}, {milliseconds{1}, 20'000}},
                  std::nullopt,
                  ""},
        FloorCase{"TrickleEndsAtTheFirstCheckAfterTheGrace",
                  std::nullopt,
                  {{seconds{5}, 100}, {seconds{4}, 100}, {seconds{2}, 100}},
                  2u,
                  "the transfer averaged 27 bytes/s (300 bytes in 11 s), below the floor of "
                  "1,000 bytes/s that a download must keep after its first 10 s; the bytes "
                  "that arrived are kept for the next attempt to resume from"},
        FloorCase{"ATickWithoutBytesIsACheckToo",
                  std::nullopt,
                  {{seconds{1}, 5'000}, {seconds{20}, 0}},
                  1u,
                  "the transfer averaged 238 bytes/s (5,000 bytes in 21 s), below the floor of "
                  "1,000 bytes/s that a download must keep after its first 10 s; the bytes "
                  "that arrived are kept for the next attempt to resume from"},
        FloorCase{"ExactlyTheFloorIsEnough",
                  std::nullopt,
                  {{seconds{10}, 10'000}, {seconds{10}, 10'000}},
                  std::nullopt,
                  ""},
        // A fast start carries a later slow stretch: the floor is an average, not a window.
        FloorCase{"AFastStartCarriesALaterPause",
                  std::nullopt,
                  {{seconds{1}, 50'000}, {seconds{40}, 0}},
                  std::nullopt,
                  ""},
        FloorCase{"ABodyThatHasAllItsBytesIsNeverStopped",
                  300u,
                  {{seconds{5}, 100}, {seconds{100}, 200}},
                  std::nullopt,
                  ""},
        FloorCase{"OneByteShortOfTheBodyIsStopped",
                  301u,
                  {{seconds{5}, 100}, {seconds{100}, 200}},
                  1u,
                  "the transfer averaged 2 bytes/s (300 bytes in 105 s), below the floor of "
                  "1,000 bytes/s that a download must keep after its first 10 s; the bytes "
                  "that arrived are kept for the next attempt to resume from"}),
    [](const auto& info) { return info.param.name; });

TEST(TransferFloorWatchTest, AFloorThatDoesNotHoldNeverStopsATransfer) {
  FakeClock clock;
  TransferFloorWatch watch(TransferFloor{}, clock);
  watch.Begin(std::nullopt);
  clock.Advance(seconds{86'400});
  EXPECT_NO_THROW(watch.Check(1));
}

TEST(TransferFloorWatchTest, NothingIsJudgedBeforeTheBodyBegins) {
  FakeClock clock;
  TransferFloorWatch watch(kFloor, clock);
  clock.Advance(seconds{3'600});
  EXPECT_NO_THROW(watch.Check(0));
}

// A resumed body is judged by its own bytes, from its own start: an earlier body's
// bytes and time are not counted for it or against it.
TEST(TransferFloorWatchTest, EachBodyStartsItsOwnCount) {
  FakeClock clock;
  TransferFloorWatch watch(kFloor, clock);
  watch.Begin(std::nullopt);
  clock.Advance(seconds{20});
  watch.Check(1'000'000);
  watch.Begin(std::nullopt);
  clock.Advance(seconds{11});
  EXPECT_THROW(watch.Check(10'000), HttpTooSlowError);
}

// A server that keeps sending, but far below the floor: the download ends once the grace
// has passed, naming the file, the server, its rate and the floor, and what arrived stays in
// the partial file, so that the next call resumes after it and completes.
TEST(DownloaderFloorTest, ATrickleBelowTheFloorEndsTheDownloadAndTheNextCallResumes) {
  std::string body(40'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7) % 251);
  FakePeer peer;
  peer.Enqueue(PeerAnswer{.body = body, .trickle_bytes = 10, .trickle_pause = milliseconds{50}});
  TempDir scratch("morvantel-download");
  const fs::path destination = scratch / "Framework.mvpck";
  const fs::path partial = scratch / "Framework.mvpck.part";
  Downloader slow(std::make_shared<CurlHttpClient>(), "", common::time::SystemClockInstance(),
                  nullptr, TransferFloor{.bytes_per_second = 1'000, .grace = seconds{1}});

  std::string reason;
  try {
    slow.DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), destination,
                                tools::package_builders::Sha256Hex(body));
    ADD_FAILURE() << "the trickle was taken";
  } catch (const HttpTooSlowError& failure) {
    reason = failure.what();
  }
  EXPECT_THAT(reason, morvantel::testing::MatchesWholly(
                          "Download of 'Framework\\.mvpck' from " + peer.Url("") +
                          " failed: the transfer averaged [0-9,]+ bytes/s \\([0-9,]+ bytes in "
                          "[0-9]+ s\\), below the floor of 1,000 bytes/s that a download must "
                          "keep after its first 1 s; the bytes that arrived are kept for the next "
                          "attempt to resume from"));
  EXPECT_FALSE(fs::exists(destination));
  const std::string kept = ReadText(partial);
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), body.size());
  EXPECT_EQ(kept, body.substr(0, kept.size()));

  peer.Enqueue(PeerAnswer{.status = 206,
                          .headers = {{"Content-Range", "bytes " + std::to_string(kept.size()) +
                                                            "-" + std::to_string(body.size() - 1) +
                                                            "/" + std::to_string(body.size())}},
                          .body = body.substr(kept.size())});
  slow.DownloadAndVerifyAsync(peer.Url("/Framework.mvpck"), destination,
                              tools::package_builders::Sha256Hex(body));

  EXPECT_EQ(ReadText(destination), body);
  EXPECT_EQ(peer.Requests().back().Header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
}

}  // namespace
}  // namespace morvantel::core::net
