/*
 * Runs NupkgFeedFetcher against scripted feeds and checks what it returns, what went over the
 * wire, what is left on disk and what it told the sink. Tests script answers on a loopback peer,
 * or use a recording client for feeds on other machines, then fetch into a scratch folder. A fetch
 * picks a feed from the id, key, mount and environment, collects the body in a ".part" file beside
 * the destination, and puts it at the destination once its SHA-256 matches. Clock, jitter and
 * environment are injected, so back-off waits can be compared exactly. Answers must be scripted
 * and the destination set before the fetch that uses them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/fs/file_system_errors.h"
#include "common/time/fake_clock.h"
#include "core/feed/nupkg_feed_fetcher.h"
#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/core/feed/feed_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"
#include "tests/support/machine_files.h"
#include "tests/support/stoppable_wait_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::feed {
namespace {

namespace fs = std::filesystem;
using feed_test::FixedFractionRandom;
using feed_test::kReadScopeKey;
using feed_test::kUnusedDigest;
using feed_test::MorningTicks;
using feed_test::NupkgBytes;
using feed_test::TestServices;
using feed_test::UpperSha256;
using morvantel::testing::CapturingSink;
using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using std::chrono::milliseconds;
using Variables = std::map<std::string, std::string, std::less<>>;

// Lists the paths in the order the peer reports its requests. Comparing the whole list with one
// expected path also catches an extra request, such as a read of a mount's index.json.
std::vector<std::string> Paths(const FakePeer& peer) {
  std::vector<std::string> paths;
  for (const auto& request : peer.Requests()) paths.push_back(request.path);
  return paths;
}

// GoogleTest builds a new fixture for each test, so the request count, the recorded sleeps and the
// sink's lines start out empty. Tests that loop over cases share these members between cases,
// which is why several of them create a peer, clock or sink of their own inside the loop.
class NupkgFeedFetcherTest : public ::testing::Test {
 protected:
  // The fake peer stands in for the gallery, so the "not redirected" road is reachable.
  NupkgFeedFetcher Fetcher(Variables variables = {}) {
    // The gallery address already ends in the flat-container folder, so a public id is looked for
    // at a path such as /v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg, with no flat2 folder
    // added.
    return NupkgFeedFetcher(
        TestServices(clock_, random_, std::move(variables), peer_.Url("/v3-flatcontainer/")));
  }

  NupkgFetchResult Fetch(const NupkgFeedFetcher& fetcher, std::string_view id,
                         std::string_view version, std::string_view feed_base,
                         std::string_view mount, std::string_view key, std::string_view expected,
                         std::stop_token cancellation = {}) {
    // Uses destination_ as it stands at the call, so a test that needs a particular file name
    // assigns it first. The call returns the finished result rather than a future, so the checks
    // can follow directly.
    return fetcher.FetchAsync(&http_, id, version, destination_, feed_base, mount, key, expected,
                              &sink_, cancellation);
  }

  // Appends to the full file name instead of replacing the extension: Package.nupkg gives
  // Package.nupkg.part. It is worked out on each call and so follows a destination_ that a test
  // has changed.
  fs::path Partial() const { return destination_.string() + ".part"; }

  common::time::FakeClock clock_{MorningTicks()};
  // A fraction of 0.5 leaves the back-off steps unscaled, so the waits come out as 1000, 2000 and
  // 4000 ms. The announcement test uses 0.3 instead to make the scaling visible.
  FixedFractionRandom random_{0.5};
  FakePeer peer_;
  net::CurlHttpClient http_;
  TempDir scratch_{"morvantel-feed"};
  // Must stay below scratch_, because members are initialised in declaration order and this one is
  // built from it. The fixture does not create the packages folder, so a successful download also
  // shows that a missing parent folder is made.
  fs::path destination_ = scratch_ / "packages" / "Package.nupkg";
  CapturingSink sink_;
};

// Lower-casing applies to the URL alone. The destination keeps the caller's spelling, and the name
// in the sink's line is taken from there. The digest goes in as lower-case hex with a prefix and
// comes back as bare upper-case hex.
TEST_F(NupkgFeedFetcherTest, PrivateIdWithKeyIsReadFromFlat2OfTheBaseInLowerCase) {
  const std::string package = NupkgBytes("Morvantel.Core.Data", "2.1.0-Beta");
  const std::string path =
      "/nuget/flat2/morvantel.core.data/2.1.0-beta/morvantel.core.data.2.1.0-beta.nupkg";
  peer_.On("GET", path, PeerAnswer{.body = package});
  destination_ = scratch_ / "packages" / "Morvantel.Core.Data.2.1.0-Beta.nupkg";

  const NupkgFetchResult result =
      Fetch(Fetcher(), "Morvantel.Core.Data", "2.1.0-Beta", peer_.Url("/nuget/"), "", kReadScopeKey,
            "sha256:" + feed_test::LowerSha256(package));

  EXPECT_EQ(result, NupkgFetchResult::Downloaded(destination_.string(), UpperSha256(package)));
  EXPECT_EQ(ReadText(destination_), package);
  EXPECT_FALSE(fs::exists(Partial()));
  // Fatal on purpose: calling front() on an empty request list would be undefined behaviour.
  ASSERT_EQ(peer_.RequestCount(), 1u);
  const auto request = peer_.Requests().front();
  EXPECT_EQ(request.path, path);
  EXPECT_EQ(request.Header("X-NuGet-ApiKey"), std::string(kReadScopeKey));
  // No partial file existed beforehand, so the request has to ask for the whole package.
  EXPECT_FALSE(request.HasHeader("Range"));
  EXPECT_EQ(sink_.lines,
            std::vector<std::string>{"downloaded 'Morvantel.Core.Data.2.1.0-Beta.nupkg' "
                                     "sha256=" +
                                     UpperSha256(package)});
}

TEST_F(NupkgFeedFetcherTest, FeedIsChosenByIdKeyAndEnvironment) {
  struct Case {
    const char* name;
    const char* id;
    const char* version;
    // When set, this is a path that the loop turns into an address on the case's peer. When
    // nullopt, the variable is absent from the environment altogether.
    std::optional<std::string> public_feed;  // MORVANTEL_NUGET_PUBLIC_FEED, below the peer
    std::string_view key;
    const char* mount;  // below the peer; nullptr for none
    std::string path;
    bool key_sent;
  };
  // The paths show how a base becomes a URL. A mount of /mount/index.json loses its last part and
  // gains flat2, giving /mount/flat2/...; a mirror at /mirror/ gains flat2 as well; a base that
  // already ends in v3-flatcontainer is used as it is.
  const std::vector<Case> cases = {
      {"the id Morvantel itself with a key", "MORVANTEL", "3.0.0", std::nullopt, kReadScopeKey,
       nullptr, "/nuget/flat2/morvantel/3.0.0/morvantel.3.0.0.nupkg", true},
      {"MV_ without a key reads the anonymous mount without its service index", "MV_Scheduler",
       "1.4.0-RC1", std::nullopt, "", "/mount/index.json",
       "/mount/flat2/mv_scheduler/1.4.0-rc1/mv_scheduler.1.4.0-rc1.nupkg", false},
      {"a public id goes to the gallery and never gets the key", "Newtonsoft.Json", "13.0.3",
       std::nullopt, kReadScopeKey, nullptr,
       "/v3-flatcontainer/newtonsoft.json/13.0.3/newtonsoft.json.13.0.3.nupkg", false},
      {"a public id without a key", "Serilog", "4.0.0", std::nullopt, "", nullptr,
       "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg", false},
      {"a redirected public feed gets the key", "Newtonsoft.Json", "13.0.3", "/mirror/",
       kReadScopeKey, nullptr, "/mirror/flat2/newtonsoft.json/13.0.3/newtonsoft.json.13.0.3.nupkg",
       true},
      {"a redirected flat container keeps its own folder", "Serilog", "4.0.0",
       "/other/v3-flatcontainer", "", nullptr,
       "/other/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Private base, mount, mirror and gallery are all folders on this one peer, so the requested
    // path alone tells which feed was chosen. A new peer per case keeps the request count at one.
    FakePeer peer;
    const std::string package = NupkgBytes(c.id, c.version);
    peer.On("GET", c.path, PeerAnswer{.body = package});
    Variables variables;
    if (c.public_feed)
      variables.emplace(std::string(kPublicFeedVariable), peer.Url(*c.public_feed));
    const NupkgFeedFetcher fetcher(
        TestServices(clock_, random_, variables, peer.Url("/v3-flatcontainer/")));
    const std::string mount = c.mount ? peer.Url(c.mount) : "";
    CapturingSink sink;
    // Removes the previous case's package so that it cannot pass for this one's. On the first case
    // there is no such file, which fs::remove reports by returning false, not by throwing.
    fs::remove(destination_);

    // The private base is given here without a trailing slash and in the previous test with one.
    // Both must lead to a single slash before flat2.
    const NupkgFetchResult result =
        fetcher.FetchAsync(&http_, c.id, c.version, destination_, peer.Url("/nuget"), mount, c.key,
                           UpperSha256(package), &sink);

    EXPECT_EQ(result.Status, NupkgFetchStatus::Downloaded) << result.Message.value_or("");
    EXPECT_EQ(ReadText(destination_), package);
    EXPECT_EQ(Paths(peer), std::vector<std::string>{c.path});
    ASSERT_EQ(peer.RequestCount(), 1u);
    EXPECT_EQ(peer.Requests().front().HasHeader("X-NuGet-ApiKey"), c.key_sent);
    // The line names the mount after index.json has been cut off, and it comes first because the
    // feed is chosen before anything is downloaded.
    if (c.mount) {
      EXPECT_EQ(sink.lines.front(), std::string(c.id) + " " + c.version +
                                        ": no feed key — reading from the anonymous mount " +
                                        peer.Url("/mount") + ".");
    }
  }
}

// NotConfigured means that the id has no feed it may be read from with what was supplied.
// Unreachable means that a feed was chosen but no usable address could be formed from the base,
// the id or the version.
TEST_F(NupkgFeedFetcherTest, PackagesThatCannotBeReadAreRefusedWithoutARequest) {
  struct Case {
    const char* name;
    const char* id;
    const char* version;
    std::optional<std::string> public_feed;
    std::string feed_base;
    std::string mount;
    std::string_view key;
    NupkgFetchStatus status;
    std::string message;
  };
  const std::string base = peer_.Url("/nuget");
  // Messages are compared in full, blanks included. The version is printed as given between two
  // spaces, so a version of one space leaves three spaces before the bracket and an empty version
  // leaves two. A mount of one space counts as no mount, and a mount's index.json is removed
  // before the mount is judged and quoted.
  const std::vector<Case> cases = {
      {"a Library id without a key, even with a mount", "MVL_Reporting", "2.0.0", std::nullopt,
       base, peer_.Url("/mount"), "", NupkgFetchStatus::NotConfigured,
       "'MVL_Reporting' is a Library package: it is read only from the credentialed private feed, "
       "and no read-scope feed key was supplied."},
      {"a private id without key or mount", "Morvantel.Hosting", "1.0.0", std::nullopt, base, " ",
       "", NupkgFetchStatus::NotConfigured,
       "'Morvantel.Hosting' lives on the private feed, no read-scope feed key was supplied, and no "
       "anonymous mount was configured to try instead."},
      {"a mount that is no http(s) URL", "MV_Core", "1.0", std::nullopt, base,
       "ftp://feed.example/nuget/index.json", "", NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'MV_Core' 1.0 from the configured anonymous mount "
       "'ftp://feed.example/nuget' (it must be an absolute http(s) URL)."},
      {"a private id with a key and no base", "MVS_Workflow", "5.1", std::nullopt, "", "",
       kReadScopeKey, NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'MVS_Workflow' 5.1 (the private feed base URL is "
       "missing or malformed)."},
      {"a private id with a key and no version", "MVS_Workflow", " ", std::nullopt, base, "",
       kReadScopeKey, NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'MVS_Workflow'   (the version is blank)."},
      {"a drive-relative id", "C:Morvantel.Core", "1.0", std::nullopt, base, "", kReadScopeKey,
       NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'C:Morvantel.Core' 1.0 (the package id "
       "'C:Morvantel.Core' is not a single path segment)."},
      {"a drive-relative version", "MV_Core", "C:1.0", std::nullopt, base, peer_.Url("/mount"), "",
       NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'MV_Core' C:1.0 (the version 'C:1.0' is not a single "
       "path segment)."},
      {"a public feed of another scheme", "Newtonsoft.Json", "13.0.3", "ftp://mirror.example/nuget",
       base, "", kReadScopeKey, NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'Newtonsoft.Json' 13.0.3 (the configured public flat "
       "container is not an absolute http(s) URL — see MORVANTEL_NUGET_PUBLIC_FEED; no fallback to "
       "api.nuget.org is applied for a public container that was configured on purpose)."},
      {"a public id without a version", "Newtonsoft.Json", "", std::nullopt, base, "", "",
       NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'Newtonsoft.Json'  (the version is blank)."},
      {"an id that climbs out of its folder", "Morvantel.Core/../../admin", "1.0", std::nullopt,
       base, "", kReadScopeKey, NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'Morvantel.Core/../../admin' 1.0 (the package id "
       "'Morvantel.Core/../../admin' is not a single path segment)."},
      {"a version that is a parent folder", "Serilog", "..", std::nullopt, base, "", "",
       NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'Serilog' .. (the version '..' is not a single path "
       "segment)."},
      {"a version that carries a query", "MV_Core", "1.0?all=1", std::nullopt, base,
       peer_.Url("/mount"), "", NupkgFetchStatus::Unreachable,
       "No download URL could be built for 'MV_Core' 1.0?all=1 (the version '1.0?all=1' is not a "
       "single path segment)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variables variables;
    // Taken literally here, not as a path below the peer, because a case needs an address with a
    // scheme other than http.
    if (c.public_feed) variables.emplace(std::string(kPublicFeedVariable), *c.public_feed);
    // The real gallery: the message names it, and no request may go anywhere.
    const NupkgFeedFetcher fetcher(TestServices(clock_, random_, variables));

    // The digest must not be blank even though nothing is downloaded: a blank one would raise an
    // argument error and the feed choice would never be reached.
    const NupkgFetchResult result =
        Fetch(fetcher, c.id, c.version, c.feed_base, c.mount, c.key, kUnusedDigest);

    EXPECT_EQ(result, NupkgFetchResult::Failed(c.status, c.message));
    // Cases with a private base or a mount on the peer would show up here if a request were sent
    // in spite of the refusal.
    EXPECT_EQ(peer_.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(destination_));
    EXPECT_TRUE(sink_.lines.empty());
  }
}

TEST_F(NupkgFeedFetcherTest, MissingClientDestinationOrDigestIsAnArgumentError) {
  const NupkgFeedFetcher fetcher = Fetcher();
  try {
    // The digest is blank in this call too, so the error also fixes the order of the checks: the
    // client is judged before the digest. The blank destinations below show the same for the
    // destination.
    fetcher.FetchAsync(nullptr, "Serilog", "4.0.0", destination_, "", "", "", "", nullptr);
    FAIL() << "a null client was accepted";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "http");
  }
  // Covers an empty path as well as one made of a space, another space and a tab. Whitespace alone
  // does not count as a destination.
  for (const fs::path& blank : {fs::path(), fs::path("  \t")}) {
    try {
      fetcher.FetchAsync(&http_, "Serilog", "4.0.0", blank, "", "", "", "", nullptr);
      FAIL() << "a blank destination was accepted";
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_EQ(error.ParamName(), "destinationPath");
      EXPECT_STREQ(error.what(), "A destination path is required.");
    }
  }
  // A package that cannot be proven is not fetched: the refusal comes before the feed is
  // chosen, so no line is told either.
  for (const char* blank : {"", "   ", " sha256: "}) {
    try {
      // The mount could serve this id, so the digest is the one thing left to refuse. The value "
      // sha256: " becomes blank only after trimming and removal of the prefix, which shows that
      // the check looks at the normalised digest.
      Fetch(fetcher, "MV_Core", "1.0", "", peer_.Url("/mount"), "", blank);
      FAIL() << "the blank digest '" << blank << "' was accepted";
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_EQ(error.ParamName(), "expectedSha256Hex");
      EXPECT_STREQ(error.what(), "Expected SHA-256 hash must not be empty.");
    }
  }
  EXPECT_TRUE(sink_.lines.empty());
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// The back-off's clock and jitter, and the environment the public feed variable is read
// from, come from the caller, never from the process.
TEST_F(NupkgFeedFetcherTest, ServicesWithoutAClockRandomSourceOrEnvironmentAreRefused) {
  // Each entry clears one pointer in an otherwise complete set of services, so a refusal can be
  // put down to that one omission.
  const std::pair<const char*, std::function<void(FeedServices&)>> omissions[] = {
      {"no clock", [](FeedServices& services) { services.clock = nullptr; }},
      {"no random source", [](FeedServices& services) { services.random = nullptr; }},
      {"no environment", [](FeedServices& services) { services.environment = nullptr; }},
  };
  for (const auto& [omission, omit] : omissions) {
    FeedServices services = TestServices(clock_, random_);
    omit(services);
    try {
      // The refusal comes from the constructor, so a fetcher lacking one of these services never
      // exists and no fetch is needed to find out.
      NupkgFeedFetcher fetcher(std::move(services));
      // Non-fatal, unlike FAIL, which would return from the test and leave the remaining omissions
      // untried.
      ADD_FAILURE() << omission << " was accepted";
    } catch (const common::errors::ArgumentNullError& error) {
      // The parameter name is the same for the three omissions, so the label is added to tell
      // which one failed.
      EXPECT_EQ(error.ParamName(), "services") << omission;
    }
  }
}

// Statuses are judged as the feed protocol means them: transient ones are waited out (at
// most four requests in all), a 403 only when no key was sent, a 404 never.
TEST_F(NupkgFeedFetcherTest, TransientStatusesAreRetriedWithBackoff) {
  const std::string package = NupkgBytes("Morvantel.Core", "1.0.0");
  const PeerAnswer ok{.body = package};
  // Builds an error answer with a short body, and adds a Retry-After header only when a value is
  // passed.
  auto status = [](int code, std::optional<std::string> retry_after = std::nullopt) {
    PeerAnswer answer{.status = code, .body = "feed trouble"};
    if (retry_after) answer.headers.emplace_back("Retry-After", *retry_after);
    return answer;
  };
  struct Case {
    const char* name;
    std::string_view key;
    std::vector<PeerAnswer> answers;
    // One entry per retry in the order waited, so the expected number of requests is this list's
    // size plus one.
    std::vector<milliseconds> sleeps;
    NupkgFetchStatus result;
    std::string message_after_url;  // empty on success
  };
  // Cases that must end at once still queue the package behind the error, so a wrong retry would
  // succeed and be noticed. In the 429 case Retry-After "7" replaces the first wait with 7000 ms,
  // and the 502 after it waits 2000 ms, the second step: the header overrides one wait without
  // restarting the sequence.
  const std::vector<Case> cases = {
      {"503 four times",
       kReadScopeKey,
       {status(503), status(503), status(503), status(503)},
       {milliseconds{1000}, milliseconds{2000}, milliseconds{4000}},
       NupkgFetchStatus::Unreachable,
       " returned 503 Service Unavailable after 4 attempt(s)."},
      {"408, 500 and 504, then the package",
       kReadScopeKey,
       {status(408), status(500), status(504), ok},
       {milliseconds{1000}, milliseconds{2000}, milliseconds{4000}},
       NupkgFetchStatus::Downloaded,
       ""},
      {"429 with Retry-After, 502, then the package",
       kReadScopeKey,
       {status(429, "7"), status(502), ok},
       {milliseconds{7000}, milliseconds{2000}},
       NupkgFetchStatus::Downloaded,
       ""},
      {"403 with a key is final",
       kReadScopeKey,
       {status(403), ok},
       {},
       NupkgFetchStatus::Unreachable,
       " returned 403 Forbidden after 1 attempt(s)."},
      {"403 without a key is retried",
       "",
       {status(403), status(403), ok},
       {milliseconds{1000}, milliseconds{2000}},
       NupkgFetchStatus::Downloaded,
       ""},
      {"501 is final",
       kReadScopeKey,
       {status(501), ok},
       {},
       NupkgFetchStatus::Unreachable,
       " returned 501 Not Implemented after 1 attempt(s)."},
      {"404 is final",
       kReadScopeKey,
       {status(404), ok},
       {},
       NupkgFetchStatus::NotFound,
       " returned 404."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    // Answers are queued rather than tied to a path, so successive requests for the same URL can
    // get different statuses.
    for (const PeerAnswer& answer : c.answers) peer.Enqueue(answer);
    // A clock per case, because the recorded sleeps would otherwise pile up from one case to the
    // next.
    common::time::FakeClock clock(MorningTicks());
    const NupkgFeedFetcher fetcher(TestServices(clock, random_));
    fs::remove(destination_);
    // Without a key the id must be one the anonymous mount serves.
    const NupkgFetchResult result =
        fetcher.FetchAsync(&http_, "Morvantel.Core", "1.0.0", destination_, peer.Url("/feed"),
                           peer.Url("/feed"), c.key, UpperSha256(package), nullptr);

    // Base and mount are the same address, so this one URL holds for the cases with a key and for
    // the case without.
    const std::string url = peer.Url("/feed/flat2/morvantel.core/1.0.0/morvantel.core.1.0.0.nupkg");
    EXPECT_EQ(result.Status, c.result);
    // A successful result must carry no message at all, which is nullopt and not an empty string.
    EXPECT_EQ(result.Message, c.message_after_url.empty()
                                  ? std::nullopt
                                  : std::optional<std::string>(url + c.message_after_url));
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    EXPECT_EQ(peer.RequestCount(), c.sleeps.size() + 1);
    EXPECT_EQ(fs::exists(destination_), c.result == NupkgFetchStatus::Downloaded);
    EXPECT_FALSE(fs::exists(Partial()));
  }
}

// The attempt number in a line is that of the request about to be sent: the first failure
// announces attempt 2 of 4. The fourth failure has no retry after it, so four answers give three
// lines and three waits.
TEST_F(NupkgFeedFetcherTest, EachRetryIsAnnouncedWithItsJitteredWait) {
  FixedFractionRandom low(0.3);  // factor 0.9
  const NupkgFeedFetcher fetcher(TestServices(clock_, low, {}, peer_.Url("/v3-flatcontainer/")));
  for (int i = 0; i < 4; ++i) peer_.Enqueue(PeerAnswer{.status = 503});
  destination_ = scratch_ / "Serilog.4.0.0.nupkg";

  const NupkgFetchResult result = Fetch(fetcher, "Serilog", "4.0.0", "", "", "", kUnusedDigest);

  EXPECT_EQ(result.Status, NupkgFetchStatus::Unreachable);
  // The steps of 1000, 2000 and 4000 ms times 0.9 give 900, 1800 and 3600 ms, which the lines
  // below show in seconds with one decimal.
  EXPECT_EQ(clock_.Sleeps(),
            (std::vector<milliseconds>{milliseconds{900}, milliseconds{1800}, milliseconds{3600}}));
  EXPECT_EQ(sink_.lines,
            (std::vector<std::string>{
                "Serilog.4.0.0.nupkg: feed answered 503, retrying in 0.9s (attempt 2/4).",
                "Serilog.4.0.0.nupkg: feed answered 503, retrying in 1.8s (attempt 3/4).",
                "Serilog.4.0.0.nupkg: feed answered 503, retrying in 3.6s (attempt 4/4).",
            }));
}

TEST_F(NupkgFeedFetcherTest, PartialFileIsResumedOrReplacedByWhatTheFeedSends) {
  const std::string package = NupkgBytes("Serilog", "4.0.0", std::string(3000, 'x'));
  // Has to stand before the cases are built: they cut the package at byte 500, and substr throws
  // when the start lies beyond the end.
  ASSERT_GT(package.size(), 500u);
  const std::string path = "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg";
  struct Case {
    const char* name;
    std::string partial;
    PeerAnswer answer;
  };
  // The first case stores a true prefix, so 500 bytes plus the 206 body make up the package. The
  // second stores question marks, so appending the 200 body to them would give the wrong digest;
  // they have to be discarded.
  const std::vector<Case> cases = {
      {"206 appends the rest", package.substr(0, 500),
       PeerAnswer{.status = 206, .body = package.substr(500)}},
      {"200 starts over", std::string(500, '?'), PeerAnswer{.status = 200, .body = package}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    peer.On("GET", path, c.answer);
    const NupkgFeedFetcher fetcher(
        TestServices(clock_, random_, {}, peer.Url("/v3-flatcontainer/")));
    fs::remove(destination_);
    WriteFile(Partial(), c.partial);
    // The Range value expected below is written out as 500, so the stored length is pinned to it.
    ASSERT_EQ(c.partial.size(), 500u);

    const NupkgFetchResult result =
        Fetch(fetcher, "Serilog", "4.0.0", "", "", "", UpperSha256(package));

    EXPECT_EQ(result, NupkgFetchResult::Downloaded(destination_.string(), UpperSha256(package)));
    EXPECT_EQ(ReadText(destination_), package);
    EXPECT_FALSE(fs::exists(Partial()));
    ASSERT_EQ(peer.RequestCount(), 1u);
    // Byte positions count from zero: with bytes 0 to 499 on disk, byte 500 is the first one
    // missing. The open end asks for the rest.
    EXPECT_EQ(peer.Requests().front().Header("Range"), "bytes=500-");
  }
}

// A range the feed cannot satisfy means nothing lies after the bytes on disk. When they are
// the declared package (the run ended before moving it), they are taken without fetching
// it again; otherwise they go, and the package is fetched whole once. Without either, every
// later run would fail the same way.
TEST_F(NupkgFeedFetcherTest, UnsatisfiableRangeTakesTheWholePartialFileOrStartsOver) {
  const std::string package = NupkgBytes("Serilog", "4.0.0");
  const std::string path = "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg";
  struct Case {
    const char* name;
    std::string partial;
    std::size_t requests;
  };
  // Both lengths lead to a range past the end. A package of n bytes ends at byte n-1, so a partial
  // file of n bytes asks from n and one of n+7 bytes asks from n+7.
  const Case cases[] = {
      {"the partial file is the package", package, 1},
      {"the partial file is other bytes", std::string(package.size() + 7, '?'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer;
    // Answers 416 whenever a Range header is present, so the package can be had only by a request
    // that leaves the header out.
    peer.On("GET", path, [package](const testing::RecordedRequest& request) {
      return request.HasHeader("Range") ? PeerAnswer{.status = 416} : PeerAnswer{.body = package};
    });
    const NupkgFeedFetcher fetcher(
        TestServices(clock_, random_, {}, peer.Url("/v3-flatcontainer/")));
    fs::remove(destination_);
    WriteFile(Partial(), c.partial);

    const NupkgFetchResult result =
        Fetch(fetcher, "Serilog", "4.0.0", "", "", "", UpperSha256(package));

    EXPECT_EQ(result, NupkgFetchResult::Downloaded(destination_.string(), UpperSha256(package)));
    EXPECT_EQ(ReadText(destination_), package);
    EXPECT_FALSE(fs::exists(Partial()));
    // One request means that the bytes on disk were hashed and accepted. Two mean that they were
    // dropped and the package was asked for again.
    ASSERT_EQ(peer.RequestCount(), c.requests);
    EXPECT_EQ(peer.Requests()[0].Header("Range"),
              "bytes=" + std::to_string(c.partial.size()) + "-");
    if (c.requests == 2) {
      EXPECT_FALSE(peer.Requests()[1].HasHeader("Range"));
    }
    // Starting over is an immediate second request and not a back-off retry, so no wait is
    // recorded.
    EXPECT_TRUE(clock_.Sleeps().empty());
  }
}

TEST_F(NupkgFeedFetcherTest, DeclaredDigestIsComparedAfterNormalisation) {
  const std::string package = NupkgBytes("Serilog", "4.0.0");
  peer_.On("GET", "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg",
           PeerAnswer{.body = package});
  const std::string lower = feed_test::LowerSha256(package);
  // Upper case, lower case, a prefix in either case and blanks around or after the prefix must all
  // compare equal. Whichever form was declared, the result reports upper-case hex.
  for (const std::string& declared : {UpperSha256(package), lower, "sha256:" + lower,
                                      "  SHA256: " + UpperSha256(package) + " "}) {
    SCOPED_TRACE("'" + declared + "'");
    fs::remove(destination_);
    const NupkgFetchResult result = Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", declared);
    EXPECT_EQ(result, NupkgFetchResult::Downloaded(destination_.string(), UpperSha256(package)));
  }
}

TEST_F(NupkgFeedFetcherTest, DigestMismatchDeletesThePartialFileAndLeavesTheDestination) {
  const std::string package = NupkgBytes("Serilog", "4.0.0");
  peer_.On("GET", "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg",
           PeerAnswer{.body = package});
  // Has the length and alphabet of a SHA-256 digest, so it passes as a declared value and fails
  // only when compared with the downloaded bytes.
  const std::string declared = std::string(64, 'a');
  destination_ = scratch_ / "packages" / "Serilog.4.0.0.nupkg";
  WriteFile(destination_, "the copy that was there");

  const std::string message = morvantel::testing::ThrownMessage([&] {
    // Sorts the failures by type. The integrity exception is rethrown so that its text reaches the
    // caller; another standard exception is reported here, since its text alone would be a
    // confusing mismatch. The specific handler has to come before the general one to be reached.
    try {
      Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", "sha256:" + declared);
    } catch (const NupkgIntegrityException&) {
      throw;
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not an integrity failure: " << other.what();
    }
  });

  // The declared digest is quoted without the prefix it was passed with, and the package is named
  // by its file name and not by the full path.
  EXPECT_EQ(message, "'Serilog.4.0.0.nupkg' failed integrity verification: expected sha256=" +
                         declared + " but the downloaded bytes hashed to " + UpperSha256(package) +
                         ". The partial file was deleted and nothing was written to the "
                         "destination.");
  EXPECT_FALSE(fs::exists(Partial()));
  // The old copy survives because the destination is not touched until the digest has matched.
  EXPECT_EQ(ReadText(destination_), "the copy that was there");
}

TEST_F(NupkgFeedFetcherTest, ExistingDestinationIsReplacedByTheVerifiedPackage) {
  const std::string package = NupkgBytes("Serilog", "4.0.0");
  peer_.On("GET", "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg",
           PeerAnswer{.body = package});
  // Together with the mismatch test this pins both sides of the rule: an existing file gives way
  // to a package that matched, and to nothing else.
  WriteFile(destination_, "stale");

  const NupkgFetchResult result =
      Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(package));

  EXPECT_EQ(result.Status, NupkgFetchStatus::Downloaded);
  EXPECT_EQ(ReadText(destination_), package);
}

TEST_F(NupkgFeedFetcherTest, NoAnswerIsAnUnreachableFeed) {
  // Nothing listens on this port, so the connection itself fails and no HTTP status exists to be
  // judged.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  const NupkgFetchResult refused =
      Fetch(Fetcher(), "MV_Core", "1.0", closed, "", kReadScopeKey, kUnusedDigest);
  const std::string url = closed + "/flat2/mv_core/1.0/mv_core.1.0.nupkg";
  EXPECT_EQ(refused.Status, NupkgFetchStatus::Unreachable);
  // Only the beginning is compared, because the rest is the transport's own wording for the
  // failure.
  EXPECT_TRUE(refused.Message.value_or("").starts_with(url + " could not be reached: "))
      << refused.Message.value_or("");

  FeedServices slow_limits = TestServices(clock_, random_, {}, peer_.Url("/v3-flatcontainer/"));
  // The peer holds its answer for 3000 ms, ten times the overall limit, while connecting over
  // loopback is quick. It is therefore the overall limit that ends the transfer.
  slow_limits.transfer_time_limits = {.connect = milliseconds{1000}, .overall = milliseconds{300}};
  peer_.Enqueue(PeerAnswer{.body = "late", .delay = milliseconds{3000}});
  const NupkgFetchResult timed_out = Fetch(NupkgFeedFetcher(slow_limits), "MV_Core", "1.0",
                                           peer_.Url("/"), "", kReadScopeKey, kUnusedDigest);
  EXPECT_EQ(timed_out, NupkgFetchResult::Unreachable(
                           peer_.Url("/flat2/mv_core/1.0/mv_core.1.0.nupkg") + " timed out."));
  // Covers both fetches: a refused connection and a timeout are reported after one try, unlike the
  // transient statuses, which are waited out.
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(NupkgFeedFetcherTest, CancellationEscapesBeforeAnythingIsSent) {
  std::stop_source cancel;
  cancel.request_stop();
  // Cancellation leaves as an exception and not as a result, so a caller cannot mistake it for an
  // unreachable feed.
  EXPECT_THROW(Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", kUnusedDigest, cancel.get_token()),
               net::HttpCancelledError);
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// A connection lost mid-body is no answer about the package: it escapes, and what arrived
// waits in the partial file for the next run, which asks only for the rest.
TEST_F(NupkgFeedFetcherTest, InterruptedBodyEscapesAndTheNextFetchResumes) {
  std::string noise;
  // The fixed seed makes the bytes the same on each run. Unsigned arithmetic wraps, which is well
  // defined, and the top byte is taken because the low bits of such a generator repeat after short
  // periods and would compress well.
  std::uint32_t state = 12345;
  for (int i = 0; i < 200'000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise += static_cast<char>(state >> 24);
  }
  const std::string package = NupkgBytes("Serilog", "4.0.0", noise);
  constexpr std::size_t kArrived = 100'000;
  // The break must fall inside the body. With a shorter package there would be nothing left to
  // resume.
  ASSERT_GT(package.size(), kArrived);
  peer_.Enqueue(PeerAnswer{.body = package, .drop_after_body_bytes = kArrived});

  EXPECT_THROW(Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(package)),
               net::HttpTransportError);
  // The kept bytes must be an exact prefix, because the next run trusts the file's length as its
  // starting offset.
  EXPECT_EQ(ReadText(Partial()), package.substr(0, kArrived));
  EXPECT_FALSE(fs::exists(destination_));

  // This answer holds just the missing part, so the digest can match only if it is appended to
  // what the first run kept.
  peer_.Enqueue(PeerAnswer{.status = 206, .body = package.substr(kArrived)});
  const NupkgFetchResult result =
      Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(package));

  EXPECT_EQ(result.Status, NupkgFetchStatus::Downloaded);
  EXPECT_EQ(ReadText(destination_), package);
  EXPECT_EQ(peer_.Requests().back().Header("Range"), "bytes=" + std::to_string(kArrived) + "-");
}

// A package republished between two runs: the resume carries the first answer's ETag as
// If-Range, the feed sends the new package whole (200), and it is taken at once, never
// spliced onto the old bytes.
TEST_F(NupkgFeedFetcherTest, ResumeOfAPackageThatChangedTakesTheNewPackageWhole) {
  // Noise, so that the packages stay larger than what arrives before the break.
  const auto noise = [](std::uint32_t state) {
    std::string bytes;
    for (int i = 0; i < 200'000; ++i) {
      state = state * 1664525u + 1013904223u;
      bytes += static_cast<char>(state >> 24);
    }
    return bytes;
  };
  const std::string first = NupkgBytes("Serilog", "4.0.0", noise(1));
  const std::string republished = NupkgBytes("Serilog", "4.0.0", noise(2));
  constexpr std::size_t kArrived = 100'000;
  // The quotation marks are part of an ETag's value and have to come back unchanged in If-Range.
  peer_.Enqueue(PeerAnswer{
      .headers = {{"ETag", "\"first\""}}, .body = first, .drop_after_body_bytes = kArrived});
  // The digest of the republished package can be declared already in this run, because the
  // connection breaks before a digest is compared.
  EXPECT_THROW(Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(republished)),
               net::HttpTransportError);

  peer_.Enqueue(PeerAnswer{.headers = {{"ETag", "\"second\""}}, .body = republished});
  const NupkgFetchResult result =
      Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(republished));

  EXPECT_EQ(result.Status, NupkgFetchStatus::Downloaded);
  // Two requests across both runs: the whole package in the 200 answer is used directly and not
  // asked for a second time.
  ASSERT_EQ(peer_.RequestCount(), 2u);
  EXPECT_EQ(peer_.Requests().back().Header("Range"), "bytes=" + std::to_string(kArrived) + "-");
  EXPECT_EQ(peer_.Requests().back().Header("If-Range"), "\"first\"");
  EXPECT_EQ(ReadText(destination_), republished);
  EXPECT_FALSE(fs::exists(Partial()));
  // The saved ETag lies beside the partial file under this name. It has to go together with that
  // file, or it could be paired with the bytes of a later download.
  EXPECT_FALSE(fs::exists(Partial().string() + ".validator"));
}

// A wait between retries ends the moment the run is cancelled, not when the back-off is
// over.
TEST_F(NupkgFeedFetcherTest, CancellationEndsARetryWaitAtOnce) {
  morvantel::testing::StoppableWaitClock clock;
  FeedServices services = TestServices(clock_, random_, {}, peer_.Url("/v3-flatcontainer/"));
  // The services hold a pointer to the clock, so this local clock must outlive the fetcher. It is
  // declared first and therefore destroyed last.
  services.clock = &clock;
  const NupkgFeedFetcher fetcher(services);
  peer_.Enqueue(PeerAnswer{.status = 503, .headers = {{"Retry-After", "60"}}});
  std::stop_source cancel;
  // Waits until the fetch has entered its back-off before asking for the stop. An earlier stop
  // could end the fetch before its request, and the count below would be 0 instead of 1. The
  // thread is declared after the clock and the stop source it refers to, so it is joined before
  // they are destroyed.
  std::jthread canceller([&] {
    clock.WaitEntered().wait();
    cancel.request_stop();
  });

  EXPECT_THROW(Fetch(fetcher, "Serilog", "4.0.0", "", "", "", kUnusedDigest, cancel.get_token()),
               net::HttpCancelledError);
  EXPECT_EQ(peer_.RequestCount(), 1u);
}

// A client standing in for feeds on other machines: it records what would have gone on the
// wire and answers every request with the package.
class RecordingFeedClient final : public net::HttpClient {
 public:
  explicit RecordingFeedClient(std::string package) : package_(std::move(package)) {}

  // Plays a transfer in the order a receiver expects: first the head, then the body, here as a
  // single piece. The head repeats the request's own URL, as for an answer without a redirect.
  // Either callback may be unset and is then skipped.
  net::HttpResponseHead SendStreamed(const net::HttpRequest& request,
                                     const net::HttpBodyReceiver& receiver) override {
    requests.push_back(request);
    net::HttpResponseHead head{.status_code = 200, .url = request.url()};
    if (receiver.on_head) receiver.on_head(head);
    if (receiver.on_piece) receiver.on_piece(package_);
    return head;
  }

  // Kept as copies, so the headers can still be examined after the fetch has returned.
  std::vector<net::HttpRequest> requests;

 private:
  std::string package_;
};

// A mirror that an operator put in place of the gallery may get the key, but not in clear
// to another machine: a public package is read without it, and the sink is told.
TEST_F(NupkgFeedFetcherTest, KeyIsLeftOutForAPlainHttpPublicMirrorElsewhere) {
  const std::string package = NupkgBytes("Serilog", "4.0.0");
  RecordingFeedClient client(package);
  // The loopback peer cannot play this part: it is plain HTTP too, but on this machine, and the
  // feed choice test shows that a mirror there does get the key.
  const NupkgFeedFetcher fetcher(TestServices(
      clock_, random_, {{std::string(kPublicFeedVariable), "http://mirror.example/nuget"}}));

  const NupkgFetchResult result =
      fetcher.FetchAsync(&client, "Serilog", "4.0.0", destination_, "", "", kReadScopeKey,
                         UpperSha256(package), &sink_);

  EXPECT_EQ(result.Status, NupkgFetchStatus::Downloaded);
  ASSERT_EQ(client.requests.size(), 1u);
  EXPECT_FALSE(client.requests[0].headers().Contains("X-NuGet-ApiKey"));
  ASSERT_FALSE(sink_.lines.empty());
  // The warning names the feed by scheme and host, without its /nuget path, and comes before the
  // line about the download.
  EXPECT_EQ(
      sink_.lines.front(),
      "[warn] 'Serilog' 4.0.0: the public feed http://mirror.example is plain HTTP on another "
      "machine, so the feed key is not sent; reading it anonymously.");
}

// The private feed cannot be read without its key, so the key is not dropped there: the
// request is refused, naming the feed, and nothing is sent.
TEST_F(NupkgFeedFetcherTest, KeyForAPlainHttpPrivateFeedElsewhereIsRefused) {
  try {
    // The first test sends the key to a plain HTTP base on loopback, so it is the other machine in
    // this address that causes the refusal.
    Fetch(Fetcher(), "Morvantel.Core.Data", "2.1.0", "http://feed.example/nuget", "", kReadScopeKey,
          kUnusedDigest);
    FAIL() << "the feed key went to a plain-HTTP feed";
  } catch (const net::CredentialTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("http://feed.example"), std::string::npos);
    // The error text may end up in logs, so it must not contain the key itself.
    EXPECT_EQ(std::string(error.what()).find(kReadScopeKey), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(destination_));
}

// On the simulated machine the fetch keeps Windows' rules for its files: the scratch folder
// is the machine's root, so its "C" folder is drive C:.
class NupkgFeedFetcherOnTheMachineTest : public NupkgFeedFetcherTest {
 protected:
  NupkgFeedFetcherOnTheMachineTest() {
    // The base class has already set up peer_, and package_ is initialised before the constructor
    // body runs, so the answer can be registered here.
    peer_.On("GET", "/v3-flatcontainer/serilog/4.0.0/serilog.4.0.0.nupkg",
             PeerAnswer{.body = package_});
  }

  const std::string package_ = NupkgBytes("Serilog", "4.0.0");
  const fs::path drive_ = scratch_ / "C";
};

TEST_F(NupkgFeedFetcherOnTheMachineTest, PackageFolderInAnotherLetterCaseIsTheOneWrittenTo) {
  // Created before the machine's rules are installed, so the folders exist on disk in lower case
  // while the fetch is given mixed case.
  fs::create_directories(drive_ / "nuget" / "packages");
  // Stays in force until the end of the scope, so the fetch as well as the file checks after it
  // run under the machine's rules.
  const morvantel::testing::MachineFilesInstalled machine(scratch_);
  destination_ = drive_ / "NuGet" / "Packages" / "Serilog.4.0.0.nupkg";

  const NupkgFetchResult result =
      Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(package_));

  EXPECT_EQ(result.Status, NupkgFetchStatus::Downloaded) << result.Message.value_or("");
  // Listing the whole drive shows that no second NuGet/Packages tree was made beside the existing
  // one. The file itself keeps the spelling of the destination.
  EXPECT_EQ(morvantel::testing::ListFiles(drive_),
            std::vector<std::string>{"nuget/packages/Serilog.4.0.0.nupkg"});
  EXPECT_EQ(ReadText(drive_ / "nuget" / "packages" / "Serilog.4.0.0.nupkg"), package_);
}

// A full drive is no answer about the package: the disk-full error escapes, and no package
// stands at the destination.
TEST_F(NupkgFeedFetcherOnTheMachineTest, FullDriveEscapesAndLeavesNoPackage) {
  // Guards the premise: drive C gets room for 100 bytes, so a smaller package would fit and no
  // error would arise.
  ASSERT_GT(package_.size(), 100u);
  const morvantel::testing::MachineFilesInstalled machine(scratch_, {{'C', 100}});
  destination_ = drive_ / "packages" / "Serilog.4.0.0.nupkg";

  try {
    Fetch(Fetcher(), "Serilog", "4.0.0", "", "", "", UpperSha256(package_));
    FAIL() << "the package fitted on a drive smaller than it";
  } catch (const fs::filesystem_error& error) {
    EXPECT_TRUE(
        common::fs::IsWindowsFileError(error.code(), common::fs::WindowsFileError::kDiskFull))
        << error.what();
  }
  EXPECT_FALSE(fs::exists(destination_));
  // How much was written before the drive filled up is left open. What matters is that the kept
  // bytes are a prefix of the package, so that a later run can resume from them.
  const std::string kept = ReadText(Partial());
  EXPECT_EQ(kept, package_.substr(0, kept.size()));
}

}  // namespace
}  // namespace morvantel::core::feed
