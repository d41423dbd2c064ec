/*
 * Runs the framework downloader over a real HTTP client against an in-process fake store on the
 * loopback interface, and checks both its results and the requests the store recorded. A
 * download-all run goes through two phases: a "Latest" lookup for each requested category, then a
 * package download for each release found, and the tests pin down that a failure in the first
 * phase keeps the second from starting. Tests first register answers on the shared store, then
 * call a fresh downloader, and read the recorded requests last. Retry waits go to a fake clock, so
 * they cost no real time. The remaining suites cover reading and looking up the store's package
 * public key, where problems end in one warning and no key, while a caller's cancellation is still
 * thrown.
 */
#include "core/framework/framework_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "core/serialization/json_read_error.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/loopback_port.h"
#include "tests/support/mvpck_builder.h"
#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"
#include "tools/package_builders/digest.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using errors::InstallationAbortedException;
using morvantel::testing::CapturingSink;
using morvantel::testing::FakePeer;
using morvantel::testing::ListFiles;
using morvantel::testing::MvpckBuilder;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::RecordedRequest;
using morvantel::testing::SampleManifestJson;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using serialization::FrameworkReleaseDto;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Lookups and package downloads share this path and differ in the "handler" query value, so a test
// that needs to count one kind filters the recorded requests instead of comparing paths.
constexpr std::string_view kApiPath = "/api/framework";
constexpr std::string_view kKeyPath = "/api/instance/baseapps";

// Gives the digest that a release announces for its package. The mismatch test has to upper-case
// it, because the downloader's message prints digests in capitals.
std::string Sha256OfBytes(std::string_view bytes) {
  return tools::package_builders::Sha256Hex(bytes);
}

// The first two are handed to the store's Requests() to pick out lookups or downloads. LatestBody
// is called directly with version, category and digest, in that order.
constexpr auto IsLatest = &morvantel::testing::FakeReleaseStore::IsLatest;
constexpr auto IsDownload = &morvantel::testing::FakeReleaseStore::IsDownload;
constexpr auto LatestBody = &morvantel::testing::FakeReleaseStore::LatestBody;

// The shared fake store, with releases whose packages are small framework packages made
// here.
class DownloadReleaseStore : public morvantel::testing::FakeReleaseStore {
 public:
  using morvantel::testing::FakeReleaseStore::Release;
  // A release whose package the store serves and whose announced digest is the package's.
  std::string Release(std::string_view category, std::string_view version, const TempDir& scratch) {
    // The scratch file is named after the category alone, so a version too long for a file name
    // can still be built and served. Building the same category twice with one scratch directory
    // reuses the same path.
    const fs::path file = scratch / "built" / (std::string(category) + ".mvpck");
    fs::create_directories(file.parent_path());
    MvpckBuilder().Manifest(SampleManifestJson(category, version)).WriteTo(file);
    // The finished file is read back because its exact bytes are needed twice: the store serves
    // them, and the caller compares them with what was downloaded.
    std::string bytes = ReadText(file);
    // This reaches the inherited overload that takes the package bytes. The using-declaration
    // above keeps it visible; without it the overload declared here would hide it and the call
    // would not compile.
    Release(category, version, bytes);
    return bytes;
  }
};

// Gives each test its own scratch directory, clock, client and store, so recorded requests and
// sleeps start from nothing in every test and every parameter row.
class FrameworkDownloaderTest : public ::testing::Test {
 protected:
  // Each call builds a new downloader on the same client and clock, so a test may call it
  // repeatedly and still find all waits in clock_. Passing std::nullopt means no token; leaving
  // the argument out means "store-token".
  FrameworkDownloader Make(std::optional<std::string> token = "store-token",
                           milliseconds key_limit = FrameworkDownloader::kKeyLookupTimeLimit) {
    return FrameworkDownloader(client_, std::move(token), clock_, key_limit);
  }

  // Takes the version first, whereas the store's Release() takes the category first. Both are
  // plain strings, so swapped arguments would compile.
  FrameworkReleaseDto Release(std::string version, std::string category, std::string sha256) {
    FrameworkReleaseDto release;
    release.Version = std::move(version);
    release.Category = std::move(category);
    release.ManifestSha256 = std::move(sha256);
    return release;
  }

  TempDir scratch_{"morvantel-store"};
  // Records the waits the downloader asks for instead of sleeping; the throttling test reads them
  // back through Sleeps().
  common::time::FakeClock clock_;
  std::shared_ptr<net::HttpClient> client_ = std::make_shared<net::CurlHttpClient>();
  DownloadReleaseStore store_;
};

TEST_F(FrameworkDownloaderTest, MissingClientIsRefusedByName) {
  // FAIL() records the failure and returns from the test, so it is reached only if the constructor
  // accepts the null client. An exception of another type leaves the catch and fails the test as
  // well.
  try {
    FrameworkDownloader(nullptr, "token", clock_);
    FAIL() << "expected an argument-null error";
  } catch (const common::errors::ArgumentNullError& error) {
    // "http" is the constructor's own parameter name and part of what is checked, so renaming it
    // there without changing the reported name breaks this expectation.
    EXPECT_EQ(error.ParamName(), "http");
  }
}

TEST_F(FrameworkDownloaderTest, BuildGetCarriesTheUserAgentAndNoAuthorizationWithoutToken) {
  // Only the request object is inspected and nothing is sent, so no server has to listen on port
  // 1.
  const net::HttpRequest request = Make(std::nullopt).BuildGet("http://127.0.0.1:1/x");
  EXPECT_EQ(request.method(), "GET");
  EXPECT_EQ(request.url(), "http://127.0.0.1:1/x");
  EXPECT_EQ(request.headers().Find("User-Agent"), "Morvantel-Setup/1.0");
  EXPECT_FALSE(request.headers().Contains("Authorization"));
  // There is no base address to fall back on, so a request needs a URL of its own.
  EXPECT_THROW(Make().BuildGet(""), net::InvalidHttpRequestError);
}

// One token as configured and the header the store should then see. An authorization of
// std::nullopt means the header must be absent, not present and empty.
struct TokenCase {
  const char* name;
  std::optional<std::string> token;
  std::optional<std::string> authorization;

  // Makes the test framework print the row's name in a failure instead of dumping the bytes of the
  // struct.
  friend void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }
};

class BearerTokenTest : public FrameworkDownloaderTest,
                        public ::testing::WithParamInterface<TokenCase> {};

