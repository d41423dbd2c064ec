#include "core/net/verified_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"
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
using Kind = VerifiedFetchOutcome::Kind;

std::string UpperSha256(std::string_view bytes) {
  return common::text::ToUpperAscii(tools::package_builders::Sha256Hex(bytes));
}

// A policy of its own, so that the cases show what the fetch decides and not what one of
// its callers asks: 503 is retried up to three requests in all, after 1 s and 2 s.
bool RetriesUnavailable(int status_code, bool) {
  return status_code == 503;
}
std::string Announce(const RetryNotice& notice) {
  return std::string(notice.name) + " waits " + std::to_string(notice.delay.count()) + " ms for " +
         std::to_string(notice.next_attempt) + "/" + std::to_string(notice.max_attempts);
}
constexpr FetchPolicy kPolicy{.retry = {.max_attempts = 3,
                                        .first_backoff = std::chrono::seconds{1},
                                        .longest_backoff = std::chrono::seconds{30}},
                              .retryable = &RetriesUnavailable,
                              .announce = &Announce};

const std::string kFile = "the file as the server has it now";

// The server of every case: it honours a range only while If-Range names its current
// validator ("v2"), and refuses one that starts at or after the end of the file (416).
PeerAnswer CurrentFile(const RecordedRequest& request) {
  const std::vector<std::pair<std::string, std::string>> etag = {{"ETag", "\"v2\""}};
  const std::optional<std::string> range = request.Header("Range");
  if (!range || request.Header("If-Range").value_or("\"v2\"") != "\"v2\"") {
    return PeerAnswer{.headers = etag, .body = kFile};
  }
  const std::size_t from = std::stoul(range->substr(std::string_view("bytes=").size()));
  if (from >= kFile.size()) return PeerAnswer{.status = 416};
  return PeerAnswer{.status = 206, .headers = etag, .body = kFile.substr(from)};
}

// One answer per case decides each case: the outcome, how many requests it took, the waits,
// and what stands on disk afterwards.
TEST(VerifiedFetchTest, EachCaseHasOneAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> partial;
    std::optional<std::string> validator;
    std::vector<PeerAnswer> before;  // answered ahead of the server's own
    std::string expected_digest;
    Kind kind;
    std::size_t requests;
    std::vector<milliseconds> sleeps;
    std::vector<std::string> lines;
  };
  const std::string digest = UpperSha256(kFile);
  const std::vector<Case> cases = {
      {"a whole file in one answer",
       std::nullopt,
       std::nullopt,
       {},
       digest,
       Kind::kVerified,
       1,
       {},
       {}},
      {"416 after a partial file that is the whole file: it is taken, no second request",
       kFile,
       "\"v2\"",
       {},
       digest,
       Kind::kVerified,
       1,
       {},
       {}},
      {"416 after a partial file longer than the file: it goes, the file is fetched whole once",
       kFile + "and more",
       "\"v2\"",
       {},
       digest,
       Kind::kVerified,
       2,
       {},
       {}},
      {"416 after a whole partial file with the wrong bytes: fetched whole once",
       std::string(kFile.size(), '#'),
       "\"v2\"",
       {},
       digest,
       Kind::kVerified,
       2,
       {},
       {}},
      {"a resume while the validator still names the file appends the rest",
       kFile.substr(0, 10),
       "\"v2\"",
       {},
       digest,
       Kind::kVerified,
       1,
       {},
       {}},
      {"a changed validator starts over at once, never splicing",
       std::string(10, '#'),
       "\"v1\"",
       {},
       digest,
       Kind::kVerified,
       1,
       {},
       {}},
      {"a retryable answer is waited out, then the file",
       std::nullopt,
       std::nullopt,
       {PeerAnswer{.status = 503}, PeerAnswer{.status = 503}},
       digest,
       Kind::kVerified,
       3,
       {milliseconds{1000}, milliseconds{2000}},
       {"file.bin waits 1000 ms for 2/3", "file.bin waits 2000 ms for 3/3"}},
      {"retries end with the policy's attempts",
       std::nullopt,
       std::nullopt,
       {PeerAnswer{.status = 503}, PeerAnswer{.status = 503}, PeerAnswer{.status = 503}},
       digest,
       Kind::kTurnedAway,
       3,
       {milliseconds{1000}, milliseconds{2000}},
       {"file.bin waits 1000 ms for 2/3", "file.bin waits 2000 ms for 3/3"}},
      {"an answer the policy does not retry ends the fetch",
       std::nullopt,
       std::nullopt,
       {PeerAnswer{.status = 404}},
       digest,
       Kind::kTurnedAway,
       1,
       {},
       {}},
      {"bytes that are not the expected ones",
       std::nullopt,
       std::nullopt,
       {},
       std::string(64, 'A'),
       Kind::kDigestMismatch,
       1,
       {},
       {}},
  };
  TempDir scratch("morvantel-fetch");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    const std::vector<PeerAnswer> before = c.before;
    peer.On("GET", "/file.bin", [&peer, before](const RecordedRequest& request) {
      const std::size_t seen = peer.RequestCount();
      return seen <= before.size() ? before[seen - 1] : CurrentFile(request);
    });
    const fs::path destination = scratch / "file.bin";
    const fs::path partial = destination.string() + ".part";
    fs::remove(destination);
    fs::remove(partial);
    fs::remove(partial.string() + ".validator");
    if (c.partial) WriteFile(partial, *c.partial);
    if (c.validator) WriteFile(partial.string() + ".validator", *c.validator);
    common::time::FakeClock clock;
    CapturingSink sink;
    CurlHttpClient http;

    const VerifiedFetchOutcome outcome =
        FetchVerified({.url = peer.Url("/file.bin"),
                       .destination = destination,
                       .expected_sha256_hex = common::text::ToLowerAscii(c.expected_digest),
                       .name = "file.bin"},
                      kPolicy, {.http = &http, .clock = &clock, .progress = &sink});

    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(static_cast<std::size_t>(outcome.attempts), c.requests);
    EXPECT_EQ(peer.RequestCount(), c.requests);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    EXPECT_EQ(sink.lines, c.lines);
    EXPECT_FALSE(fs::exists(partial)) << "the partial file stays only for a resume";
    if (c.kind == Kind::kVerified) {
      EXPECT_EQ(outcome.sha256, digest);
      EXPECT_EQ(ReadText(destination), kFile);
    } else {
      EXPECT_FALSE(fs::exists(destination));
    }
    if (c.kind == Kind::kTurnedAway) {
      EXPECT_EQ(outcome.answer.status_code, c.before.back().status);
    }
    if (c.kind == Kind::kDigestMismatch) {
      EXPECT_EQ(outcome.sha256, digest);
    }
  }
}

