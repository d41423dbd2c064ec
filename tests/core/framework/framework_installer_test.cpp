/*
 * Runs the framework installer from end to end against a release store and package feed on the
 * local machine, and checks the files, log lines, requests and error messages it leaves. A test
 * has sample packages built and signed with the fixture's key, serves them, and runs the installer
 * into a scratch root. Serving must come before running, and an update is made by serving a second
 * release over an installed one. Failed or stopped updates are judged by comparing a snapshot of
 * the root taken before with one taken after. Parameterized suites vary the previous marker, the
 * legacy key and the per-file digests.
 */
#include "core/framework/framework_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/instance_layout/setup_run_files.h"
#include "core/errors/exception_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/framework_version.h"
#include "core/net/http_errors.h"
#include "core/net/pinned_http_client_factory.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/instance_names.h"
#include "tests/support/loopback_port.h"
#include "tests/support/mvpck_builder.h"
#include "tests/support/small_disk.h"
#include "tests/support/stopping_sink.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using install_test::NamesStartingWith;
using install_test::TreeSnapshot;
using morvantel::testing::FakeReleaseStore;
using morvantel::testing::MvpckBuilder;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::RecordedRequest;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using tools::sample_payload::SamplePayloadBuilder;
using tools::sample_payload::SamplePayloadOptions;
using tools::sample_payload::StoreRelease;

// Sent as the feed's key in Options() and expected back in the X-NuGet-ApiKey header by the fresh
// install test.
constexpr std::string_view kFeedKey = "feed-read-key";

// The client accepts the server by the SHA-256 of its public key, so it has to be built from the
// same certificate that the store serves with.
std::shared_ptr<net::HttpClient> PinnedTo(const morvantel::testing::TestCertificate& server) {
  return net::PinnedHttpClientFactory::CreatePinnedClient(server.spki_sha256);
}