// The store sees the token exactly as given on lookups and on package downloads alike.
TEST_P(BearerTokenTest, StoreReceivesTheTokenOnlyWhenItIsNotBlank) {
  store_.Release("Framework", "1.0.0", scratch_);

  // One category is enough to produce both kinds of request: the lookup and the package download
  // that follows from its answer.
  Make(GetParam().token)
      .DownloadAllAsync(store_.BaseUrl(), kApiPath, {FrameworkCategoryKind::Framework},
                        scratch_ / "dl");

  const auto requests = store_.peer().Requests();
  // This has to be an assertion that stops the test, since requests[0] is read further down. Two
  // is one lookup plus one download, with no retry in between.
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    SCOPED_TRACE(request.query);
    // Checked for both requests, so a token attached only to the lookup would fail on the
    // download.
    EXPECT_EQ(request.Header("Authorization"), GetParam().authorization);
  }
  EXPECT_EQ(requests[0].Header("User-Agent"), "Morvantel-Setup/1.0");
}

// A token made only of blanks counts as no token. A blank inside a token does not: "tok en" is
// sent unchanged as "Bearer tok en".
INSTANTIATE_TEST_SUITE_P(Tokens, BearerTokenTest,
                         ::testing::Values(TokenCase{"none", std::nullopt, std::nullopt},
                                           TokenCase{"empty", "", std::nullopt},
                                           TokenCase{"blank", " \t ", std::nullopt},
                                           TokenCase{"plain", "abc.def", "Bearer abc.def"},
                                           TokenCase{"inner_blank", "tok en", "Bearer tok en"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameworkDownloaderTest, LatestLookupAsksForTheCategoryWithoutDoubledSlash) {
  // The answer uses lower-case property names and gives the category as the number 0, while other
  // tests use capitalised names and category strings; the reader has to accept both forms.
  store_.Latest("Framework",
                PeerAnswer{.body = R"({"success":true,"data":{"version":"v1.02.3",)"
                                   R"("category":0,"manifestSha256":"AB12"},"message":null})"});

  // The base URL ends in a slash and the API path starts with one. Joined as they are they would
  // give "//api/framework", so the path check below shows that one slash was dropped.
  const FrameworkReleaseDto release =
      Make().GetLatestAsync(store_.BaseUrl() + "/", kApiPath, FrameworkCategoryKind::Framework);

  // The version keeps its leading "v" and the zero in "02", so it is carried as text and not
  // normalised as a number.
  EXPECT_EQ(release.Version, "v1.02.3");
  // The 0 in the answer has become the category's name.
  EXPECT_EQ(release.Category, "Framework");
  EXPECT_EQ(release.ManifestSha256, "AB12");
  const RecordedRequest request = store_.peer().Requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/framework");
  EXPECT_EQ(request.query, "handler=Latest&category=Framework&variant=obfuscated");
  EXPECT_EQ(request.Header("Authorization"), "Bearer store-token");
}

TEST_F(FrameworkDownloaderTest, EveryCategoryIsAskedForByItsName) {
  // All answers are registered before the first lookup, so the second loop would notice a lookup
  // that asked for the wrong category: the answer would carry another name.
  for (const FrameworkCategoryKind category : kAllFrameworkCategories) {
    const std::string name(FrameworkCategoryName(category));
    store_.Latest(name, PeerAnswer{.body = LatestBody("2.0", name, "00")});
  }
  // Moves the store's API away from the usual path, so the lookups succeed only if the downloader
  // uses the path it was given and has none built in.
  store_.ServeApiAt("/custom/api");
  for (const FrameworkCategoryKind category : kAllFrameworkCategories) {
    const std::string name(FrameworkCategoryName(category));
    SCOPED_TRACE(name);
    EXPECT_EQ(Make().GetLatestAsync(store_.BaseUrl(), "/custom/api", category).Category, name);
    // Requests accumulate over the loop, so the newest one belongs to the category being checked.
    const RecordedRequest request = store_.peer().Requests().back();
    EXPECT_EQ(request.path, "/custom/api");
    EXPECT_EQ(request.query, "handler=Latest&category=" + name + "&variant=obfuscated");
  }
}

// One answer to a lookup for the Web category and the failure text it has to cause.
struct LookupFailure {
  const char* name;
  PeerAnswer answer;
  // After "SETUP-E006: "; "<url>" stands for the lookup's URL.
  std::string message;

  friend void PrintTo(const LookupFailure& c, std::ostream* out) { *out << c.name; }
};

class LatestLookupFailureTest : public FrameworkDownloaderTest,
                                public ::testing::WithParamInterface<LookupFailure> {};

TEST_P(LatestLookupFailureTest, FailsTheInstallWithCodeSix) {
  store_.Latest("Web", GetParam().answer);
  // Written out in full rather than taken from the recorded request, so the message is checked
  // against an independent value.
  const std::string url =
      store_.BaseUrl() + "/api/framework?handler=Latest&category=Web&variant=obfuscated";
  std::string expected = GetParam().message;
  // Only the rows with an unsuccessful status mention the URL; the payload rows have no
  // placeholder and keep their text. The 5 is the length of "<url>".
  if (const auto at = expected.find("<url>"); at != std::string::npos) {
    expected.replace(at, 5, url);
  }

  try {
    Make().GetLatestAsync(store_.BaseUrl(), kApiPath, FrameworkCategoryKind::Web);
    FAIL() << "expected an install failure";
  } catch (const InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_EQ(error.what(), "SETUP-E006: " + expected);
    // An unsuccessful status rides along, so that the install can fall back on it; the
    // store's answers that it could not read carry nothing.
    const int status = GetParam().answer.status;
    // Rows that set only a body also come through here, because they leave the answer at its
    // default successful status.
    if (status >= 200 && status <= 299) {
      EXPECT_FALSE(error.InnerException());
    } else {
      // An inner failure of any other type is not caught here and fails the test, so its type is
      // checked along with the status.
      try {
        std::rethrow_exception(error.InnerException());
      } catch (const net::HttpStatusError& inner) {
        EXPECT_EQ(inner.status_code(), status);
      }
    }
  }
}

// The "throttled" row pairs a 503 with a body that would read as a valid release, so the status
// must decide before the body does. The payload rows are readable JSON with no usable release:
// "success_false" fails although it carries data, and "no_success" shows that a missing flag
// counts as false.
INSTANTIATE_TEST_SUITE_P(
    Answers, LatestLookupFailureTest,
    ::testing::Values(
        LookupFailure{"not_found", PeerAnswer{.status = 404},
                      "Framework Latest lookup for category Web failed: HTTP 404 at <url>"},
        LookupFailure{"throttled", PeerAnswer{.status = 503, .body = LatestBody("1", "Web", "0")},
                      "Framework Latest lookup for category Web failed: HTTP 503 at <url>"},
        LookupFailure{"null_document", PeerAnswer{.body = "null"},
                      "Framework Latest response for Web did not include a release payload."},
        LookupFailure{"success_false",
                      PeerAnswer{.body = R"({"Success":false,"Data":{"Version":"1"}})"},
                      "Framework Latest response for Web did not include a release payload."},
        LookupFailure{"no_success", PeerAnswer{.body = R"({"Data":{"Version":"1"}})"},
                      "Framework Latest response for Web did not include a release payload."},
        LookupFailure{"data_null", PeerAnswer{.body = R"({"Success":true,"Data":null})"},
                      "Framework Latest response for Web did not include a release payload."},
        LookupFailure{"data_missing",
                      PeerAnswer{.body = R"({"Success":true,"Message":"no release"})"},
                      "Framework Latest response for Web did not include a release payload."}),
    [](const auto& info) { return std::string(info.param.name); });

class LatestBodyNotJsonTest : public FrameworkDownloaderTest,
                              public ::testing::WithParamInterface<const char*> {};

// The reader's own failure is kept, and its message ends the install's message.
TEST_P(LatestBodyNotJsonTest, FailsWithTheReadersMessageKeptInside) {
  store_.Latest("Web", PeerAnswer{.body = GetParam()});
  try {
    Make().GetLatestAsync(store_.BaseUrl(), kApiPath, FrameworkCategoryKind::Web);
    FAIL() << "expected an install failure";
  } catch (const InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    // Stops the test here if there is no inner failure, because rethrowing an empty exception
    // pointer is undefined behaviour.
    ASSERT_TRUE(error.InnerException());
    try {
      std::rethrow_exception(error.InnerException());
    } catch (const serialization::JsonReadError& inner) {
      // The expected text is built from the inner failure's own message, so the test fixes how the
      // two are joined and not how the reader words its complaint.
      EXPECT_EQ(error.what(),
                std::string("SETUP-E006: Framework Latest response for Web was not valid JSON: ") +
                    inner.what());
    }
  }
}

// Wrong types count as unreadable just like broken syntax: a string for Success, an array for
// Data, a boolean for Category. An empty body is an error here, whereas the public key lookup
// treats it as a store without a key.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LatestBodyNotJsonTest,
    ::testing::Values("", "<html>busy</html>", R"({"Success":true,)", R"({"Success":"yes"})",
                      R"({"Data":[]})", R"({"Success":true,"Data":{"Category":true}})"),
    morvantel::test_names::NamedByText([](const char* c) { return std::string(c); }));

// The failure keeps its kind (the install's fall-back reads it) and says which lookup
// failed at which store, before the client's own reason.
TEST_F(FrameworkDownloaderTest, TransportFailureOfTheLookupKeepsItsKindAndNamesTheStore) {
  // Uses a port where nothing listens, so the connection itself fails and there is no HTTP status
  // to report.
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  try {
    Make().GetLatestAsync(base, kApiPath, FrameworkCategoryKind::Framework);
    FAIL() << "a lookup at a closed port succeeded";
  } catch (const net::HttpTransportError& error) {
    // Only the beginning is compared, since the rest is the client's own reason and may vary with
    // the platform.
    EXPECT_TRUE(std::string_view(error.what())
                    .starts_with("Framework Latest lookup for category Framework from " + base +
                                 " failed: "))
        << error.what();
  }
}

// Build metadata reaches the store escaped; the file keeps the version as announced.
TEST_F(FrameworkDownloaderTest, PackageUrlEscapesVersionAndCategory) {
  const std::string bytes = "package bytes";
  // The package is registered under its escaped version: "+" becomes %2B and the space %20. A
  // plain "+" in a query is often read as a space, which would name a different version.
  store_.Package("1.2.0%2Bbuild%207", "Framework", PeerAnswer{.body = bytes});
  // The "pkgs" directory is not created here, so the downloader has to create the destination's
  // parent itself.
  const fs::path destination = scratch_ / "pkgs" / "1.2.0+build 7-Framework.mvpck";

  // Two trailing slashes are passed, so the path check below shows that all of them are trimmed
  // and not just one.
  Make().DownloadPackageAsync(store_.BaseUrl() + "//", kApiPath,
                              Release("1.2.0+build 7", "Framework", Sha256OfBytes(bytes)),
                              destination);

  EXPECT_EQ(ReadText(destination), bytes);
  const RecordedRequest request = store_.peer().Requests().at(0);
  EXPECT_EQ(request.path, "/api/framework");
  EXPECT_EQ(request.query,
            "handler=Download&version=1.2.0%2Bbuild%207&category=Framework&variant=obfuscated");
  EXPECT_EQ(request.Header("Authorization"), "Bearer store-token");
}

TEST_F(FrameworkDownloaderTest, EveryNonUnreservedByteIsPercentEncoded) {
  const std::string bytes = "x";
  // Letters, digits and "~_.-" pass through as they are. The rest becomes one escape per byte: "/"
  // is %2F, "?" is %3F, "&" is %26, "=" is %3D and "%" is %25. The two UTF-8 bytes C3 A9 become
  // %C3%A9, and the space in the category becomes %20.
  store_.Package("a~b_c.d-1%2F%3F%26%3D%25%C3%A9", "Web%20Tier", PeerAnswer{.body = bytes});

  Make().DownloadPackageAsync(store_.BaseUrl(), kApiPath,
                              Release("a~b_c.d-1/?&=%\xC3\xA9", "Web Tier", Sha256OfBytes(bytes)),
                              scratch_ / "p.mvpck");

  // The bytes arrive only if the request matched the escaped names registered above, so this one
  // check covers the whole encoding.
  EXPECT_EQ(ReadText(scratch_ / "p.mvpck"), bytes);
}

TEST_F(FrameworkDownloaderTest, DigestMismatchFailsWithCodeFourAroundTheMismatch) {
  store_.Package("1.0", "Framework", PeerAnswer{.body = "tampered"});
  // Sixty-four hex digits is the length of a SHA-256 digest, so the value is well formed and the
  // download fails on the comparison, not on the format.
  const std::string announced(64, 'a');
  const fs::path destination = scratch_ / "1.0-Framework.mvpck";

  try {
    Make().DownloadPackageAsync(store_.BaseUrl(), kApiPath, Release("1.0", "Framework", announced),
                                destination);
    FAIL() << "expected an install failure";
  } catch (const InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 4);
    // The announced digest was given in lower case but is reported in capitals, as is the computed
    // one, so the two can be compared by eye.
    const std::string mismatch =
        "SETUP-E004: File '1.0-Framework.mvpck' hash mismatch — expected " + std::string(64, 'A') +
        ", got " + common::text::ToUpperAscii(Sha256OfBytes("tampered"));
    // The inner message is appended whole, so the code prefix appears twice in the text. The same
    // mismatch string is then expected on its own from the inner failure.
    EXPECT_EQ(error.what(),
              "SETUP-E004: Framework package 1.0-Framework failed SHA-256 verify: " + mismatch);
    try {
      std::rethrow_exception(error.InnerException());
    } catch (const errors::PayloadCorruptException& inner) {
      EXPECT_EQ(inner.FileName(), "1.0-Framework.mvpck");
      EXPECT_EQ(inner.what(), mismatch);
    }
  }
  // Bytes that failed the check must not stay under the final name, where a later step could take
  // them for a verified package.
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(FrameworkDownloaderTest, EmptyAnnouncedDigestIsRefusedBeforeAnyRequest) {
  try {
    Make().DownloadPackageAsync(store_.BaseUrl(), kApiPath, Release("1.0", "Framework", ""),
                                scratch_ / "p.mvpck");
    FAIL() << "expected an argument error";
  } catch (const common::errors::ArgumentError& error) {
    // The name reported is that of the digest parameter, not of the release object the caller
    // passed in.
    EXPECT_EQ(error.ParamName(), "expectedSha256Hex");
    EXPECT_STREQ(error.what(), "Expected SHA-256 hash must not be empty.");
  }
  // An empty digest could never be matched, so the check comes first and costs the store no
  // request.
  EXPECT_EQ(store_.peer().RequestCount(), 0u);
}

// The failure names the store, the package and what the store answered, and keeps the
// status as its inner failure, so that the install still tells a store that answered.
TEST_F(FrameworkDownloaderTest, UnsuccessfulPackageAnswerNamesTheStoreThePackageAndTheStatus) {
  store_.Package("1.0", "Framework", PeerAnswer{.status = 403});
  try {
    // The digest "00" is not the hash of anything served, but it is not empty either, so it gets
    // past the argument check and the 403 decides the outcome.
    Make().DownloadPackageAsync(store_.BaseUrl(), kApiPath, Release("1.0", "Framework", "00"),
                                scratch_ / "p.mvpck");
    FAIL() << "expected the refusal";
  } catch (const errors::InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    // The whole text is compared because it tells the user what to do next: run the install again
    // later, or install from a payload archive.
    EXPECT_EQ(std::string(error.what()),
              "SETUP-E006: Framework package 1.0-Framework.mvpck could not be downloaded: the "
              "release store at " +
                  store_.BaseUrl() +
                  " answered 403 (Forbidden). Nothing of the release was installed from the "
                  "store: run the install again once the store serves the package, or install "
                  "from a payload archive with --offline --payload <path>.");
    try {
      std::rethrow_exception(error.InnerException());
    } catch (const net::HttpStatusError& status) {
      EXPECT_EQ(status.status_code(), 403);
    }
  }
}

// Throttled answers are waited out on the injected clock, never in real time.
TEST_F(FrameworkDownloaderTest, ThrottledPackageIsRetriedAfterTheStoresDelay) {
  const std::string bytes = "package after the rush";
  // The peer answers while the test thread waits inside the download, so the counter is touched
  // from another thread and has to be atomic. Shared ownership lets the handler keep counting on
  // the same number if it is copied.
  auto served = std::make_shared<std::atomic<int>>(0);
  // Replaces the store's usual handling of this path with a script: the first request gets 503
  // with a delay, the second 429 without one, and the third the package.
  store_.peer().On("GET", std::string(kApiPath), [&bytes, served](const RecordedRequest&) {
    const int number = ++*served;
    if (number == 1) return PeerAnswer{.status = 503, .headers = {{"Retry-After", "7"}}};
    if (number == 2) return PeerAnswer{.status = 429};
    return PeerAnswer{.body = bytes};
  });

  Make().DownloadPackageAsync(store_.BaseUrl(), kApiPath,
                              Release("1.0", "Web", Sha256OfBytes(bytes)),
                              scratch_ / "1.0-Web.mvpck");

  EXPECT_EQ(ReadText(scratch_ / "1.0-Web.mvpck"), bytes);
  // Two refused attempts and one served. The release is passed in directly, so no lookup adds to
  // the count.
  EXPECT_EQ(store_.peer().RequestCount(), 3u);
  // The first wait is the 7 seconds named in Retry-After. The 429 names no delay, so the
  // downloader falls back on its own, which is 4 seconds at this second attempt.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<milliseconds>{seconds{7}, seconds{4}}));
}

// Files are named after the category asked for; the URL uses the release's own category.
TEST_F(FrameworkDownloaderTest, DownloadAllYieldsVerifiedPackagesInTheGivenOrder) {
  const std::string web = store_.Release("Web", "3.1.0", scratch_);
  const std::string framework = store_.Release("Framework", "3.1.0", scratch_);
  const std::string workflow = store_.Release("WorkflowService", "3.1.0", scratch_);
  // This store spells the category in lower case. The package is registered under that same
  // spelling, so the download works only if the URL repeats the release's own category.
  store_.Latest("ApplicationService", PeerAnswer{.body = LatestBody("3.1.0", "applicationservice",
                                                                    Sha256OfBytes("app"))});
  store_.Package("3.1.0", "applicationservice", PeerAnswer{.body = "app"});
  // Three levels that do not exist yet, so the whole chain has to be created.
  const fs::path directory = scratch_ / "not" / "yet" / "there";

  const FrameworkDownloads downloads = Make().DownloadAllAsync(
      store_.BaseUrl(), kApiPath,
      {FrameworkCategoryKind::Web, FrameworkCategoryKind::ApplicationService,
       FrameworkCategoryKind::Framework, FrameworkCategoryKind::WorkflowService},
      directory);

  ASSERT_EQ(downloads.size(), 4u);
  // The order is the one in the call above, with Web first, whatever order the answers arrive in.
  const std::vector<std::pair<FrameworkCategoryKind, std::string>> expected = {
      {FrameworkCategoryKind::Web, web},
      {FrameworkCategoryKind::ApplicationService, "app"},
      {FrameworkCategoryKind::Framework, framework},
      {FrameworkCategoryKind::WorkflowService, workflow}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string name(FrameworkCategoryName(expected[i].first));
    SCOPED_TRACE(name);
    EXPECT_EQ(downloads[i].first, expected[i].first);
    EXPECT_EQ(downloads[i].second.Release.Version, "3.1.0");
    // The file name uses the requested category's own spelling, so the lower-case answer still
    // ends up as "3.1.0-ApplicationService.mvpck".
    EXPECT_EQ(downloads[i].second.PackagePath, directory / ("3.1.0-" + name + ".mvpck"));
    EXPECT_EQ(ReadText(downloads[i].second.PackagePath), expected[i].second);
  }
  // The release itself is returned as the store announced it; only the file name was taken from
  // the requested category.
  EXPECT_EQ(downloads[1].second.Release.Category, "applicationservice");
  // The list is exact, so it also shows that no partial file or resume validator is left beside
  // the finished packages.
  EXPECT_EQ(ListFiles(directory),
            (std::vector<std::string>{"3.1.0-ApplicationService.mvpck", "3.1.0-Framework.mvpck",
                                      "3.1.0-Web.mvpck", "3.1.0-WorkflowService.mvpck"}));
  EXPECT_EQ(store_.Requests(IsLatest).size(), 4u);
  EXPECT_EQ(store_.Requests(IsDownload).size(), 4u);
}

TEST_F(FrameworkDownloaderTest, RepeatedCategoryIsLookedUpAgainButListedOnceAtItsFirstPlace) {
  store_.Release("Framework", "1.0", scratch_);
  store_.Release("Web", "1.0", scratch_);

  // Framework is requested first and third. That gives three lookups but two downloads, and the
  // result lists Framework, then Web.
  const FrameworkDownloads downloads =
      Make().DownloadAllAsync(store_.BaseUrl(), kApiPath,
                              {FrameworkCategoryKind::Framework, FrameworkCategoryKind::Web,
                               FrameworkCategoryKind::Framework},
                              scratch_ / "dl");

  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].first, FrameworkCategoryKind::Framework);
  EXPECT_EQ(downloads[1].first, FrameworkCategoryKind::Web);
  // Duplicates are merged after the lookups and before the downloads, so two downloads never write
  // to the same file.
  EXPECT_EQ(store_.Requests(IsLatest).size(), 3u);
  EXPECT_EQ(store_.Requests(IsDownload).size(), 2u);
}