// A file that cannot be proven is never fetched: the refusal comes before any request.
TEST(VerifiedFetchTest, BlankDigestIsRefusedBeforeAnyRequest) {
  FakePeer peer;
  TempDir scratch("morvantel-fetch");
  common::time::FakeClock clock;
  CurlHttpClient http;
  for (const char* blank : {"", " ", "\t \n"}) {
    SCOPED_TRACE("'" + std::string(blank) + "'");
    try {
      FetchVerified({.url = peer.Url("/file.bin"),
                     .destination = scratch / "file.bin",
                     .expected_sha256_hex = blank,
                     .name = "file.bin"},
                    kPolicy, {.http = &http, .clock = &clock});
      FAIL() << "a blank digest was accepted";
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_EQ(error.ParamName(), "expectedSha256Hex");
      EXPECT_STREQ(error.what(), "Expected SHA-256 hash must not be empty.");
    }
  }
  EXPECT_EQ(peer.RequestCount(), 0u);
  EXPECT_FALSE(fs::exists(scratch / "file.bin.part"));
}

// No answer at all is the caller's to judge: the outcome carries the client's failure in
// its own kind, named after the file and the server, and its own reason.
TEST(VerifiedFetchTest, NoAnswerCarriesTheNamedFailure) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  TempDir scratch("morvantel-fetch");
  common::time::FakeClock clock;
  CurlHttpClient http;

  const VerifiedFetchOutcome outcome = FetchVerified({.url = closed + "/file.bin",
                                                      .destination = scratch / "file.bin",
                                                      .expected_sha256_hex = UpperSha256(kFile),
                                                      .name = "file.bin"},
                                                     kPolicy, {.http = &http, .clock = &clock});

  ASSERT_EQ(outcome.kind, Kind::kNoAnswer);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_FALSE(outcome.reason.empty());
  try {
    std::rethrow_exception(outcome.failure);
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Download of 'file.bin' from " + closed + " failed: " + outcome.reason);
  }
  EXPECT_TRUE(clock.Sleeps().empty());
}

}  // namespace
}  // namespace morvantel::core::net
