/*
 * Checks that the framework's declared packages end up in the package directory, either because
 * they came with the payload or because they were downloaded. The fixture lets one fake peer play
 * the private feed, its anonymous mount and the public container under different path prefixes,
 * and Ensure runs the acquisition against them with a shared directory and message sink. Tests
 * prepare files and answers first, then compare the returned counts, the files on disk, the
 * recorded requests and the reported lines. Failure tests also pin down which exception leaves the
 * call and what stays on disk for a later run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "core/feed/framework_feed_acquisition.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/core/feed/feed_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/machine_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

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

// Thousands grouped with "," as the progress lines show byte totals.
std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that earlier insertions do not shift the positions still to come:
  // 1234567 gets a comma at 4, then at 1, giving 1,234,567. Three digits or fewer start at 0 or
  // below and stay as they are.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// Feed paths are lower case whatever the declaration says, and the container must bring its own
// trailing slash: "/nuget/flat2/", "MV_Core" and "1.0" give
// /nuget/flat2/mv_core/1.0/mv_core.1.0.nupkg.
std::string FlatPath(std::string_view container, std::string_view id_text,
                     std::string_view version_text) {
  const std::string id = common::text::ToLowerAscii(id_text);
  const std::string version = common::text::ToLowerAscii(version_text);
  return std::string(container) + id + "/" + version + "/" + id + "." + version + ".nupkg";
}

class FrameworkFeedAcquisitionTest : public ::testing::Test {
 protected:
  // Declares the package, serves it on the private feed and answers its expectation.
  NuGetPackageExpectation ServePrivate(const std::string& id, const std::string& version) {
    // The package is built once, so the served bytes and the declared digest come from the same
    // content.
    const std::string package = NupkgBytes(id, version);
    peer_.On("GET", FlatPath("/nuget/flat2/", id, version), PeerAnswer{.body = package});
    return {id, version, UpperSha256(package)};
  }

  // A declared package that came inside the payload.
  NuGetPackageExpectation Present(const std::string& id, const std::string& version) {
    // The file is plain text and its declared digest is not computed from it, so a test using this
    // would fail if the acquisition began to verify files already present.
    WriteFile(package_dir_ / (id + "." + version + ".nupkg"), "travelled with the payload");
    return {id, version, std::string(64, 'f')};
  }

  // Runs the acquisition with the fixture's feeds, directory and sink, so a test varies just the
  // declared list, the key or the cancellation token. It can be called again to model a second run
  // over the same directory.
  FeedAcquisitionResult Ensure(const std::vector<NuGetPackageExpectation>& declared,
                               std::string_view key = kReadScopeKey,
                               std::stop_token cancellation = {}) {
    // The two addresses are written differently on purpose: a trailing slash on one and index.json
    // on the other. Both are reduced to their base before flat2/ is added.
    return FrameworkFeedAcquisition::EnsurePackagesPresentAsync(
        &http_, package_dir_, declared, peer_.Url("/nuget/"), peer_.Url("/mount/index.json"), key,
        &sink_, cancellation, fetcher_);
  }

  // Declaration order matters from here on. fetcher_ is built from clock_, random_ and the peer's
  // URL, and its services hold pointers to the clock and the random source, so these must be
  // constructed earlier and destroyed later.
  common::time::FakeClock clock_{MorningTicks()};
  // A fraction of 0.5 makes the jitter factor 0.75 + 0.25 = 1, so retry delays would be left
  // unscaled.
  FixedFractionRandom random_{0.5};
  FakePeer peer_;
  net::CurlHttpClient http_;
  NupkgFeedFetcher fetcher_{TestServices(clock_, random_, {}, peer_.Url("/v3-flatcontainer/"))};
  TempDir scratch_{"morvantel-acquire"};
  // Initialised from scratch_, so it must stay declared after it. The fixture does not create the
  // directory itself.
  fs::path package_dir_ = scratch_ / "unpack" / "NuGetPackages";
  CapturingSink sink_;
};

TEST_F(FrameworkFeedAcquisitionTest, PackagesThatTravelledInsideThePayloadAreOnlyCounted) {
  const std::vector<NuGetPackageExpectation> declared = {Present("Morvantel.Core", "1.0.0"),
                                                         Present("Newtonsoft.Json", "13.0.3")};

  // The three numbers are packages already present, packages downloaded and bytes downloaded.
  EXPECT_EQ(Ensure(declared), (FeedAcquisitionResult{2, 0, 0}));

  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_EQ(sink_.lines, std::vector<std::string>{"Framework dependencies: all 2 declared "
                                                  "package(s) travelled inside the payload; "
                                                  "nothing to download."});
  // Their digests are the pool installation's to check, not this step's.
  EXPECT_EQ(ReadText(package_dir_ / "Morvantel.Core.1.0.0.nupkg"), "travelled with the payload");
}

// On the simulated machine, as on Windows, a package file spelled in another letter case is
// the declared package's file: it is counted as present and not fetched a second time.
TEST_F(FrameworkFeedAcquisitionTest, OnTheMachineAPackageFileInAnotherLetterCaseIsPresent) {
  package_dir_ = scratch_ / "C" / "unpack" / "NuGetPackages";
  // Name and extension both differ in case from Morvantel.Core.1.0.0.nupkg, so an exact comparison
  // would miss the file and send a request.
  WriteFile(package_dir_ / "morvantel.core.1.0.0.NUPKG", "travelled with the payload");
  const morvantel::testing::MachineFilesInstalled machine(scratch_);

  EXPECT_EQ(Ensure({{"Morvantel.Core", "1.0.0", std::string(64, 'f')}}),
            (FeedAcquisitionResult{1, 0, 0}));

  EXPECT_EQ(peer_.RequestCount(), 0u);
  // The listing also shows that the file was not renamed to the declared spelling.
  EXPECT_EQ(morvantel::testing::ListFiles(package_dir_),
            std::vector<std::string>{"morvantel.core.1.0.0.NUPKG"});
}

// Covers the choice of source for a run that holds a key: the Morvantel package goes to the
// private feed and Serilog to the public container, with one package already present between them.
TEST_F(FrameworkFeedAcquisitionTest, MissingPackagesAreFetchedInDeclarationOrder) {
  const std::string serilog = NupkgBytes("Serilog", "4.0.0-RC2");
  peer_.On("GET", FlatPath("/v3-flatcontainer/", "Serilog", "4.0.0-RC2"),
           PeerAnswer{.body = serilog});
  // The digests come in two forms, bare upper-case hex from ServePrivate and lower-case hex behind
  // "sha256:", and both must be accepted.
  const std::vector<NuGetPackageExpectation> declared = {
      ServePrivate("Morvantel.Core.Data", "2.1.0-Beta"),
      Present("Morvantel.Hosting", "2.1.0"),
      {"Serilog", "4.0.0-RC2", "sha256:" + feed_test::LowerSha256(serilog)},
  };

  const FeedAcquisitionResult result = Ensure(declared);

  // The stored name keeps the declared letter case, although the request path is lower-cased.
  const fs::path data = package_dir_ / "Morvantel.Core.Data.2.1.0-Beta.nupkg";
  const fs::path log = package_dir_ / "Serilog.4.0.0-RC2.nupkg";
  const std::int64_t total = static_cast<std::int64_t>(fs::file_size(data) + fs::file_size(log));
  EXPECT_EQ(result, (FeedAcquisitionResult{1, 2, total}));
  EXPECT_EQ(ReadText(log), serilog);
  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path,
            "/nuget/flat2/morvantel.core.data/2.1.0-beta/morvantel.core.data.2.1.0-beta.nupkg");
  EXPECT_EQ(requests[0].Header("X-NuGet-ApiKey"), std::string(kReadScopeKey));
  EXPECT_EQ(requests[1].path, "/v3-flatcontainer/serilog/4.0.0-rc2/serilog.4.0.0-rc2.nupkg");
  // The private feed's key must not be sent to the public container.
  EXPECT_FALSE(requests[1].HasHeader("X-NuGet-ApiKey"));
  // The progress line counts the packages that had to be fetched, hence 2/2 although three were
  // declared. The feed is shown without its trailing slash.
  EXPECT_EQ(sink_.lines,
            (std::vector<std::string>{
                "Framework dependencies: 1 package(s) came with the payload, 2 will be fetched "
                "from the NuGet feed (" +
                    peer_.Url("/nuget") + ").",
                "  fetched 2/2 package(s) (" + Grouped(total) + " bytes)",
                "Framework dependencies: 2 package(s) downloaded (" + Grouped(total) +
                    " bytes), 1 already present. Digests verified against manifest.packages[].",
            }));
}

// An empty key moves the read from the private feed to the mount. The request must then carry no
// key header, and the report must say that the anonymous mount was used.
TEST_F(FrameworkFeedAcquisitionTest, WithoutAKeyTheAnonymousMountIsNamedAndRead) {
  const std::string package = NupkgBytes("MV_Scheduler", "1.4.0");
  peer_.On("GET", FlatPath("/mount/flat2/", "MV_Scheduler", "1.4.0"), PeerAnswer{.body = package});

  const FeedAcquisitionResult result =
      Ensure({{"MV_Scheduler", "1.4.0", UpperSha256(package)}}, "");

  EXPECT_EQ(result.Downloaded, 1);
  ASSERT_EQ(peer_.RequestCount(), 1u);
  EXPECT_FALSE(peer_.Requests().front().HasHeader("X-NuGet-ApiKey"));
  EXPECT_EQ(sink_.lines.front(),
            "Framework dependencies: 0 package(s) came with the payload, 1 will be fetched from "
            "the NuGet feed (anonymous mount " +
                peer_.Url("/mount") + ").");
}

TEST_F(FrameworkFeedAcquisitionTest, FetchFailuresAbortTellingWhetherRetryingCanHelp) {
  struct Case {
    const char* name;
    NuGetPackageExpectation package;
    std::string_view key;
    // Empty when the acquisition must fail without asking the feed; the request count at the end
    // of the loop is chosen from this.
    std::optional<PeerAnswer> answer;
    std::string message;  // after "SETUP-E006: Framework dependency '<id>' <version> "
  };
  const std::string url_of_core = peer_.Url("/nuget/flat2/mv_core/1.0/mv_core.1.0.nupkg");
  // The three messages separate what the user can do: a 404 needs a new publication, a missing key
  // rules out the private-only package, and an unusable status may pass on a later run. The 501 is
  // reported after one attempt, so it is not retried.
  const std::vector<Case> cases = {
      {"the feed does not have it",
       {"MV_Core", "1.0", kUnusedDigest},
       kReadScopeKey,
       PeerAnswer{.status = 404},
       "is DECLARED by this release's manifest.packages[] but the feed answered 404. The release "
       "and the feed disagree — the framework was published without pushing this package — so "
       "retrying the install cannot help; the framework has to be re-published. " +
           url_of_core + " returned 404."},
      {"a Library package without a key",
       {"MVL_Reporting", "2.0", kUnusedDigest},
       "",
       std::nullopt,
       "is served only by the private feed and this installer holds no read-scope feed key, so it "
       "cannot be downloaded. The framework payload declares its dependencies by identity and "
       "carries no bytes for them, so the install cannot continue: every host resolves its "
       "assemblies from Version/Current/Nugets, and proceeding would produce a clean install "
       "that fails at assembly resolution the first time a service starts. 'MVL_Reporting' is a "
       "Library package: it is read only from the credentialed private feed, and no read-scope "
       "feed key was supplied."},
      {"the feed answers what cannot be used",
       {"MV_Core", "1.0", kUnusedDigest},
       kReadScopeKey,
       PeerAnswer{.status = 501},
       "could not be downloaded: the feed was unreachable or answered a status this installer "
       "cannot use. Unlike the two failures above this one is transient — check connectivity to "
       "the feed and run the install again. " +
           url_of_core + " returned 501 Not Implemented after 1 attempt(s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer& peer = peer_;
    // The peer counts requests across the whole test, so each case compares against the count at
    // its own start.
    const std::size_t before = peer.RequestCount();
    // The 404 and 501 cases use the same path, so the later registration has to take the place of
    // the earlier one.
    if (c.answer) peer.On("GET", "/nuget/flat2/mv_core/1.0/mv_core.1.0.nupkg", *c.answer);
    try {
      Ensure({c.package}, c.key);
      FAIL() << "the acquisition went on";
    } catch (const errors::InstallationAbortedException& error) {
      EXPECT_EQ(error.ErrorCode(), 6);
      EXPECT_EQ(std::string(error.what()), "SETUP-E006: Framework dependency '" + c.package.Id +
                                               "' " + c.package.Version + " " + c.message);
    }
    EXPECT_EQ(peer.RequestCount() - before, c.answer ? 1u : 0u);
  }
}

// Fetched packages stay for the next run; the first failure ends the acquisition.
TEST_F(FrameworkFeedAcquisitionTest, PackagesFetchedBeforeAFailureStay) {
  peer_.On("GET", "/nuget/flat2/mv_missing/1.0/mv_missing.1.0.nupkg", PeerAnswer{.status = 404});
  // Built before the first run so that the declared digest already fits the bytes served in the
  // second.
  const std::string missing = NupkgBytes("MV_Missing", "1.0");
  const std::vector<NuGetPackageExpectation> declared = {
      ServePrivate("MV_First", "1.0"),
      {"MV_Missing", "1.0", UpperSha256(missing)},
      ServePrivate("MV_Last", "1.0")};

  EXPECT_THROW(Ensure(declared), errors::InstallationAbortedException);

  EXPECT_TRUE(fs::exists(package_dir_ / "MV_First.1.0.nupkg"));
  EXPECT_FALSE(fs::exists(package_dir_ / "MV_Last.1.0.nupkg"));
  // One request for MV_First and one for the package answered with 404; MV_Last is not asked for.
  EXPECT_EQ(peer_.RequestCount(), 2u);
  sink_.lines.clear();

  // The second run finds MV_First on disk and downloads the other two, which gives the counts 1
  // and 2 below.
  peer_.On("GET", "/nuget/flat2/mv_missing/1.0/mv_missing.1.0.nupkg", PeerAnswer{.body = missing});
  const FeedAcquisitionResult second = Ensure(declared);
  EXPECT_EQ(second.AlreadyPresent, 1);
  EXPECT_EQ(second.Downloaded, 2);
}

// A digest mismatch keeps its own exception type, so a caller can tell damaged content from a
// failed download. Neither the final file nor the .part file may remain, since a leftover under
// the final name would be counted as present by the next run.
TEST_F(FrameworkFeedAcquisitionTest, IntegrityFailureIsNotTurnedIntoAnAbort) {
  const std::string package = NupkgBytes("MV_Core", "1.0");
  peer_.On("GET", "/nuget/flat2/mv_core/1.0/mv_core.1.0.nupkg", PeerAnswer{.body = package});

  EXPECT_THROW(Ensure({{"MV_Core", "1.0", std::string(64, '0')}}), NupkgIntegrityException);
  EXPECT_FALSE(fs::exists(package_dir_ / "MV_Core.1.0.nupkg"));
  EXPECT_FALSE(fs::exists(package_dir_ / "MV_Core.1.0.nupkg.part"));
}

TEST_F(FrameworkFeedAcquisitionTest, IdOrVersionThatWouldLeaveThePackageDirectoryIsRefused) {
  // A file where the escaping name would point, to show it is not even looked at.
  WriteFile(scratch_ / "unpack" / "evil.1.0.nupkg", "outside");
  // These cover a parent step in the id, separators in the version, Windows separators and a bare
  // "..". Joined to the package directory, "../evil" would lead to the file written above, which
  // would then pass as already present.
  const std::vector<NuGetPackageExpectation> refused = {
      {"../evil", "1.0", kUnusedDigest},
      {"MV_Core", "1.0/../../../x", kUnusedDigest},
      {"Morvantel.Core\\..\\x", "1.0", kUnusedDigest},
      {"..", "1.0", kUnusedDigest},
  };
  for (const NuGetPackageExpectation& package : refused) {
    SCOPED_TRACE(package.Id + " " + package.Version);
    try {
      // A good package stands first, so the zero request count below proves that the whole list is
      // checked before the first download starts.
      Ensure({ServePrivate("MV_Fine", "1.0"), package});
      FAIL() << "the package was accepted";
    } catch (const errors::InstallationAbortedException& error) {
      EXPECT_EQ(error.ErrorCode(), 6);
      EXPECT_EQ(std::string(error.what()),
                "SETUP-E006: Framework dependency '" + package.Id + "' " + package.Version +
                    " cannot be stored in the package directory: the package id and the version "
                    "must each be a single path segment.");
    }
  }
  // Refused before anything was fetched.
  EXPECT_EQ(peer_.RequestCount(), 0u);
  // The refusal also comes before the opening summary line is reported.
  EXPECT_TRUE(sink_.lines.empty());
}

// A package file Windows would write as another file, or to a device, is refused before
// any request, its identity shown escaped.
TEST_F(FrameworkFeedAcquisitionTest, AFileNameWindowsReadsOtherwiseIsRefused) {
  // Windows takes a device name from the part before the first dot and ignores letter case, so
  // CON.1.0.nupkg and aux.2.1.nupkg still mean devices. In the last case the control character
  // makes the id invalid and must appear as the visible text \x1B.
  const std::vector<std::pair<NuGetPackageExpectation, std::string>> refused = {
      {{"CON", "1.0", kUnusedDigest},
       "'CON' 1.0 cannot be stored in the package directory: its file has the file name "
       "'CON.1.0.nupkg', which is the name of a Windows device"},
      {{"aux", "2.1", kUnusedDigest},
       "'aux' 2.1 cannot be stored in the package directory: its file has the file name "
       "'aux.2.1.nupkg', which is the name of a Windows device"},
      {{"MV\x1b[2JCore", "1.0", kUnusedDigest},
       "'MV\\x1B[2JCore' 1.0 cannot be stored in the package directory: the package id and "
       "the version must each be a single path segment."},
  };
  for (const auto& [package, message] : refused) {
    try {
      Ensure({ServePrivate("MV_Fine", "1.0"), package});
      // ADD_FAILURE does not return, so the remaining names are still tried.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const errors::InstallationAbortedException& error) {
      EXPECT_THAT(std::string(error.what()), ::testing::HasSubstr(message));
    }
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// With twelve packages the report falls after the tenth and after the last, which shows that the
// closing line appears even when the total is not a multiple of ten.
TEST_F(FrameworkFeedAcquisitionTest, ProgressIsReportedEveryTenthPackageAndAtTheEnd) {
  std::vector<NuGetPackageExpectation> declared;
  for (int i = 1; i <= 12; ++i)
    declared.push_back(ServePrivate("MV_Pkg" + std::to_string(i), "1.0"));

  const FeedAcquisitionResult result = Ensure(declared);

  std::int64_t after_ten = 0;
  for (int i = 1; i <= 10; ++i) {
    after_ten += static_cast<std::int64_t>(
        fs::file_size(package_dir_ / ("MV_Pkg" + std::to_string(i) + ".1.0.nupkg")));
  }
  // The sum must have at least four digits, or the expected lines would hold no comma and the
  // grouping would go untested.
  ASSERT_GT(after_ten, 999);
  EXPECT_EQ(result.Downloaded, 12);
  EXPECT_EQ(sink_.StartingWith("  fetched "),
            (std::vector<std::string>{
                "  fetched 10/12 package(s) (" + Grouped(after_ten) + " bytes)",
                "  fetched 12/12 package(s) (" + Grouped(result.DownloadedBytes) + " bytes)",
            }));
}

TEST_F(FrameworkFeedAcquisitionTest, MissingClientOrListIsAnArgumentError) {
  const std::vector<NuGetPackageExpectation> none;
  struct Case {
    net::HttpClient* http;
    std::optional<std::vector<NuGetPackageExpectation>> list;
    const char* param;
  };
  // Each row leaves out one argument and supplies the other, so the reported parameter name can
  // come from just one check. An absent list is an error, which is different from the empty list
  // in the first row.
  for (const Case& c :
       std::vector<Case>{{nullptr, none, "http"}, {&http_, std::nullopt, "expectedPackages"}}) {
    try {
      FrameworkFeedAcquisition::EnsurePackagesPresentAsync(c.http, package_dir_, c.list, "", "", "",
                                                           nullptr, {}, fetcher_);
      FAIL() << "accepted without " << c.param;
    } catch (const common::errors::ArgumentNullError& error) {
      EXPECT_EQ(error.ParamName(), c.param);
    }
  }
}

// The stop is requested before the call and the package is available on the feed, so only the
// token can keep the request count at zero. Cancellation leaves as its own exception and not as an
// installation abort.
TEST_F(FrameworkFeedAcquisitionTest, CancellationStopsBeforeTheNextFetch) {
  ServePrivate("MV_Core", "1.0");
  std::stop_source cancel;
  cancel.request_stop();

  EXPECT_THROW(Ensure({{"MV_Core", "1.0", kUnusedDigest}}, kReadScopeKey, cancel.get_token()),
               net::HttpCancelledError);
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

TEST(FeedAcquisitionResultTest, TextFormAndEquality) {
  const FeedAcquisitionResult result{3, 2, 1234567};
  EXPECT_EQ(
      result.ToString(),
      "FeedAcquisitionResult { AlreadyPresent = 3, Downloaded = 2, DownloadedBytes = 1234567 }");
  std::ostringstream printed;
  printed << result;
  EXPECT_EQ(printed.str(), result.ToString());
  EXPECT_EQ(result, (FeedAcquisitionResult{3, 2, 1234567}));
  // A difference of a single byte in the last field is enough to make two results unequal.
  EXPECT_NE(result, (FeedAcquisitionResult{3, 2, 1234568}));
}

TEST(FeedAcquisitionHelpersTest, DescribeFeedNamesTheFeedThatIsRead) {
  struct Case {
    const char* feed;
    const char* mount;
    const char* key;
    const char* text;
  };
  // The key decides which address is described: the feed with a key, the mount without one. A
  // trailing slash and index.json are cut off. The last two rows leave the chosen address blank,
  // and the result is then empty even though the other address is filled in. The leading space
  // lets the text be appended directly to a sentence.
  const std::vector<Case> cases = {
      {"https://feed.example/nuget/", "https://mount.example/index.json", "key",
       " (https://feed.example/nuget)"},
      {"https://feed.example/nuget/index.json", "", "key", " (https://feed.example/nuget)"},
      {"https://feed.example/nuget", "https://mount.example/nuget/index.json/", "",
       " (anonymous mount https://mount.example/nuget)"},
      {"https://feed.example/nuget", " ", "", ""},
      {"", "https://mount.example", "key", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameworkFeedAcquisition::DescribeFeed(c.feed, c.mount, c.key), c.text);
  }
}

TEST(FeedAcquisitionHelpersTest, SafeLengthIsZeroForWhatCannotBeMeasured) {
  TempDir scratch("morvantel-length");
  WriteFile(scratch / "a.nupkg", "12345");
  EXPECT_EQ(FrameworkFeedAcquisition::SafeLength(scratch / "a.nupkg"), 5);
  EXPECT_EQ(FrameworkFeedAcquisition::SafeLength(scratch / "missing.nupkg"), 0);
  // A path below a regular file fails differently from a missing name, and this too must give 0
  // and not an exception.
  EXPECT_EQ(FrameworkFeedAcquisition::SafeLength(scratch / "a.nupkg" / "below-a-file"), 0);
}

}  // namespace
}  // namespace morvantel::core::feed