// The first failure in category order wins even when a later one came back sooner, and
// it is raised only once every lookup has its answer.
TEST_F(FrameworkDownloaderTest, FailedLookupStopsEverythingAfterAllLookupsFinished) {
  store_.Release("Framework", "1.0", scratch_);
  store_.Release("WorkflowService", "1.0", scratch_);
  // ApplicationService fails 300 ms late while Web fails at once, and it stands before Web in
  // category order. Raising whichever failure arrives first would report Web's 404 instead.
  store_.Latest("ApplicationService", PeerAnswer{.status = 500, .delay = milliseconds{300}});
  store_.Latest("Web", PeerAnswer{.status = 404});

  const std::string message = ThrownMessage([&] {
    Make().DownloadAllAsync(store_.BaseUrl(), kApiPath,
                            {kAllFrameworkCategories.begin(), kAllFrameworkCategories.end()},
                            scratch_ / "dl");
  });

  EXPECT_EQ(message,
            "SETUP-E006: Framework Latest lookup for category ApplicationService "
            "failed: HTTP 500 at " +
                store_.BaseUrl() +
                "/api/framework?handler=Latest&category=ApplicationService&variant="
                "obfuscated");
  // All four lookups reached the store, so one failure does not keep the others from being sent.
  EXPECT_EQ(store_.Requests(IsLatest).size(), 4u);
  // Framework and WorkflowService had good releases to offer, yet neither was fetched: downloads
  // start only when every lookup has succeeded.
  EXPECT_TRUE(store_.Requests(IsDownload).empty());
  EXPECT_TRUE(ListFiles(scratch_ / "dl").empty());
}