// An exception_ptr does not show its type, so the inner exception is thrown again and sorted by
// the catch clauses. The failure must carry an inner exception: rethrowing a null pointer is
// undefined. The catch-all turns another type into false instead of letting it end the test.
bool InnerIsTransportError(const errors::InstallationAbortedException& failure) {
  try {
    std::rethrow_exception(failure.InnerException());
  } catch (const net::HttpTransportError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Joins the scratch folders, fixed clock and signing key of the base fixture with a store that the
// installer under test talks to. Packages are signed with the key_ whose public half Options()
// pins, so they verify unless a test changes one side.
class FrameworkInstallerTest : public install_test::FrameworkInstallFixture {
 protected:
  // The release store serves this sample release (recipes from the feed).
  StoreRelease Serve(const SamplePayloadOptions& options) {
    // The files go to a folder named after the version, so a test that serves v1.04.1 and then
    // v1.04.2 keeps the two releases apart on disk.
    const StoreRelease release =
        SamplePayloadBuilder(options, key_).WriteStoreRelease(scratch_ / "store" / options.version);
    store_.ServeRelease(release);
    return release;
  }

  // A category package made here and served for the release version.
  void ServePackage(std::string_view category, std::string_view version, MvpckBuilder package) {
    // The file is named by category alone, so a second package for the same category in one test
    // is written to the same path. Tests call this after Serve, and the package then takes the
    // place of the sample one for its category.
    const fs::path file = scratch_ / "custom" / (std::string(category) + ".mvpck");
    package.SignWith(key_).WriteTo(file);
    store_.Release(category, version, ReadText(file));
  }

  // A complete set of options that installs without error once a release is served; tests change
  // one member of their own copy. Categories keeps its default, which the fresh install test sees
  // as four, and no version is named, so the store decides which release is installed.
  FrameworkInstallOptions Options() const {
    FrameworkInstallOptions options;
    options.StoreBaseUrl = store_.BaseUrl();
    options.FeedBaseUrl = store_.FeedBaseUrl();
    options.FeedApiKey = std::string(kFeedKey);
    options.StorePublicKeyBase64 = key_.SpkiBase64();
    options.InstallPath = Root().string();
    options.InstanceName = morvantel::testing::ParsedName(std::string(kInstance));
    return options;
  }

  // Builds a new installer for each run, so nothing carries over in memory between two runs of a
  // test. What does carry over is the disk, the store and log_, which gathers the lines of all
  // runs until a test clears it.
  FrameworkInstallResult Run(const FrameworkInstallOptions& options) {
    return FrameworkInstaller(client_, "store-token", Services()).RunAsync(options, &log_);
  }
  // For runs that are expected to throw: gives the message alone, for tests that do not need the
  // exception's type or code.
  std::string RunFailure(const FrameworkInstallOptions& options) {
    return ThrownMessage([&] { Run(options); });
  }

  // There are two places to look: packages are unpacked in a staging folder directly below the
  // root, and the pool is staged in the version folder. A missing folder yields no names, so this
  // also holds after a run that took its root away.
  void ExpectNoStagingLeft() const {
    EXPECT_TRUE(NamesStartingWith(Root(), ".staging-").empty());
    EXPECT_TRUE(NamesStartingWith(VersionDir(), ".staging-").empty());
  }

  // Members are built in this order and the order matters: the store needs the authority's
  // certificate, and the client is pinned to that same certificate.
  morvantel::testing::TestCa ca_;
  FakeReleaseStore store_{ca_.localhost()};
  std::shared_ptr<net::HttpClient> client_ = PinnedTo(ca_.localhost());
};

// The packages are unpacked below the install root: one too big for its disk ends the
// install with the framework failure code and the full disk named, and takes back all
// the run had put there.
TEST_F(FrameworkInstallerTest, AReleaseThatFillsTheInstallDiskNamesItWithTheFrameworkCode) {
  // Only the install root is on the small disk. Downloads go to Temp(), which lies outside it, so
  // the package arrives whole and the space runs out while it is unpacked.
  morvantel::testing::SmallDisk disk(Root(), 4 * 1024 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  SamplePayloadOptions options = SampleOptions();
  // 8 MiB of filler cannot fit on the 4 MiB disk, whatever the rest of the release weighs.
  options.filler_bytes = 8 * 1024 * 1024;
  Serve(options);

  const std::string message = RunFailure(Options());

  EXPECT_THAT(message, ::testing::StartsWith("SETUP-E006: The disk holding " + Root().string() +
                                             " is full (filesystem error: "));
  EXPECT_THAT(message,
              ::testing::HasSubstr("No space left on device [" + Root().string() + "/.staging-"));
  // The root was there before this run, so it has to stay and only be emptied. In the unreachable
  // store test the run makes the root itself, and there the root must go as well.
  EXPECT_TRUE(fs::is_empty(Root()));
}

TEST_F(FrameworkInstallerTest, FreshInstallLandsTheReleaseFromStoreAndFeed) {
  Serve(SampleOptions());

  const FrameworkInstallResult result = Run(Options());

  EXPECT_TRUE(result.Installed);
  EXPECT_EQ(result.Version, "v1.04.2");
  // Directories maps each category to the folder it landed in; for Framework that is the NugetLibs
  // folder in the pool, not the pool itself.
  EXPECT_EQ(result.Directories, SampleReleaseDirectories());

  // The release is v1.04.2 but its packages carry 1.4.2: the "v" and the leading zero are dropped
  // in NuGet file and folder names, while the markers keep the release's own spelling.
  for (const char* file :
       {"NugetPkgs/Morvantel.Core.1.4.2.nupkg", "NugetLibs/Morvantel.Gate/1.4.2/Morvantel.Gate.dll",
        "NugetLibs/Newtonsoft.Json/13.0.3/Newtonsoft.Json.dll",
        "runtimes/win-x64/native/e_sqlite3.dll"}) {
    EXPECT_TRUE(fs::is_regular_file(Pool() / file)) << file;
  }
  EXPECT_TRUE(fs::is_directory(VersionDir() / "Current" / "Dlls"));
  EXPECT_TRUE(fs::exists(AppServiceDir() / "Morvantel.Application.Service.exe"));
  EXPECT_TRUE(fs::exists(WorkflowServiceDir() / "Morvantel.Workflow.Service.exe"));
  EXPECT_TRUE(fs::exists(WebDir() / "Morvantel.Web.Portal.exe"));
  EXPECT_NE(ReadText(VersionDir() / "Current" / "pool-manifest.json").find("\"category\": \"Web\""),
            std::string::npos);
  EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.04.2");
  // The whole text is compared, line ends included. This works because the fixture's clock stands
  // still at 2026-03-01T08:15:00Z, which is the installedAt value.
  EXPECT_EQ(ReadText(VersionDir() / "framework.version"), SampleReleaseVersionMarker());
  EXPECT_EQ(FrameworkVersionSource::ResolveInstance(Instance()).Text(), "v1.04.2");

  // Every package was proven by the store's signature before it was unpacked, and the
  // recipe came from the feed under its key.
  for (const char* category : {"Framework", "ApplicationService", "WorkflowService", "Web"}) {
    EXPECT_TRUE(
        log_.Has(std::string("Signature verified (ECDSA P-256) before extract: ") + category));
  }
  // Only the Workflow Service fetches a package from the feed in this release, so one request is
  // expected. Its path has the package id in lower case, as NuGet's flat container layout
  // requires.
  const auto feed = store_.Requests(FakeReleaseStore::IsFeed);
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(
      feed[0].path,
      "/flat2/morvantel.workflowservice.host/1.4.2/morvantel.workflowservice.host.1.4.2.nupkg");
  EXPECT_EQ(feed[0].Header("X-NuGet-ApiKey"), std::string(kFeedKey));
  EXPECT_EQ(store_.Requests(FakeReleaseStore::IsDownload).size(), 4u);
  EXPECT_TRUE(log_.Has("Downloading framework packages (4 categories)"));
  EXPECT_TRUE(log_.Has("Framework installed: v1.04.2"));
  ExpectNoStagingLeft();
  // The packages stay in the download folder for a later run.
  EXPECT_TRUE(fs::exists(
      common::instance_layout::FrameworkDownloadFolder(Temp(), Root(), std::string(kInstance)) /
      "v1.04.2-Framework.mvpck"));
  // The installer writes failed undo steps to this stream, so it has to stay empty in a run that
  // had nothing to undo.
  EXPECT_EQ(errors_.str(), "");
}

// The downloads of a run lie in a folder of the instance and its installation folder: an
// interrupted run's partial file is found again by the next run of the same instance, and
// is none of another instance's business.
TEST_F(FrameworkInstallerTest, ARunResumesThePartialDownloadItsInstanceLeftAndNoOtherOne) {
  Serve(SampleOptions());
  // The folder is worked out from the temporary folder, the install root and the instance name by
  // the same function for both, so own and other differ in the instance name alone.
  const fs::path own =
      common::instance_layout::FrameworkDownloadFolder(Temp(), Root(), std::string(kInstance));
  const fs::path other = common::instance_layout::FrameworkDownloadFolder(Temp(), Root(), "Other");
  // Two bytes are already there, numbers 0 and 1, so the resumed request has to ask for
  // "bytes=2-". The content must be a true beginning of the package, and a ZIP archive starts with
  // "PK".
  WriteFile(own / "v1.04.2-Web.mvpck.part", "PK");
  WriteFile(other / "v1.04.2-Framework.mvpck.part", "not this run's");

  Run(Options());

  // Only Web may ask for a range. Had the run picked up the other instance's partial Framework
  // file, that download would carry a Range header too and fail here.
  for (const RecordedRequest& download : store_.Requests(FakeReleaseStore::IsDownload)) {
    const bool web = FakeReleaseStore::QueryValue(download.query, "category") == "Web";
    EXPECT_EQ(download.Header("Range"), web ? std::optional<std::string>("bytes=2-") : std::nullopt)
        << download.query;
  }
  // A finished download loses its ".part" ending, which is how a later run tells a whole package
  // from a partial one.
  EXPECT_TRUE(fs::exists(own / "v1.04.2-Web.mvpck"));
  EXPECT_EQ(ReadText(other / "v1.04.2-Framework.mvpck.part"), "not this run's");
}

TEST_F(FrameworkInstallerTest, UpdateNamesThePreviousVersionAndKeepsTheOldHostsAsBackups) {
  Serve(SampleOptions("v1.04.1"));
  Run(Options());
  Serve(SampleOptions("v1.04.2"));

  Run(Options());

  EXPECT_TRUE(log_.Has("Framework updated: v1.04.1 \u2192 v1.04.2"));
  EXPECT_NE(ReadText(VersionDir() / "framework.version").find("\"previousVersion\": \"v1.04.1\""),
            std::string::npos);
  // One backup for each host folder that was replaced: Application Service, Workflow Service and
  // Web. The first install found no hosts to keep, so it adds none to the count, and the pool is
  // not backed up this way.
  EXPECT_EQ(NamesStartingWith(Root(), ".backup-").size(), 3u);
  // Reads the version from the deployed assembly itself, so a marker that was updated without the
  // host being replaced would not pass.
  EXPECT_EQ(FrameworkVersionSource::ReadAssemblyFile(AppServiceDir() /
                                                     "Morvantel.Application.Service.dll")
                .Text(),
            "v1.04.2");
}

TEST_F(FrameworkInstallerTest, InstalledVersionIsRefusedWithSetupE010UnlessReinstallIsAsked) {
  Serve(SampleOptions());
  // Gives the Services folder something to lose: without a file there, the two snapshots would be
  // equal even if the refused run had cleared the hosts.
  WriteFile(AppServiceDir() / "appsettings.json", "{}");
  // No earlier run is needed here. A folder of this version below Current/Framework is enough to
  // count as installed, and it is the folder the refusal names.
  const fs::path installed = VersionDir() / "Current" / "Framework" / "v1.04.2";
  WriteFile(installed / "Morvantel.Gate.dll", "old");
  const auto hosts_before = TreeSnapshot(Root() / "Services");

  try {
    Run(Options());
    FAIL() << "expected the refusal";
  } catch (const errors::FrameworkAlreadyInstalledException& refusal) {
    EXPECT_TRUE(std::string(refusal.what()).starts_with("SETUP-E010: Framework version v1.04.2"));
    EXPECT_EQ(refusal.InstallDir(), installed.string());
  }
  EXPECT_EQ(TreeSnapshot(Root() / "Services"), hosts_before);
  ExpectNoStagingLeft();

  FrameworkInstallOptions reinstall = Options();
  reinstall.OverwriteExisting = true;
  Run(reinstall);
  // The reinstall takes the old version folder away and does not make it again, since the release
  // now lands in the Nugets pool.
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_TRUE(log_.Has("Removing existing framework v1.04.2 for reinstall"));
}

// A downloaded package that nothing can verify is code from the network run unchecked:
// without a pinned store key the run stops before the first package is opened.
TEST_F(FrameworkInstallerTest, WithoutAPinnedStoreKeyTheDownloadedPackagesAreRefused) {
  Serve(SampleOptions());
  FrameworkInstallOptions options = Options();
  // A key of blanks alone counts as no key, just as an empty one would.
  options.StorePublicKeyBase64 = " ";

  try {
    Run(options);
    FAIL() << "expected the refusal";
  } catch (const errors::InstallationAbortedException& refusal) {
    EXPECT_EQ(refusal.ErrorCode(), errors::setup_error_codes::kSignatureVerification);
    const std::string message = refusal.what();
    EXPECT_TRUE(
        message.starts_with("SETUP-E001: Framework: no Store public key is pinned "
                            "(SetupCrypto:StorePublicKeyBase64 is empty), so the release "
                            "store's signature on '"))
        << message;
    EXPECT_NE(message.find("Pin the Store's ECDSA P-256 SPKI public key (base64) as "
                           "SetupCrypto:StorePublicKeyBase64 in the installer's appsettings.json"),
              std::string::npos)
        << message;
  }
  // The folders alone could not show this, because a rollback would also clear away a package that
  // had been unpacked. The log proves that no unpacking began and that no package was let through
  // as unverified.
  for (const std::string& line : log_.lines) {
    EXPECT_EQ(line.find("UNVERIFIED"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("Unpacking framework package: ")) << line;
  }
  EXPECT_FALSE(fs::exists(AppServiceDir()));
  EXPECT_FALSE(fs::exists(VersionDir() / "active-framework.txt"));
  ExpectNoStagingLeft();
}

// The Web package of the update carries neither binaries nor a recipe: it fails after the
// Application Service and Workflow Service directories were swapped.
// A stop request while a category package is unpacked, or before a host folder is swapped,
// ends the update there: what it made is taken back and the instance stands as before.
TEST_F(FrameworkInstallerTest, AStopRequestEndsTheUpdateBeforeItsNextChangeAndTakesItBack) {
  Serve(SampleOptions("v1.04.1"));
  Run(Options());
  const auto before = TreeSnapshot(Root());
  Serve(SampleOptions("v1.04.2"));
  // The first line falls in the unpacking, the second in the deployment. Both passes share one
  // instance, so the second also relies on the first having put everything back.
  for (const std::string line :
       {"Unpacking framework package: ApplicationService", "Deploying: Web"}) {
    // The sink asks for the stop when it receives this line, and its token carries the request to
    // the installer. That places the stop at a known point without any timing.
    morvantel::testing::StoppingSink sink(line);

    EXPECT_THROW(FrameworkInstaller(client_, "store-token", Services())
                     .RunAsync(Options(), &sink, sink.Token()),
                 FrameworkInstallCancelledError)
        << line;

    // The triggering line must be the last one, which shows that the installer looked at the token
    // before it reported or began another step.
    EXPECT_EQ(sink.lines.back(), line) << line << ": nothing reported after the stop";
    EXPECT_EQ(TreeSnapshot(Root()), before) << line;
    EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.04.1") << line;
  }
}

TEST_F(FrameworkInstallerTest, FailureInTheLastCategoryRollsEverythingBack) {
  Serve(SampleOptions("v1.04.1"));
  Run(Options());
  // The snapshot holds folders as well as file digests, so a leftover empty folder or a changed
  // byte makes the comparison fail.
  const auto before = TreeSnapshot(Root());
  Serve(SampleOptions("v1.04.2"));
  // The package's honest manifest lists no files, since it carries none.
  ServePackage(
      "Web", "v1.04.2",
      MvpckBuilder().Manifest(morvantel::testing::SampleManifestJson("Web", "v1.04.2", {})));

  const std::string message = RunFailure(Options());

  EXPECT_TRUE(message.starts_with("SETUP-E006: Category 'Web' has no Binaries/ directory"))
      << message;
  EXPECT_NE(message.find("This release declares no payloadLayout at all"), std::string::npos);
  // Host directories back, the new pool never joined the live one, the markers still name
  // the old release, and no staging or backup folder is left.
  EXPECT_EQ(TreeSnapshot(Root()), before);
  EXPECT_FALSE(fs::exists(Pool() / "NugetPkgs" / "Morvantel.Gate.1.4.2.nupkg"));
  EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.04.1");
  // The rollback had real work to do here, so an empty stream means that none of its steps failed.
  EXPECT_EQ(errors_.str(), "");
}

// "framework.version" cannot be replaced (a folder stands in its place): the write fails
// after "active-framework.txt" was written.
TEST_F(FrameworkInstallerTest, FailureAfterTheActiveMarkerLeavesMarkersNamingWhatIsDeployed) {
  Serve(SampleOptions("v1.04.1"));
  Run(Options());
  // The marker of the first install has to go first, because a folder cannot be made where a file
  // of that name stands.
  fs::remove(VersionDir() / "framework.version");
  WriteFile(VersionDir() / "framework.version" / "blocker", "");
  // Kept as text and compared whole afterwards: the ledger must go on describing the v1.04.1 pool,
  // since that is the pool the rollback leaves behind.
  const std::string ledger = ReadText(VersionDir() / "Current" / "pool-manifest.json");
  Serve(SampleOptions("v1.04.2"));

  // Only the failure itself is required. The wording of the file system's error is left open.
  EXPECT_FALSE(RunFailure(Options()).empty());

  EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.04.1");
  EXPECT_EQ(ReadText(VersionDir() / "Current" / "pool-manifest.json"), ledger);
  EXPECT_EQ(FrameworkVersionSource::ReadAssemblyFile(AppServiceDir() /
                                                     "Morvantel.Application.Service.dll")
                .Text(),
            "v1.04.1");
  EXPECT_FALSE(fs::exists(Pool() / "NugetLibs" / "Morvantel.Gate" / "1.4.2"));
  // The folder was there before the run, so the rollback must not clear it away to make room for
  // the old marker.
  EXPECT_TRUE(fs::exists(VersionDir() / "framework.version" / "blocker"));
  ExpectNoStagingLeft();
}

TEST_F(FrameworkInstallerTest, RepeatedCategoryIsDownloadedAndUnpackedOnce) {
  Serve(SampleOptions());
  FrameworkInstallOptions options = Options();
  options.Categories = {FrameworkCategoryKind::Web, FrameworkCategoryKind::Web};

  const FrameworkInstallResult result = Run(options);

  EXPECT_EQ(result.Directories.size(), 1u);
  EXPECT_EQ(result.Directories.at(FrameworkCategoryKind::Web), WebDir().string());
  // The log counts the categories as they were asked for, so it says 2, while the repeated one is
  // dropped before the work: one download, one unpacking and one entry in the marker.
  EXPECT_TRUE(log_.Has("Downloading framework packages (2 categories)"));
  EXPECT_EQ(store_.Requests(FakeReleaseStore::IsDownload).size(), 1u);
  EXPECT_EQ(log_.StartingWith("Unpacking framework package: Web").size(), 1u);
  EXPECT_NE(
      ReadText(VersionDir() / "framework.version").find("\"categories\": [\r\n    \"Web\"\r\n  ]"),
      std::string::npos);
  // The Framework-only steps did not run, yet the pool folders exist.
  EXPECT_TRUE(log_.StartingWith("Framework payload coverage").empty());
  EXPECT_TRUE(fs::is_directory(Pool()));
  EXPECT_TRUE(fs::is_directory(VersionDir() / "Current" / "Dlls"));
}

TEST_F(FrameworkInstallerTest, CategoriesMustAgreeOnOneVersionIgnoringLetterCase) {
  Serve(SampleOptions());
  // Each package is the release the store announced for its category.
  ServePackage(
      "Web", "V1.04.3",
      MvpckBuilder().Manifest(morvantel::testing::SampleManifestJson("Web", "V1.04.3", {})));
  FrameworkInstallOptions options = Options();
  options.Categories = {FrameworkCategoryKind::ApplicationService, FrameworkCategoryKind::Web};

  // The message keeps each package's own spelling, so the capital V of V1.04.3 is seen. The
  // conflict is in the numbers, 1.04.2 against 1.04.3.
  EXPECT_EQ(RunFailure(options),
            "SETUP-E006: Framework packages report inconsistent versions: "
            "ApplicationService=v1.04.2, Web=V1.04.3");
  ExpectNoStagingLeft();
  EXPECT_FALSE(fs::exists(AppServiceDir()));
}

TEST_F(FrameworkInstallerTest, TamperedPackageIsRefusedBeforeAnythingIsUnpacked) {
  Serve(SampleOptions());
  // A key of the same kind but not the pinned one. The signature is well formed and fits the
  // package, so the refusal can only come from the comparison with the store's key.
  const auto other_key = tools::package_builders::SigningKey::Generate("P-256");
  const fs::path file = scratch_ / "custom" / "Web.mvpck";
  MvpckBuilder()
      .Manifest(morvantel::testing::SampleManifestJson("Web", "v1.04.2"))
      .SignWith(other_key)
      .WriteTo(file);
  store_.Release("Web", "v1.04.2", ReadText(file));

  const std::string message = RunFailure(Options());

  EXPECT_EQ(message,
            "SETUP-E001: Web: ECDSA P-256 signature verification failed against the pinned Store "
            "key (sigSource=manifest.sig.store). Nothing was extracted.");
  EXPECT_FALSE(fs::exists(AppServiceDir()));
  ExpectNoStagingLeft();
}

TEST_F(FrameworkInstallerTest, UnreachableStoreIsADownloadFailureWithTheCauseInside) {
  FrameworkInstallOptions options = Options();
  // Nothing listens on this port, so the connection fails before any HTTP answer. That gives a
  // transport error, not a status code from a server.
  options.StoreBaseUrl =
      "https://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort());

  try {
    Run(options);
    FAIL() << "expected the failure";
  } catch (const errors::InstallationAbortedException& failure) {
    EXPECT_EQ(failure.ErrorCode(), errors::setup_error_codes::kInstallFailed);
    EXPECT_TRUE(std::string(failure.what())
                    .starts_with("SETUP-E006: Framework download orchestration failed: "));
    EXPECT_TRUE(InnerIsTransportError(failure));
  }
  ExpectNoStagingLeft();
  // The run created the install root and takes it back with everything else.
  EXPECT_FALSE(fs::exists(Root()));
}

TEST_F(FrameworkInstallerTest, ArgumentsAreCheckedFirst) {
  FrameworkInstallOptions options = Options();
  options.InstallPath = " ";
  try {
    Run(options);
    FAIL();
  } catch (const common::errors::ArgumentError& error) {
    // The parameter named is the whole options object; which member is missing is told by the
    // message alone.
    EXPECT_EQ(error.ParamName(), "options");
    EXPECT_STREQ(error.what(), "InstallPath is required.");
  }
  // Starts again from valid options. With the blank path still in place the path check would
  // answer first and the category check would not be reached.
  options = Options();
  options.Categories.clear();
  EXPECT_EQ(RunFailure(options), "At least one install category is required.");
  try {
    // The constructor itself refuses the null client, so no run is started.
    FrameworkInstaller(nullptr, std::nullopt, Services());
    FAIL();
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "http");
  }
  // Checks the requests to store and feed together: none was made, so the refusals came before any
  // network traffic.
  EXPECT_TRUE(store_.peer().Requests().empty());
}

// The installer takes its clock and temporary folder, and the feed's clock, random source
// and environment, from its caller, never from the process: one that is missing is refused
// before anything runs.
TEST_F(FrameworkInstallerTest, ServicesWithoutTheirClockRandomSourceEnvironmentOrTempAreRefused) {
  // Each function removes one service from an otherwise complete set, so a refusal can be put down
  // to that one omission.
  const std::function<void(FrameworkInstallServices&)> omissions[] = {
      [](FrameworkInstallServices& services) { services.clock = nullptr; },
      [](FrameworkInstallServices& services) { services.feed.clock = nullptr; },
      [](FrameworkInstallServices& services) { services.feed.random = nullptr; },
      [](FrameworkInstallServices& services) { services.feed.environment = nullptr; },
      [](FrameworkInstallServices& services) { services.temp_folder = nullptr; },
  };
  for (std::size_t i = 0; i < std::size(omissions); ++i) {
    // A fresh copy for each round; otherwise the omissions would add up and an earlier one could
    // hide that a later one is not checked.
    FrameworkInstallServices services = Services();
    omissions[i](services);
    try {
      FrameworkInstaller(client_, std::nullopt, services);
      ADD_FAILURE() << "omission " << i << " was accepted";
    } catch (const common::errors::ArgumentNullError& error) {
      // All five omissions name the same parameter, so the index is added to tell which one
      // failed.
      EXPECT_EQ(error.ParamName(), "services") << "omission " << i;
    }
  }
  EXPECT_TRUE(store_.peer().Requests().empty());
}

TEST_F(FrameworkInstallerTest, UnwritableLedgerOnlyWarns) {
  Serve(SampleOptions());
  // A folder stands where the ledger file belongs, so it cannot be written. The same obstacle at
  // framework.version ends the run and rolls it back, but the ledger only costs a warning and the
  // install stands.
  WriteFile(VersionDir() / "Current" / "pool-manifest.json" / "blocker", "");

  EXPECT_TRUE(Run(Options()).Installed);

  EXPECT_EQ(log_.StartingWith("[warn] Pool ledger could not be written: ").size(), 1u);
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PreviousMarkerTest : public FrameworkInstallerTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(PreviousMarkerTest, AMarkerWithoutAVersionStringCountsAsNoPreviousVersion) {
  Serve(SampleOptions());
  WriteFile(VersionDir() / "framework.version", GetParam());

  Run(Options());

  // The line says "installed" and not "updated", because an unusable marker gives no earlier
  // version to name.
  EXPECT_TRUE(log_.Has("Framework installed: v1.04.2"));
  EXPECT_NE(ReadText(VersionDir() / "framework.version").find("\"previousVersion\": null"),
            std::string::npos);
}

// Three ways to have no version: text that is not JSON, a version that is a number, and a member
// spelt "Version", since names are matched by exact case. The tests are named by index because
// googletest allows no quotes or braces in a name.
INSTANTIATE_TEST_SUITE_P(Markers, PreviousMarkerTest,
                         ::testing::Values("not json", R"({"version":12})", R"({"Version":"v1"})"),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

// One choice of legacy signer key: its length in the options and the warning that choice has to
// give. The name becomes the test's name, so it may hold only letters, digits and underscores.
struct KeyCase {
  const char* name;
  std::size_t options_key_size;
  const char* warning;  // the step's warning, or "" for none
};

class LegacyKeyTest : public FrameworkInstallerTest,
                      public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LegacyKeyTest, TheKeyChoiceWarnsOnlyWhenNoUsableKeyIsLeft) {
  Serve(SampleOptions());
  FrameworkInstallOptions options = Options();
  options.Categories = {FrameworkCategoryKind::Web};
  // Only the length matters to these cases: 32 bytes count as a key, while 0 and 31 bytes count as
  // none.
  options.SignerPublicKey.assign(GetParam().options_key_size, 7);

  FrameworkInstaller(client_, std::nullopt, Services()).RunAsync(options, &log_);

  std::vector<std::string> key_choice_lines;
  for (const std::string& line : log_.lines) {
    // Collects each of the three possible warnings, not just the expected one, so a second or a
    // wrong warning is noticed. No line can begin with two of these texts, so none is counted
    // twice.
    for (const char* prefix :
         {"[warn] signature verification skipped, reason: no key — no ISignerKeyProvider",
          "[warn] signature verification skipped, reason: no key — the signer key provider",
          "[warn] Framework signer key provider threw"}) {
      if (line.starts_with(prefix)) key_choice_lines.push_back(line);
    }
  }
  if (std::string(GetParam().warning).empty()) {
    EXPECT_TRUE(key_choice_lines.empty());
  } else {
    ASSERT_EQ(key_choice_lines.size(), 1u);
    EXPECT_TRUE(key_choice_lines[0].starts_with(GetParam().warning)) << key_choice_lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LegacyKeyTest,
    ::testing::Values(
        KeyCase{"no_provider_no_key", 0,
                "[warn] signature verification skipped, reason: no key — no ISignerKeyProvider "
                "was wired into this installer"},
        KeyCase{"no_provider_options_key", 32, ""},
        // A key of another length is no key.
        KeyCase{"no_provider_short_key", 31,
                "[warn] signature verification skipped, reason: no key — no ISignerKeyProvider "
                "was wired into this installer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameworkInstallerTest, LegacyPoolIsReportedAndLeftInPlace) {
  Serve(SampleOptions());
  // This folder lies directly in the version folder. It is not the Current/Framework folder whose
  // version subfolder makes a run refuse with SETUP-E010, so here the install goes on.
  WriteFile(VersionDir() / "Framework" / "x.dll", "legacy");

  Run(Options());

  EXPECT_EQ(ReadText(VersionDir() / "Framework" / "x.dll"), "legacy");
  EXPECT_EQ(log_.StartingWith("[warn] Legacy framework pool found at '").size(), 1u);
}

TEST_F(FrameworkInstallerTest, ApplicationServiceWithoutBinariesOrRecipeIsRefusedBeforeItsHostDir) {
  Serve(SampleOptions());
  // The manifest lists no files, in keeping with the empty package, so no digest check can refuse
  // it first and the missing binaries are what is reported.
  ServePackage("ApplicationService", "v1.04.2",
               MvpckBuilder().Manifest(
                   morvantel::testing::SampleManifestJson("ApplicationService", "v1.04.2", {})));
  FrameworkInstallOptions options = Options();
  options.Categories = {FrameworkCategoryKind::ApplicationService};

  const std::string message = RunFailure(options);

  EXPECT_TRUE(message.starts_with("SETUP-E006: Category 'ApplicationService' has no Binaries/"));
  EXPECT_TRUE(message.ends_with(
      "This release declares no payloadLayout at all: it was produced by a tool older than the "
      "recipe format, and its binaries were expected inside the archive. The install body was "
      "refused before any binary or registration was written, but this run may already have "
      "left diagnostic and state files (Setup/instance-*.json, Logs/) under the install root, "
      "so retry with a DIFFERENT --install-dir rather than reusing this one."));
  EXPECT_FALSE(fs::exists(AppServiceDir()));
}

// A second "manifest.json" spelt another way lands on the signed one: unpacked, it would
// be the manifest the digests are read from while the signature vouched for the first.
TEST_F(FrameworkInstallerTest, ASecondEntryOverTheSignedManifestIsRefusedAsItIsUnpacked) {
  Serve(SampleOptions());
  // The signed manifest lists nothing, while the second one names a file with a digest, so the two
  // would lead to different checks. "./manifest.json" comes to the same path as "manifest.json"
  // once unpacked.
  const std::string signed_manifest = morvantel::testing::SampleManifestJson("Web", "v1.04.2", {});
  ServePackage("Web", "v1.04.2",
               MvpckBuilder()
                   .Manifest(signed_manifest)
                   .Entry("./manifest.json", morvantel::testing::SampleManifestJson(
                                                 "Web", "v1.04.2", {{"Binaries/x.dll", "00"}})));
  FrameworkInstallOptions options = Options();
  options.Categories = {FrameworkCategoryKind::Web};

  EXPECT_EQ(RunFailure(options),
            "SETUP-E006: Framework package Web could not be unpacked: ZIP entry "
            "'./manifest.json' appears more than once in the archive.");
  // The signature itself is good, so the refusal comes from the unpacking; this is why the code is
  // SETUP-E006 and not SETUP-E001.
  EXPECT_TRUE(log_.Has("Signature verified (ECDSA P-256) before extract: Web"));
  EXPECT_FALSE(fs::exists(WebDir()));
  ExpectNoStagingLeft();
}

// A host file beside its case twin: on Windows the later entry would replace the file the
// listed digest proves, so the package is refused before any of it is unpacked.
TEST_F(FrameworkInstallerTest, ACaseTwinOfAHostFileIsRefusedBeforeThePackageIsUnpacked) {
  Serve(SampleOptions());
  ServePackage("Web", "v1.04.2",
               MvpckBuilder()
                   .Manifest(morvantel::testing::SampleManifestJson("Web", "v1.04.2", {}))
                   .Binary("web.config", "<configuration />")
                   .Binary("Web.config", "<configuration tampered='yes' />"));
  FrameworkInstallOptions options = Options();
  options.Categories = {FrameworkCategoryKind::Web};

  // The later entry is reported first and the one it collides with second, following the order in
  // which the two files were added above.
  EXPECT_EQ(RunFailure(options),
            "SETUP-E006: Framework package Web could not be unpacked: ZIP entry "
            "'Binaries/Web.config' names the same file as 'Binaries/web.config' (names that "
            "differ only in letter case are one file on Windows).");
  EXPECT_FALSE(fs::exists(WebDir()));
  ExpectNoStagingLeft();
}

// Releases whose per-file digests an operator meets, served as an update over an installed
// release (the Workflow Service's recipe package from the feed unless said otherwise):
// what installs and the line it says so with, and what is refused, with the install root as
// it was.
struct ReleaseDigests {
  const char* name;
  // Changes the options of the update only, before it is built; the release installed first is the
  // unchanged sample.
  std::function<void(SamplePayloadOptions&)> vary;
  const char* refusal;  // the message's beginning; nullptr: installs
  const char* line;     // installs: a text that one of the run's log lines holds
};

class ReleaseDigestsTest : public FrameworkInstallerTest,
                           public ::testing::WithParamInterface<ReleaseDigests> {};

TEST_P(ReleaseDigestsTest, InstallsOrIsRefusedByWhatItsDigestsProve) {
  Serve(SampleOptions("v1.04.1"));
  Run(Options());
  const auto before = TreeSnapshot(Root());
  SamplePayloadOptions update = SampleOptions("v1.04.2");
  GetParam().vary(update);
  Serve(update);
  // Drops the lines of the first install, so that the searches below can be met only by the
  // update.
  log_.lines.clear();

  if (GetParam().refusal != nullptr) {
    const std::string message = RunFailure(Options());
    EXPECT_TRUE(message.starts_with(GetParam().refusal)) << message;
    EXPECT_TRUE(message.ends_with("The package was refused before any of its files was deployed."))
        << message;
    EXPECT_EQ(TreeSnapshot(Root()), before);
    ExpectNoStagingLeft();
    // Refused cases must end here: their line is nullptr, and making a std::string from a null
    // pointer below would be undefined.
    return;
  }
  EXPECT_TRUE(Run(Options()).Installed);
  EXPECT_TRUE(log_.Has("Framework updated: v1.04.1 \u2192 v1.04.2"))
      << ::testing::PrintToString(log_.lines);
  // Compares the deployed program with the one SampleOptions() put into the release, so a host
  // that was reported as updated but not replaced would be noticed.
  EXPECT_EQ(ReadText(AppServiceDir() / "Morvantel.Application.Service.exe"),
            ReadText(install_test::SampleHostBinary()));
  EXPECT_EQ(ReadText(WorkflowServiceDir() / "Morvantel.Workflow.Service.exe"),
            ReadText(install_test::SampleHostBinary()));
  const std::string line = GetParam().line;
  // Searches within the lines, since the expected text may begin in the middle: the unknown
  // algorithm's warning starts with a path that is not known in advance.
  EXPECT_TRUE(std::any_of(log_.lines.begin(), log_.lines.end(), [&](const std::string& logged) {
    return logged.find(line) != std::string::npos;
  })) << line;
  // No other warning about the digests.
  for (const std::string& logged : log_.StartingWith("[warn] ")) {
    // A warning about checksums is allowed only if it is the expected one. Where the expected text
    // is "Framework updated: ", any checksum warning fails the test, so those releases must have
    // been compared without complaint.
    if (logged.find("checksum") != std::string::npos) {
      EXPECT_NE(logged.find(line), std::string::npos) << logged;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ReleaseDigestsTest,
    ::testing::Values(
        ReleaseDigests{"Sha512", [](SamplePayloadOptions& o) { o.checksum_algorithm = "sha-512"; },
                       nullptr, "Framework updated: "},
        ReleaseDigests{"Sha512ChangedHost",
                       [](SamplePayloadOptions& o) {
                         // Spelt without the hyphen and in capitals, unlike the case above, so
                         // this case also shows that both spellings select SHA-512: the refusal
                         // comes from a real comparison.
                         o.checksum_algorithm = "SHA512";
                         o.changed_host_category = "ApplicationService";
                       },
                       "SETUP-E006: Framework package ApplicationService: "
                       "'Binaries/Morvantel.Application.Service.exe' does not match its SHA-512 "
                       "in manifest.json checksum.files (expected ",
                       nullptr},
        ReleaseDigests{"Sha512ChangedRecipePackage",
                       [](SamplePayloadOptions& o) {
                         o.checksum_algorithm = "sha-512";
                         o.changed_host_category = "WorkflowService";
                         // Puts the recipe's NuGet package inside the category package instead of
                         // on the feed. It then lies below NuGetPackages/ and is covered by the
                         // manifest's digests, which is what this case needs.
                         o.recipes_from_feed = false;
                       },
                       "SETUP-E006: Framework package WorkflowService: "
                       "'NuGetPackages/Morvantel.WorkflowService.Host.1.4.2.nupkg' does not match "
                       "its SHA-512 in manifest.json checksum.files (expected ",
                       nullptr},
        ReleaseDigests{
            "ListedInLowerCase",
            [](SamplePayloadOptions& o) { o.listed_in_lower_case_category = "ApplicationService"; },
            nullptr, "Framework updated: "},
        ReleaseDigests{
            "ListedInLowerCaseWithAFeedPackage",
            [](SamplePayloadOptions& o) { o.listed_in_lower_case_category = "WorkflowService"; },
            nullptr, "Framework updated: "},
        ReleaseDigests{"UnlistedFile",
                       [](SamplePayloadOptions& o) { o.unlisted_file_category = "Web"; }, nullptr,
                       "[warn] Framework package Web: 1 file of the package is not listed in "
                       "manifest.json checksum.files, so its content was not verified: "
                       "'Binaries/Unlisted.Extra.dll'."},
        // Digests no installer can reproduce: had they been compared, the release would have
        // been refused.
        ReleaseDigests{"UnknownAlgorithm",
                       [](SamplePayloadOptions& o) { o.checksum_algorithm = "sha3-256"; }, nullptr,
                       "-unpack/manifest.json' declares checksum algorithm "
                       "'sha3-256'; the contract specifies sha-256. Its digests cannot be compared "
                       "against SHA-256 hashes computed at install time. The per-file digests "
                       "were not compared; this installer computes sha-256 and sha-512 only."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::core::framework
