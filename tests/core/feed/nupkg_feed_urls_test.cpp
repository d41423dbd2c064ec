/*
 * Checks how NupkgFeedFetcher turns package ids, versions and feed settings into download URLs,
 * and how long a failed request waits before the next try. The early tests pin the small text
 * rules for id prefixes, digests, path segments and the feed base; the URL tests then show these
 * rules working together, with the id choosing the feed and a bad part giving no URL at all. Tests
 * that need a fetcher or a delay hand in a fake clock, a fixed random fraction and, where it
 * matters, a map of variables, so the table rows decide the outcome. No test here starts a
 * download.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/time/fake_clock.h"
#include "core/feed/nupkg_feed_fetcher.h"
#include "core/net/retry_policy.h"
#include "tests/core/feed/feed_test_support.h"

namespace morvantel::core::feed {
namespace {

using feed_test::FixedFractionRandom;
using feed_test::MorningTicks;
using feed_test::TestServices;
using std::chrono::milliseconds;

// The maker's name counts when it stands alone or is followed by a dot, so "Morvantel.Core.Data"
// is private but "MorvantelTools" is not; a bare prefix comparison would send the latter to the
// wrong feed. For the short prefixes the underscore belongs to the match: "MVL_" passes with
// nothing after it, while "MVL" fails.
TEST(NupkgFeedIdsTest, PrivateIdsAreTheMakersPrefixesAndNameIgnoringCase) {
  struct Case {
    const char* id;
    bool is_private;
    bool is_library;
  };
  const std::vector<Case> cases = {
      {"Morvantel.Core.Data", true, false},
      {"morvantel.hosting", true, false},
      {"Morvantel", true, false},
      {"MORVANTEL", true, false},
      {"MorvantelTools", false, false},
      {"MV_Scheduler", true, false},
      {"mvs_workflow", true, false},
      {"MVL_Reporting", true, true},
      {"mvl_x", true, true},
      {"MVL_", true, true},
      {"MVL", false, false},
      {"MVX_Other", false, false},
      {"Newtonsoft.Json", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message. The checks are EXPECT, not ASSERT, so one bad row does
    // not hide the rows after it.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(NupkgFeedFetcher::IsPrivateFeedId(c.id), c.is_private);
    EXPECT_EQ(NupkgFeedFetcher::IsLibraryFeedId(c.id), c.is_library);
  }
}

// White space goes both around the text and after the prefix: "SHA256: ab12 " becomes "ab12". The
// digest keeps its own letter case, and another algorithm's prefix stays, so "sha512:ab12" is not
// mistaken for a bare digest.
TEST(NupkgFeedIdsTest, NormalizeTrimsAndDropsTheAlgorithmPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  AB12  ", "AB12"},
      {"sha256:ab12", "ab12"},
      {"SHA256: ab12 ", "ab12"},
      {"Sha256:", ""},
      {"sha256", "sha256"},
      {"sha512:ab12", "sha512:ab12"},
  };
  for (const auto& [digest, normalized] : cases) {
    EXPECT_EQ(NupkgFeedFetcher::Normalize(digest), normalized) << "'" << digest << "'";
  }
}

// The text is judged without decoding it: "%2e%2e" is refused for its percent signs, since a
// server may read it as "..". "?" and "#" would end the path of a URL early. Dots are refused only
// as exactly "." or "..", which is why "..." passes.
TEST(NupkgFeedIdsTest, PlainPathSegmentsRefuseWhatWouldLeaveTheirFolder) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Morvantel.Core.Data", true},
      {"2.1.0-beta.1+build.7", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../Evil", false},
      {"a/b", false},
      {"a\\b", false},
      {"1.0?x=1", false},
      {"1.0#top", false},
      {"%2e%2e", false},
      {"line\nbreak", false},
      // Rooted as Windows reads it: drive-relative, or from the top of the drive.
      {"C:x", false},
      {"c:", false},
      {"\\server", false},
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(NupkgFeedFetcher::IsPlainPathSegment(text), plain) << "'" << text << "'";
  }
}

// Slashes have to be dropped both before and after the index name: "/nuget//INDEX.JSON//" first
// loses its last slashes, then the index, then the slashes left in front of it, giving "/nuget".
// The index must be a whole segment behind a slash, so "index.jsonx" and a bare "index.json" stay.
TEST(NupkgFeedUrlsTest, PrivateFeedBaseDropsTrailingSlashesAndTheServiceIndex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {" https://feed.example/nuget/ ", "https://feed.example/nuget"},
      {"https://feed.example/nuget/index.json", "https://feed.example/nuget"},
      {"https://feed.example/nuget//INDEX.JSON//", "https://feed.example/nuget"},
      {"https://feed.example/index.jsonx", "https://feed.example/index.jsonx"},
      {"/index.json", ""},
      {"index.json", "index.json"},
  };
  for (const auto& [url, base] : cases) {
    EXPECT_EQ(NupkgFeedFetcher::ResolvePrivateFeedBase(url), base) << "'" << url << "'";
  }
}

TEST(NupkgFeedUrlsTest, PrivateDownloadUrlIsTheLowerCaseFlatContainerPath) {
  struct Case {
    const char* id;
    const char* version;
    const char* base;
    // An empty optional means that no URL can be built, which is a different result from an empty
    // string.
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"Morvantel.Core.Data", "2.1.0-Beta", "https://feed.example/nuget/",
       "https://feed.example/nuget/flat2/morvantel.core.data/2.1.0-beta/"
       "morvantel.core.data.2.1.0-beta.nupkg"},
      // The base is taken as given; dropping a service index is the caller's business.
      {"MV_X", "1.0", "https://feed.example/index.json",
       "https://feed.example/index.json/flat2/mv_x/1.0/mv_x.1.0.nupkg"},
      {"MV_X", "1.0", "  http://10.0.0.5:8080//  ",
       "http://10.0.0.5:8080/flat2/mv_x/1.0/mv_x.1.0.nupkg"},
      {"MV_X", "1.0", "", std::nullopt},
      {"MV_X", " ", "https://feed.example", std::nullopt},
      {"", "1.0", "https://feed.example", std::nullopt},
      {"MV_X", "1.0", "feed.example/nuget", std::nullopt},
      {"MV_X", "1.0", "ftp://feed.example/nuget", std::nullopt},
      {"../MV_X", "1.0", "https://feed.example", std::nullopt},
      {"MV_X", "..", "https://feed.example", std::nullopt},
      {"MV_X", "1.0?", "https://feed.example", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.version + " @ " + c.base);
    EXPECT_EQ(NupkgFeedFetcher::BuildPrivateDownloadUrl(c.id, c.version, c.base), c.url);
  }
}

// A blank variable counts as unset, but a value with an unusable scheme gives no container instead
// of the gallery. A last segment of "flat2" or "v3-flatcontainer" is kept, and any other base gets
// "flat2" added. A refused value also reports redirected as false, so that flag alone does not
// prove that the gallery is in use.
TEST(NupkgFeedUrlsTest, PublicContainerComesFromTheEnvironmentWithoutFallback) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> container;
    bool redirected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "https://api.nuget.org/v3-flatcontainer/", false},
      {"", "https://api.nuget.org/v3-flatcontainer/", false},
      {"  \t", "https://api.nuget.org/v3-flatcontainer/", false},
      {"HTTPS://API.NUGET.ORG/V3-FLATCONTAINER", "HTTPS://API.NUGET.ORG/V3-FLATCONTAINER/", false},
      {" https://mirror.example/nuget/ ", "https://mirror.example/nuget/flat2/", true},
      {"https://mirror.example/nuget/flat2//", "https://mirror.example/nuget/flat2/", true},
      {"http://mirror.example/v3-flatcontainer", "http://mirror.example/v3-flatcontainer/", true},
      {"ftp://mirror.example/nuget", std::nullopt, false},
      {"file:///srv/nuget", std::nullopt, false},
      {"mirror.example/nuget", std::nullopt, false},
  };
  common::time::FakeClock clock(MorningTicks());
  FixedFractionRandom random(0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    // Built anew for each row so that no value carries over; the unset row leaves the key out,
    // which is a separate case from an empty value.
    std::map<std::string, std::string, std::less<>> variables;
    if (c.variable) variables.emplace(std::string(kPublicFeedVariable), *c.variable);
    const NupkgFeedFetcher fetcher(TestServices(clock, random, variables));
    EXPECT_EQ(fetcher.ResolvePublicFlatContainer(), c.container);
    EXPECT_EQ(fetcher.IsPublicFeedRedirected(), c.redirected);
  }
}

TEST(NupkgFeedUrlsTest, DownloadUrlFollowsTheFeedOfTheId) {
  common::time::FakeClock clock(MorningTicks());
  FixedFractionRandom random(0.5);
  const NupkgFeedFetcher gallery(TestServices(clock, random));
  const NupkgFeedFetcher misconfigured(
      TestServices(clock, random, {{std::string(kPublicFeedVariable), "ftp://mirror.example"}}));

  EXPECT_EQ(gallery.BuildDownloadUrl("Newtonsoft.Json", "13.0.3", "https://feed.example"),
            "https://api.nuget.org/v3-flatcontainer/newtonsoft.json/13.0.3/"
            "newtonsoft.json.13.0.3.nupkg");
  EXPECT_EQ(gallery.BuildDownloadUrl("Morvantel.Core", "1.2.3", "https://feed.example/"),
            "https://feed.example/flat2/morvantel.core/1.2.3/morvantel.core.1.2.3.nupkg");
  // A private id without a private base gives no URL. Falling back to the gallery would ask a
  // public server for a private package name.
  EXPECT_EQ(gallery.BuildDownloadUrl("Morvantel.Core", "1.2.3", ""), std::nullopt);
  EXPECT_EQ(gallery.BuildDownloadUrl("Newtonsoft.Json", "", "https://feed.example"), std::nullopt);
  EXPECT_EQ(gallery.BuildDownloadUrl("Newtonsoft.Json/../../x", "1.0", ""), std::nullopt);
  EXPECT_EQ(misconfigured.BuildDownloadUrl("Newtonsoft.Json", "13.0.3", ""), std::nullopt);
  // The private feed does not depend on the public container.
  EXPECT_EQ(misconfigured.BuildDownloadUrl("MV_Core", "1.0", "https://feed.example"),
            "https://feed.example/flat2/mv_core/1.0/mv_core.1.0.nupkg");
}

// 501 and 505 are in the second list, so the rule cannot be shortened to "any 5xx status".
TEST(NupkgFeedRetryTest, RetryableStatusesAreTheTransientOnes) {
  for (int status : {408, 429, 500, 502, 503, 504}) {
    EXPECT_TRUE(NupkgFeedFetcher::IsRetryableStatus(status)) << status;
  }
  for (int status : {200, 206, 400, 401, 403, 404, 416, 501, 505}) {
    EXPECT_FALSE(NupkgFeedFetcher::IsRetryableStatus(status)) << status;
  }
}

TEST(NupkgFeedRetryTest, DelayIsRetryAfterUpToSixtySecondsElseJitteredDoubling) {
  struct Case {
    std::optional<std::string> retry_after;
    int attempt;
    double fraction;
    milliseconds delay;
  };
  // Without a usable header the wait is 1000 ms doubled per attempt and capped at 30000 ms, then
  // scaled by 0.75 plus half the fraction. Attempt 6 would be 32000, is capped to 30000, and with
  // a fraction near 1 becomes 37500, so jitter may pass the cap. Attempt 64 guards the doubling
  // against overflow. A number too long for an integer still counts as a long wait of 60 seconds,
  // while "soon" falls back to doubling. The dated rows count from the fake clock, which stands at
  // 08:15:00.
  const std::vector<Case> cases = {
      {std::nullopt, 1, 0.5, milliseconds{1000}},
      {std::nullopt, 2, 0.5, milliseconds{2000}},
      {std::nullopt, 3, 0.5, milliseconds{4000}},
      {std::nullopt, 5, 0.5, milliseconds{16000}},
      {std::nullopt, 6, 0.5, milliseconds{30000}},
      {std::nullopt, 64, 0.5, milliseconds{30000}},
      {std::nullopt, 1, 0.0, milliseconds{750}},
      {std::nullopt, 3, 0.0, milliseconds{3000}},
      {std::nullopt, 1, 0.999999, milliseconds{1250}},
      {std::nullopt, 6, 0.999999, milliseconds{37500}},
      // A server's own wait is taken as it is, without jitter.
      {"7", 1, 0.0, milliseconds{7000}},
      {"60", 3, 0.0, milliseconds{60000}},
      {"120", 1, 0.5, milliseconds{60000}},
      {"99999999999999999999999", 1, 0.5, milliseconds{60000}},
      // A wait of none, or one that has passed, retries at once, as the server asked.
      {"0", 2, 0.5, milliseconds{0}},
      {"soon", 1, 0.5, milliseconds{1000}},
      {"Sun, 01 Mar 2026 08:15:30 GMT", 1, 0.0, milliseconds{30000}},
      {"Sun, 01 Mar 2026 09:00:00 GMT", 1, 0.0, milliseconds{60000}},
      {"Sun, 01 Mar 2026 08:00:00 GMT", 2, 0.5, milliseconds{0}},
  };
  common::time::FakeClock clock(MorningTicks());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("(none)") + " attempt " + std::to_string(c.attempt));
    FixedFractionRandom random(c.fraction);
    net::HttpResponseHead answer{.status_code = 503};
    if (c.retry_after) answer.headers.Add("Retry-After", *c.retry_after);
    EXPECT_EQ(net::RetryDelay(NupkgFeedFetcher::kRetryPolicy, answer, c.attempt, clock, &random),
              c.delay);
  }
}

}  // namespace
}  // namespace morvantel::core::feed