TEST_F(FrameworkDownloaderTest, WebLookupNotFoundFailsTheWholeStepWithTheWebMessage) {
  // Framework is fully available, so the check that nothing was downloaded at the end has
  // something it could catch.
  store_.Release("Framework", "1.0", scratch_);
  store_.Latest("Web", PeerAnswer{.status = 404});

  try {
    Make().DownloadAllAsync(store_.BaseUrl(), kApiPath,
                            {FrameworkCategoryKind::Framework, FrameworkCategoryKind::Web},
                            scratch_ / "dl");
    FAIL() << "expected an install failure";
  } catch (const InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_EQ(std::string(error.what()),
              "SETUP-E006: Framework Latest lookup for category Web failed: HTTP 404 at " +
                  store_.BaseUrl() +
                  "/api/framework?handler=Latest&category=Web&variant=obfuscated");
  }
  EXPECT_TRUE(store_.Requests(IsDownload).empty());
}

// Every download runs to its end; the first failure in category order is raised and the
// packages that arrived stay where they are.
TEST_F(FrameworkDownloaderTest, FailedDownloadIsRaisedAfterTheOthersFinished) {
  const std::string app = store_.Release("ApplicationService", "2.0", scratch_);
  // The announced digest is that of "x" while the body served is "y", so this download completes
  // and then fails verification.
  store_.Latest("Framework",
                PeerAnswer{.body = LatestBody("2.0", "Framework", Sha256OfBytes("x"))});
  // The delay makes Web's 410 the earlier failure in time, although Framework comes first in the
  // requested order.
  store_.Package("2.0", "Framework", PeerAnswer{.body = "y", .delay = milliseconds{200}});
  store_.Latest("Web", PeerAnswer{.body = LatestBody("2.0", "Web", Sha256OfBytes("w"))});
  store_.Package("2.0", "Web", PeerAnswer{.status = 410});
  const fs::path directory = scratch_ / "dl";

  try {
    Make().DownloadAllAsync(store_.BaseUrl(), kApiPath,
                            {FrameworkCategoryKind::Framework,
                             FrameworkCategoryKind::ApplicationService, FrameworkCategoryKind::Web},
                            directory);
    FAIL() << "expected an install failure";
  } catch (const InstallationAbortedException& error) {
    // The code tells which failure won: 4 is Framework's digest mismatch, while Web's unsuccessful
    // status would have given 6.
    EXPECT_EQ(error.ErrorCode(), 4);
    EXPECT_TRUE(std::string(error.what())
                    .starts_with("SETUP-E004: Framework package 2.0-Framework failed SHA-256 "
                                 "verify: SETUP-E004: File '2.0-Framework.mvpck' hash mismatch"));
  }
  // The package between the two failures is complete and keeps its place; a failed step does not
  // clean up what was already verified.
  EXPECT_EQ(ReadText(directory / "2.0-ApplicationService.mvpck"), app);
  EXPECT_EQ(store_.Requests(IsDownload).size(), 3u);
}

class UnsafeVersionTest : public FrameworkDownloaderTest,
                          public ::testing::WithParamInterface<const char*> {};

// The version becomes part of a file name; one that is path syntax would put the package
// somewhere else, so nothing is downloaded.
TEST_P(UnsafeVersionTest, VersionThatIsPathSyntaxIsRefused) {
  const std::string version = GetParam();
  // Framework is valid and listed before Web, so the empty download list below shows that all
  // versions are checked before the first package is fetched.
  store_.Release("Framework", "1.0", scratch_);
  store_.Latest("Web", PeerAnswer{.body = LatestBody(version, "Web", Sha256OfBytes("w"))});

  try {
    Make().DownloadAllAsync(store_.BaseUrl(), kApiPath,
                            {FrameworkCategoryKind::Framework, FrameworkCategoryKind::Web},
                            scratch_ / "dl");
    FAIL() << "expected an install failure";
  } catch (const InstallationAbortedException& error) {
    EXPECT_EQ(error.ErrorCode(), 6);
    EXPECT_STREQ(error.what(),
                 "SETUP-E006: Framework Latest response for Web gave a release version that "
                 "cannot name a package file.");
  }
  EXPECT_TRUE(store_.Requests(IsDownload).empty());
  // The whole scratch directory is listed and not just "dl", so a package written beside the
  // target would show up. The single entry is the one this test built itself.
  EXPECT_EQ(ListFiles(scratch_.path()), (std::vector<std::string>{"built/Framework.mvpck"}));
}

// Covers parent steps, an absolute path, backslashes and a drive-like prefix. Each row is refused
// on every platform the test runs on, even where the character has no special meaning in a path.
INSTANTIATE_TEST_SUITE_P(
    Versions, UnsafeVersionTest,
    ::testing::Values("../../escaped", "/tmp/abs", "1.0\\\\..\\\\x", "C:1.0", "1.0\\n"),
    morvantel::test_names::NamedByText([](const char* c) { return std::string(c); }));

// The version names the package's files, the longest of them the resume validator
// "<version>-<category>.mvpck.part.validator": at 255 characters the release is
// downloaded, one character more and nothing is asked for.
TEST_F(FrameworkDownloaderTest, VersionTooLongForItsFileNamesIsRefusedBeforeAnyDownload) {
  // The suffix has 25 characters (4 for "-Web", 6 for ".mvpck", 5 for ".part" and 10 for
  // ".validator"), which leaves 230 for the version.
  const std::size_t fitting = 255 - std::string("-Web.mvpck.part.validator").size();
  const std::string longest(fitting, '7');
  store_.Release("Web", longest, scratch_);
  const FrameworkDownloads downloads = Make().DownloadAllAsync(
      store_.BaseUrl(), kApiPath, {FrameworkCategoryKind::Web}, scratch_ / "fits");
  ASSERT_EQ(downloads.size(), 1u);
  // The finished package has a shorter name of 230 + 10 = 240 characters. It is the temporary
  // validator file that sets the limit.
  EXPECT_EQ(downloads[0].second.PackagePath.filename(), longest + "-Web.mvpck");
  // This one download is the baseline for the loop below, where the count has to stay at 1.
  ASSERT_EQ(store_.Requests(IsDownload).size(), 1u);

  // 231 is the first length that no longer fits, giving a name of 256 characters. 5000 shows that
  // a very long version is refused in the same way and its text is cut in the message.
  for (const std::size_t length : {fitting + 1, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    const std::string version(length, '7');
    // Replaces the Web answer registered before. No package is registered for it, because the
    // refusal has to come before one is asked for.
    store_.Latest("Web", PeerAnswer{.body = LatestBody(version, "Web", Sha256OfBytes("w"))});
    try {
      Make().DownloadAllAsync(store_.BaseUrl(), kApiPath, {FrameworkCategoryKind::Web},
                              scratch_ / "long");
      FAIL() << "expected an install failure";
    } catch (const InstallationAbortedException& error) {
      EXPECT_EQ(error.ErrorCode(), 6);
      // The message quotes only the first 64 characters of the version and of the file name. Both
      // begin with the same sevens, so the quotes look alike; the full lengths are given as
      // numbers.
      EXPECT_EQ(std::string(error.what()),
                "SETUP-E006: Framework Latest response for Web gave a release version of " +
                    std::to_string(length) + " characters ('" + std::string(64, '7') +
                    "...'): the longest file its download writes, '" + std::string(64, '7') +
                    "...', would have a name of " + std::to_string(length + 25) +
                    " characters, and a file name can hold 255. The release was refused "
                    "before any package was downloaded.");
    }
    EXPECT_EQ(store_.Requests(IsDownload).size(), 1u);
    // fs::is_empty throws for a path that does not exist, so this also requires the target
    // directory to have been created before the refusal.
    EXPECT_TRUE(fs::is_empty(scratch_ / "long"));
  }
}

TEST_F(FrameworkDownloaderTest, CancelledRunEndsAsCancelled) {
  store_.Release("Framework", "1.0", scratch_);
  std::stop_source cancel;
  // The stop is requested before the call, so the outcome does not depend on timing.
  cancel.request_stop();

  // The cancellation arrives as the client's own type and not wrapped in an install failure, so a
  // caller can tell the two apart.
  EXPECT_THROW(
      Make().DownloadAllAsync(store_.BaseUrl(), kApiPath, {FrameworkCategoryKind::Framework},
                              scratch_ / "dl", cancel.get_token()),
      net::HttpCancelledError);
  EXPECT_TRUE(store_.Requests(IsDownload).empty());
}

// A response body and the key to be read from it; std::nullopt means that no key is found, which
// is not an error.
struct DownloadKeyCase {
  const char* name;
  const char* body;
  std::optional<std::string> key;

  friend void PrintTo(const DownloadKeyCase& c, std::ostream* out) { *out << c.name; }
};

class ReadStorePublicKeyTest : public ::testing::TestWithParam<DownloadKeyCase> {};

// The function is static and works on text alone, so this suite needs neither a store nor a
// downloader.
TEST_P(ReadStorePublicKeyTest, FindsTheKeyBareOrInsideData) {
  EXPECT_EQ(FrameworkDownloader::ReadStorePublicKey(GetParam().body), GetParam().key);
}

// Names match in any letter case, and values are trimmed. Within one object the first string value
// decides: null or 42 is passed over, "A" wins over a later "B", and a blank first string ends the
// search there. If the root yields nothing, the first "data" that is an object is tried, so "x"
// and [] are skipped and "K" is taken before "L". Nothing deeper is searched, and a root that is
// not an object gives no key.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ReadStorePublicKeyTest,
    ::testing::Values(
        DownloadKeyCase{"empty", "", std::nullopt},
        DownloadKeyCase{"blank", " \r\n ", std::nullopt},
        DownloadKeyCase{"array_root", R"(["storePackagePublicKeyBase64"])", std::nullopt},
        DownloadKeyCase{"string_root", R"("MFkw")", std::nullopt},
        DownloadKeyCase{"bare", R"({"storePackagePublicKeyBase64":"MFkwEw=="})", "MFkwEw=="},
        DownloadKeyCase{"data_other_case_trimmed",
                        R"({"success":true,"Data":{"STOREPACKAGEPUBLICKEYBASE64":"  MFkw \n"}})",
                        "MFkw"},
        DownloadKeyCase{
            "root_number_passed_over",
            R"({"storePackagePublicKeyBase64":42,"data":{"storePackagePublicKeyBase64":"K"}})",
            "K"},
        DownloadKeyCase{
            "root_blank_falls_back_to_data",
            R"({"storePackagePublicKeyBase64":"  ","data":{"storePackagePublicKeyBase64":"K"}})",
            "K"},
        DownloadKeyCase{"first_string_decides",
                        R"({"StorePackagePublicKeyBase64":null,"storePackagePublicKeyBase64":"A",)"
                        R"("storePackagePublicKeyBase64":"B"})",
                        "A"},
        DownloadKeyCase{"first_blank_string_decides",
                        R"({"storePackagePublicKeyBase64":"","storePackagePublicKeyBase64":"B"})",
                        std::nullopt},
        DownloadKeyCase{"first_object_data",
                        R"({"data":"x","DATA":[],"data":{"storePackagePublicKeyBase64":"K"},)"
                        R"("data":{"storePackagePublicKeyBase64":"L"}})",
                        "K"},
        DownloadKeyCase{"data_without_key", R"({"data":{"other":"K"}})", std::nullopt},
        DownloadKeyCase{"deeper_not_searched",
                        R"({"data":{"data":{"storePackagePublicKeyBase64":"K"}}})", std::nullopt},
        DownloadKeyCase{"no_key", R"({"apps":[]})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadStorePublicKeyFailureTest, BodyThatIsNotJsonIsAParseError) {
  // The text breaks off after the colon. Unlike an empty body it is an error here, and the lookup
  // that calls this function is what turns it into a warning.
  EXPECT_THROW(FrameworkDownloader::ReadStorePublicKey("{\"a\":"), common::json::ParseError);
}

// Adds a log sink and a shortcut for the call to the downloader fixture; the derived suites
// compare the captured lines as well as the result.
class StoreKeyLookupTest : public FrameworkDownloaderTest {
 protected:
  // Holds a single slash before the path although Lookup() passes a base that ends in one, so
  // warnings that quote this URL also show that the slash was trimmed.
  std::string KeyUrl() const { return store_.BaseUrl() + std::string(kKeyPath); }

  // Takes the downloader by value so that the temporary returned by Make() can be passed straight
  // in.
  std::optional<std::string> Lookup(FrameworkDownloader downloader, std::stop_token cancel = {}) {
    return downloader.TryGetStorePackagePublicKeyAsync(store_.BaseUrl() + "/", &log_, cancel);
  }

  CapturingSink log_;
};

TEST_F(StoreKeyLookupTest, KeyInsideDataIsReturnedWithoutBlanks) {
  store_.peer().On(
      "GET", std::string(kKeyPath),
      PeerAnswer{.body = R"({"success":true,"data":{"StorePackagePublicKeyBase64":" MFkw== "}})"});

  // The value is found inside "data" under a capitalised name, and the blanks around it are gone.
  EXPECT_EQ(Lookup(Make("app-token")), "MFkw==");

  // A successful lookup logs nothing; each line in this log is a warning.
  EXPECT_TRUE(log_.lines.empty());
  const RecordedRequest request = store_.peer().Requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/instance/baseapps");
  // This endpoint takes no parameters, unlike the release API.
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.Header("Authorization"), "Bearer app-token");
  EXPECT_EQ(request.Header("User-Agent"), "Morvantel-Setup/1.0");
}

// One answer from the key endpoint and the single warning it should produce.
struct KeyWarningCase {
  const char* name;
  PeerAnswer answer;
  std::string warning;  // "<url>" stands for the lookup's URL

  friend void PrintTo(const KeyWarningCase& c, std::ostream* out) { *out << c.name; }
};

class StoreKeyWarningTest : public StoreKeyLookupTest,
                            public ::testing::WithParamInterface<KeyWarningCase> {};

TEST_P(StoreKeyWarningTest, GivesNothingAndSaysWhy) {
  store_.peer().On("GET", std::string(kKeyPath), GetParam().answer);
  std::string expected = GetParam().warning;
  // Done without a check, so each row must contain the placeholder: if it were missing, find()
  // would return npos and replace() would throw std::out_of_range.
  expected.replace(expected.find("<url>"), 5, KeyUrl());

  EXPECT_EQ(Lookup(Make()), std::nullopt);

  // Compares the whole log, so a second or repeated warning fails too.
  EXPECT_EQ(log_.lines, std::vector<std::string>{expected});
}

// The 401 row carries a usable key in its body, which must be ignored because the status is
// unsuccessful. A missing key, a blank key and an empty body all count as a store that advertises
// none and share one wording.
INSTANTIATE_TEST_SUITE_P(
    Answers, StoreKeyWarningTest,
    ::testing::Values(
        KeyWarningCase{
            "unauthorized",
            PeerAnswer{.status = 401, .body = R"({"storePackagePublicKeyBase64":"MFkw"})"},
            "[warn] Store package public key lookup returned HTTP 401 at <url> — "
            "Update:StorePublicKeyBase64 left unset."},
        KeyWarningCase{"no_key", PeerAnswer{.body = R"({"data":{"apps":[]}})"},
                       "[warn] Store at <url> advertised no package public key — "
                       "Update:StorePublicKeyBase64 left unset (marketplace Install will need "
                       "it set manually)."},
        KeyWarningCase{"blank_key", PeerAnswer{.body = R"({"storePackagePublicKeyBase64":" "})"},
                       "[warn] Store at <url> advertised no package public key — "
                       "Update:StorePublicKeyBase64 left unset (marketplace Install will need "
                       "it set manually)."},
        KeyWarningCase{"empty_body", PeerAnswer{.body = ""},
                       "[warn] Store at <url> advertised no package public key — "
                       "Update:StorePublicKeyBase64 left unset (marketplace Install will need "
                       "it set manually)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreKeyLookupTest, BodyThatIsNotJsonIsANonFatalFailure) {
  store_.peer().On("GET", std::string(kKeyPath), PeerAnswer{.body = "<html>maintenance</html>"});
  // The same text is parsed here to obtain the parser's message, so the expectation follows any
  // change in the parser's wording.
  std::string parse_message;
  try {
    common::json::Parse("<html>maintenance</html>");
  } catch (const common::json::ParseError& error) {
    parse_message = error.what();
  }

  // The parse error that the reading function throws does not get out of the lookup; the caller
  // sees no key, as with an unsuccessful status.
  EXPECT_EQ(Lookup(Make()), std::nullopt);

  EXPECT_EQ(log_.lines,
            std::vector<std::string>{"[warn] Store package public key lookup failed (non-fatal): " +
                                     parse_message});
}

TEST_F(StoreKeyLookupTest, SilentStoreTimesOutWithTheLimitInWholeSeconds) {
  // The answer does hold a key, but it is held back past the lookup's time limit, so returning
  // "late" would mean that the limit was not applied.
  store_.peer().On("GET", std::string(kKeyPath),
                   PeerAnswer{.body = R"({"storePackagePublicKeyBase64":"late"})",
                              .delay = testing::kMaxPeerAnswerDelay});

  // The 1400 ms limit is reported as "1 s": the message drops the fraction and does not round up.
  EXPECT_EQ(Lookup(Make("t", milliseconds{1'400})), std::nullopt);

  EXPECT_EQ(log_.lines,
            std::vector<std::string>{"[warn] Store package public key lookup timed out after 1 s "
                                     "at " +
                                     KeyUrl() + " — Update:StorePublicKeyBase64 left unset."});
}

TEST_F(StoreKeyLookupTest, CallersCancellationPassesOn) {
  // A good answer is ready, so nothing but the cancellation can keep the key from being returned.
  store_.peer().On("GET", std::string(kKeyPath),
                   PeerAnswer{.body = R"({"storePackagePublicKeyBase64":"K"})"});
  std::stop_source cancel;
  cancel.request_stop();

  // Running out of time gives a warning and no key, but a stop requested by the caller has to be
  // thrown, or the run would carry on as if the store had simply had no key.
  EXPECT_THROW(Lookup(Make(), cancel.get_token()), net::HttpCancelledError);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(StoreKeyLookupTest, UnreachableStoreIsANonFatalFailure) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());

  // Calls the downloader directly, because Lookup() would use the fake store's address.
  EXPECT_EQ(Make().TryGetStorePackagePublicKeyAsync(base, &log_), std::nullopt);

  // The count is asserted first because the line is read by index next. Only its beginning is
  // compared, since the reason that follows comes from the client.
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_TRUE(
      log_.lines[0].starts_with("[warn] Store package public key lookup failed "
                                "(non-fatal): "));
  // Nothing to log to is fine too.
  EXPECT_EQ(Make().TryGetStorePackagePublicKeyAsync(base, nullptr), std::nullopt);
}

// A base address and the complete log expected for it; an empty list means that the lookup gives
// up silently.
struct BaseUrlCase {
  const char* name;
  std::optional<std::string> base;
  std::vector<std::string> log;

  friend void PrintTo(const BaseUrlCase& c, std::ostream* out) { *out << c.name; }
};

class StoreKeyBaseUrlTest : public StoreKeyLookupTest,
                            public ::testing::WithParamInterface<BaseUrlCase> {};

TEST_P(StoreKeyBaseUrlTest, NoStoreMeansNoKey) {
  const std::optional<std::string>& base = GetParam().base;
  // Keeps "no address" and "empty address" apart: std::nullopt stays empty, while "" becomes a
  // view that is present but has no characters. The view points into the parameter, which outlives
  // the call.
  const std::optional<std::string_view> view =
      base ? std::optional<std::string_view>(*base) : std::nullopt;

  EXPECT_EQ(Make().TryGetStorePackagePublicKeyAsync(view, &log_), std::nullopt);

  EXPECT_EQ(log_.lines, GetParam().log);
  // No request reached the store in any row, so the address alone decides.
  EXPECT_EQ(store_.peer().RequestCount(), 0u);
}

// Trailing slashes are trimmed before the address is tested for emptiness, so "/" and "///" count
// as no store and log nothing. Blanks are not trimmed: "   " goes on as an address, the client
// rejects it for its scheme, and that gives the one warning.
INSTANTIATE_TEST_SUITE_P(
    Bases, StoreKeyBaseUrlTest,
    ::testing::Values(BaseUrlCase{"none", std::nullopt, {}}, BaseUrlCase{"empty", "", {}},
                      BaseUrlCase{"slash", "/", {}}, BaseUrlCase{"slashes", "///", {}},
                      BaseUrlCase{"blanks",
                                  "   ",
                                  {"[warn] Store package public key lookup failed (non-fatal): "
                                   "Only http and https URLs can be requested."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::framework
