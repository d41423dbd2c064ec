/*
 * Exercises how a setup run picks the source of its framework: the release store, the payload
 * beside the installer, or a template tree. The fixture's options name a fake HTTPS store and a
 * scratch payload path. A test first serves the release, places the payload or spoils one of them,
 * then acquires and judges by the result, the shared log and the files left below the version
 * folder. Both sources have to be prepared before the acquisition, since it decides on what it
 * finds then. The tests after the fixture's own check the pieces of that decision on their own:
 * the settings handed on, payload path resolution, network error classification and the client's
 * construction.
 */
#include "core/orchestration/framework_source_selection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/random/random_source.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_factory.h"
#include "core/net/http_errors.h"
#include "core/net/pinned_http_client_factory.h"
#include "core/net/socket_error.h"
#include "core/orchestration/instance_version_layout.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/instance_names.h"
#include "tests/support/loopback_port.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::FakeReleaseStore;
using morvantel::testing::PeerAnswer;
using morvantel::testing::ReadText;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;

// This prefix and the next stop at the opening bracket, right where the failure's own message
// begins. A test can therefore append the expected start of that message, and no log line can
// match both prefixes.
constexpr std::string_view kUnreachablePrefix = "Store unreachable (";
// A store that answered was reached: its line says so.
constexpr std::string_view kAnsweredPrefix = "Store answered but did not serve the release (";

// A client for a machine without network: every request fails as a refused connection
// would, and is counted.
class NoNetworkClient final : public net::HttpClient {
 public:
  net::HttpResponseHead SendStreamed(const net::HttpRequest&,
                                     const net::HttpBodyReceiver&) override {
    // Counted before the throw, so an attempt that fails still leaves its trace and a count of
    // zero proves that no request was tried.
    ++requests;
    throw net::HttpTransportError("network unreachable");
  }
  // Atomic, so the count stays right even if requests come from more than one thread.
  std::atomic<int> requests{0};
};

class FrameworkSourceTest : public framework::install_test::FrameworkInstallFixture {
 protected:
  // The body may read store_ and key_ because base classes and members are constructed before it
  // runs.
  FrameworkSourceTest() {
    options_.InstallDir = Root().string();
    options_.InstanceName = morvantel::testing::ParsedName(std::string(kInstance));
    // The key is set on the request only. The framework options' own key stays empty, so a
    // verified install shows that the acquisition carried the key over.
    options_.SetupCrypto.StorePublicKeyBase64 = key_.SpkiBase64();
    options_.Framework.StoreBaseUrl = store_.BaseUrl();
    options_.Framework.FeedBaseUrl = store_.FeedBaseUrl();
    options_.Framework.FeedApiKey = "feed-key";
    // Only a path so far: the file appears when a test calls PlacePayload, and until then a
    // fallback has nothing to install.
    options_.PayloadPath = (scratch_ / "bin" / "payload.zip").string();
  }

  FrameworkSourceServices Services() {
    FrameworkSourceServices services{.random = random_};
    // The qualified name is needed: this method hides the base fixture's Services, and an
    // unqualified call would call this one again without end.
    services.framework = FrameworkInstallFixture::Services();
    services.executable_folder = scratch_ / "bin";
    // A callable that answers every name with no value, which is not the same as an empty
    // function: the latter is refused with ArgumentNullError.
    services.environment = [](std::string_view) { return std::optional<std::string>(); };
    return services;
  }

  // The release is built with key_, the same key the constructor pins through SetupCrypto, so its
  // packages pass verification on the online road.
  void ServeStore() {
    store_.ServeRelease(tools::sample_payload::SamplePayloadBuilder(SampleOptions(), key_)
                            .WriteStoreRelease(scratch_ / "store"));
  }
  void PlacePayload(std::string version = "v1.04.2") {
    fs::create_directories(scratch_ / "bin");
    // Overwriting lets a test place the payload again, as the status test does on every pass;
    // without it the second copy would fail on the existing file.
    fs::copy_file(Payload(SampleOptions(std::move(version))), scratch_ / "bin" / "payload.zip",
                  fs::copy_options::overwrite_existing);
  }
  // Takes a loopback port that nothing listens on, so the connection is refused instead of being
  // answered. Call it before Acquire, which reads the address from options_.
  void MakeStoreUnreachable() {
    options_.Framework.StoreBaseUrl =
        "https://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort());
  }

  // Without a client of its own, a test gets client_, which accepts the fake store's certificate.
  // The empty braces pass a stop token without a source, so no stop can be requested in these
  // runs.
  framework::FrameworkInstallResult Acquire(std::shared_ptr<net::HttpClient> client = nullptr) {
    return AcquireFramework(options_, client ? client : client_, &log_, {}, Services());
  }
  std::string AcquireFailure() {
    return ThrownMessage([&] { Acquire(); });
  }
  // Gathers both kinds of fallback line, the unreachable ones first whatever their order in the
  // log. Tests use it for how many there are and for the text of a single one.
  std::vector<std::string> FallbackLines() const {
    std::vector<std::string> lines = log_.StartingWith(kUnreachablePrefix);
    // StartingWith returns a fresh vector that the loop keeps alive, so moving the strings out of
    // it leaves the log itself intact.
    for (std::string& line : log_.StartingWith(kAnsweredPrefix)) lines.push_back(std::move(line));
    return lines;
  }

  // The order of these members matters, as they are initialised from top to bottom: the store
  // takes its certificate from ca_, and client_ pins the public key hash of that same certificate.
  morvantel::testing::TestCa ca_;
  FakeReleaseStore store_{ca_.localhost()};
  std::shared_ptr<net::HttpClient> client_ =
      net::PinnedHttpClientFactory::CreatePinnedClient(ca_.localhost().spki_sha256);
  // A fixed seed, so that the generator yields the same sequence on every run.
  common::random::SeededRandomSource random_{7};
  InstallationOptions options_;
};

// The drive a payload path names is looked up on the machine of the run's environment,
// never the process's: an acquisition without one is refused before it reports anything.
TEST_F(FrameworkSourceTest, ServicesWithoutAnEnvironmentAreRefused) {
  // The store could serve the release, so the empty request list below shows that the refusal came
  // before any contact and not that there was nothing to fetch.
  ServeStore();
  FrameworkSourceServices services = Services();
  services.environment = nullptr;
  // Caught by hand rather than with EXPECT_THROW because the parameter name is checked too. An
  // exception of another type escapes the handler and fails the test.
  try {
    AcquireFramework(options_, client_, &log_, {}, services);
    FAIL() << "an acquisition without an environment ran";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "services");
  }
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_TRUE(store_.peer().Requests().empty());
}

TEST_F(FrameworkSourceTest, OnlineRoadInstallsFromTheStoreAndTheVersionLayoutFollows) {
  ServeStore();

  const framework::FrameworkInstallResult result = Acquire();
  // Has to follow the acquisition, as it is given the version that was installed. The
  // instance.json read below must then name that version.
  EnsureInstanceVersionLayout(options_, result.Version, &log_, clock_);

  EXPECT_EQ(result.Version, "v1.04.2");
  // The settings the acquisition installed by are its own; the request keeps what it had.
  const framework::FrameworkInstallOptions settings = FrameworkInstallSettings(options_);
  EXPECT_EQ(settings.InstallPath, Root().string());
  EXPECT_EQ(settings.InstanceName.Text(), "Berlin");
  EXPECT_EQ(settings.StorePublicKeyBase64, key_.SpkiBase64());
  EXPECT_EQ(options_.Framework.InstallPath, "");
  EXPECT_EQ(options_.Framework.StorePublicKeyBase64, "");
  EXPECT_TRUE(
      log_.Has("Framework packages will be verified against the pinned Store ECDSA P-256 key "
               "(SetupCrypto:StorePublicKeyBase64) before extraction."));
  EXPECT_TRUE(FallbackLines().empty());
  const std::string record = ReadText(VersionDir() / "instance.json");
  EXPECT_NE(record.find("\"Version\": \"v1.04.2\""), std::string::npos);
  EXPECT_TRUE(log_.StartingWith("[warn] instance.json records").empty());
}

// Refusing an unverifiable download is no network failure: the payload beside the
// installer is not taken in its place.
TEST_F(FrameworkSourceTest, WithoutAPinnedKeyTheOnlineRoadIsRefusedAndDoesNotFallBack) {
  ServeStore();
  // Store and payload are both usable here, which leaves the missing key as the only reason for
  // the failure.
  PlacePayload();
  options_.SetupCrypto.StorePublicKeyBase64 = "";

  EXPECT_TRUE(AcquireFailure().starts_with("SETUP-E001: Framework: no Store public key is pinned"));
  EXPECT_TRUE(FallbackLines().empty());
  EXPECT_FALSE(fs::exists(VersionDir() / "active-framework.txt"));
}

TEST_F(FrameworkSourceTest, RefusedStoreConnectionFallsBackToThePayload) {
  MakeStoreUnreachable();
  PlacePayload();

  const framework::FrameworkInstallResult result = Acquire();

  EXPECT_TRUE(result.Installed);
  EXPECT_EQ(result.Version, "v1.04.2");
  // Exactly one line is asserted before lines[0] is read; with an empty vector that access would
  // be undefined behaviour.
  const auto lines = FallbackLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("Store unreachable (SETUP-E006: Framework download "
                           "orchestration failed: "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); trying offline payload.zip"));
  // The version file records which road was taken, so this proves the payload was really installed
  // and not merely announced in the log.
  EXPECT_NE(ReadText(VersionDir() / "framework.version").find("offline-installed"),
            std::string::npos);
}

// A store or package server answering with an error is as unusable for this run as one
// that cannot be reached: the payload beside the installer takes over, the lookup's or the
// download's own message in the line.
TEST_F(FrameworkSourceTest, UnsuccessfulStatusOfTheStoreOrADownloadFallsBackToThePayload) {
  struct Case {
    const char* name;
    bool lookup;  // else the Web package download
    int status;
    std::string_view message_start;
  };
  // The expected texts stop where the run-dependent part begins: the store's port differs from run
  // to run, so only the fixed start of a message can be compared.
  const Case cases[] = {
      {"lookup 500", true, 500,
       "SETUP-E006: Framework Latest lookup for category Framework failed: HTTP 500 at "},
      {"lookup 503", true, 503,
       "SETUP-E006: Framework Latest lookup for category Framework failed: HTTP 503 at "},
      // The download's message names the store, the package and what the store answered.
      {"download 503 after its retries", false, 503,
       "SETUP-E006: Framework package v1.04.2-Web.mvpck could not be downloaded: the release "
       "store at https://127.0.0.1:"},
      {"download 404", false, 404,
       "SETUP-E006: Framework package v1.04.2-Web.mvpck could not be downloaded: the release "
       "store at https://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every pass starts from an empty installation and an empty log. A version left by the pass
    // before would be refused as already installed, and its fallback line would break the count of
    // one.
    fs::remove_all(Root());
    log_.lines.clear();
    // Served afresh on every pass because the lookup cases spoil the Latest answer, while the
    // download cases need a working lookup to get as far as the package.
    ServeStore();
    PlacePayload();
    if (c.lookup) {
      // Set after ServeStore so that it replaces a single answer of a complete release; everything
      // else the store serves stays usable.
      store_.Latest("Framework", PeerAnswer{.status = c.status});
    } else {
      store_.Package("v1.04.2", "Web", PeerAnswer{.status = c.status});
    }

    const framework::FrameworkInstallResult result = Acquire();

    EXPECT_TRUE(result.Installed);
    const auto lines = FallbackLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(kAnsweredPrefix) + std::string(c.message_start)))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); trying offline payload.zip")) << lines[0];
    if (!c.lookup) {
      // For status 404 this gives " answered 404 (Not Found)." and for any other status the phrase
      // of 503. That fits the two download cases of the table; one with a new status needs its own
      // phrase here.
      const std::string answered = " answered " + std::to_string(c.status) +
                                   (c.status == 404 ? " (Not Found)." : " (Service Unavailable).");
      EXPECT_NE(lines[0].find(answered), std::string::npos) << lines[0];
      EXPECT_EQ(lines[0].find("?handler="), std::string::npos) << "the host, not the whole URL";
    }
    EXPECT_NE(ReadText(VersionDir() / "framework.version").find("offline-installed"),
              std::string::npos);

    // The same failing store and the same payload again, with only the switch turned off: now the
    // store's message must come out as the failure itself. The root is emptied first because the
    // fallback above has just installed into it.
    options_.AllowOfflineFallback = false;
    log_.lines.clear();
    fs::remove_all(Root());
    EXPECT_TRUE(AcquireFailure().starts_with(c.message_start));
    EXPECT_TRUE(FallbackLines().empty());
    EXPECT_FALSE(fs::exists(VersionDir() / "active-framework.txt"));
    // options_ is shared by all passes, so the switch goes back on; otherwise the next case would
    // fail where it expects a fallback.
    options_.AllowOfflineFallback = true;
  }
}

TEST_F(FrameworkSourceTest, NoFallBackWhenItIsNotAllowedOrThereIsNoPayload) {
  MakeStoreUnreachable();
  options_.AllowOfflineFallback = false;
  PlacePayload();
  EXPECT_TRUE(
      AcquireFailure().starts_with("SETUP-E006: Framework download orchestration failed: "));

  // The opposite half: fallback is allowed, but the file is gone. The original store failure must
  // still be the one reported, not a complaint about the missing payload.
  options_.AllowOfflineFallback = true;
  fs::remove(scratch_ / "bin" / "payload.zip");
  EXPECT_TRUE(
      AcquireFailure().starts_with("SETUP-E006: Framework download orchestration failed: "));
  // The log was not cleared between the two runs, so this covers both of them.
  EXPECT_TRUE(FallbackLines().empty());
}

// The stop request that cut a download short is the operator's: the run ends with the
// store's failure, and the payload beside the installer is not installed in its place.
TEST_F(FrameworkSourceTest, AStopRequestDuringTheDownloadsIsNoReasonToFallBack) {
  class StoppingClient final : public net::HttpClient {
   public:
    net::HttpResponseHead SendStreamed(const net::HttpRequest&,
                                       const net::HttpBodyReceiver&) override {
      // The stop is requested before the throw, so the token already reports it when the failure
      // is handled. That matters because a cancelled request counts as a network error by itself,
      // as NetworkErrorTest shows, and only the token tells this case from one that may fall back.
      stop.request_stop();
      throw net::HttpCancelledError("The request was cancelled.");
    }
    std::stop_source stop;
  };
  PlacePayload();
  const auto client = std::make_shared<StoppingClient>();

  // The token comes from the client's own source, which ties the stop to a request under way
  // instead of to a moment before the run. Acquire cannot be used here, as it passes an empty
  // token.
  EXPECT_THROW(AcquireFramework(options_, client, &log_, client->stop.get_token(), Services()),
               errors::InstallationAbortedException);

  EXPECT_TRUE(FallbackLines().empty());
  EXPECT_FALSE(fs::exists(VersionDir() / "framework.version"));
}

TEST_F(FrameworkSourceTest, InstalledVersionIsNeverAFallBack) {
  ServeStore();
  PlacePayload();
  // A single file in the version's folder is enough for it to count as installed, whatever the
  // file holds. Store and payload both offer this same version, yet neither may replace it.
  WriteFile(VersionDir() / "Current" / "Framework" / "v1.04.2" / "x.dll", "old");

  EXPECT_THROW(Acquire(), errors::FrameworkAlreadyInstalledException);
  EXPECT_TRUE(FallbackLines().empty());
}

TEST_F(FrameworkSourceTest, OfflineRoadNeedsNoNetworkAtAll) {
  options_.Offline = true;
  // A relative path, to be resolved against the executable folder from Services. That is
  // scratch_/bin, where PlacePayload puts the file.
  options_.PayloadPath = "payload.zip";  // beside the executable
  PlacePayload();
  const auto no_network = std::make_shared<NoNetworkClient>();

  const framework::FrameworkInstallResult result = Acquire(no_network);

  EXPECT_TRUE(result.Installed);
  // The result alone would not show a request that was tried, failed and was then ignored; the
  // count does.
  EXPECT_EQ(no_network->requests, 0);
  EXPECT_TRUE(log_.Has("Offline mode: skipping Store, using payload.zip"));
  EXPECT_TRUE(log_.Has("Framework installed (offline): v1.04.2"));
}

TEST_F(FrameworkSourceTest, OfflineWithoutPayloadFailsAfterItsLine) {
  options_.Offline = true;

  EXPECT_EQ(AcquireFailure(), "SETUP-E006: --offline specified but payload.zip not found at " +
                                  (scratch_ / "bin" / "payload.zip").string());
  // As the last line logged, it shows that the mode is announced before the payload is looked for,
  // and that the failure adds no line after it.
  EXPECT_EQ(log_.lines.back(), "Offline mode: skipping Store, using payload.zip");
}

// The payload and template paths are the operator's: their lines and refusals show them
// with their control characters escaped.
TEST_F(FrameworkSourceTest, OperatorPathsAreShownWithTheirControlCharactersEscaped) {
  options_.Offline = true;
  // The raw escape byte 0x1B goes in, and the four visible characters \x1B with upper-case digits
  // must come out; the rest of the name, "[2J" included, is shown as it is.
  options_.PayloadPath = (scratch_ / "bin" / "pay\x1b[2Jload.zip").string();
  EXPECT_EQ(AcquireFailure(), "SETUP-E006: --offline specified but payload.zip not found at " +
                                  (scratch_ / "bin" / "pay\\x1B[2Jload.zip").string());

  // 0x7F lies outside the control range below 0x20 and must be escaped as well. Offline is still
  // set from the first half, but the template directory takes precedence, so the refusal is now
  // the template's.
  options_.TemplateDir = (scratch_ / "tem\x7fplate").string();
  const std::string shown = (scratch_ / "tem\\x7Fplate").string();
  EXPECT_EQ(AcquireFailure(),
            "Template root has neither a Version/ subdir nor Apps/Instance/: " + shown);
  EXPECT_TRUE(log_.Has("Template mode: seeding instance from " + shown));
}

TEST_F(FrameworkSourceTest, TemplateWinsOverOfflineAndTheKeyLineIsReportedOnEveryRoad) {
  options_.TemplateDir = (scratch_ / "template").string();
  options_.Offline = true;
  // A single blank rather than an empty string: the key line must treat it as no key at all.
  options_.SetupCrypto.StorePublicKeyBase64 = " ";
  WriteFile(scratch_ / "template" / "Version" / "framework.version", R"({"version":"2.4.1"})");

  const framework::FrameworkInstallResult result = Acquire();

  EXPECT_TRUE(result.Installed);
  // The template's "2.4.1" comes back in the release form: a leading v and the middle number
  // padded to two digits, hence v2.04.1.
  EXPECT_EQ(result.Version, "v2.04.1");
  EXPECT_TRUE(log_.Has("Template mode: seeding instance from " + (scratch_ / "template").string()));
  EXPECT_FALSE(log_.Has("Offline mode: skipping Store, using payload.zip"));
  ASSERT_FALSE(log_.lines.empty());
  // The line says what will happen: the release store's packages are refused.
  EXPECT_EQ(log_.lines.front(),
            "[warn] signature verification skipped, reason: no key — this installer wires no "
            "ISignerKeyProvider and SetupCrypto:StorePublicKeyBase64 is empty, so no "
            "release-store package signature can be verified: online framework packages will "
            "be refused (SETUP-E001), and only an offline payload or a template tree can be "
            "installed. Set SetupCrypto:StorePublicKeyBase64 in the installer's appsettings.json "
            "to the Store's base64 ECDSA P-256 SPKI public key to install online.");
  EXPECT_EQ(log_.lines.front().find("NO framework package signature will be"), std::string::npos);
  EXPECT_EQ(options_.Framework.StorePublicKeyBase64, "");
}

// The run's instance name (always a parsed one) replaces the framework options' own; a
// blank store key leaves theirs.
TEST(FrameworkInstallSettingsTest, BlankRequestValuesKeepTheFrameworkOptionsOwn) {
  InstallationOptions options;
  options.InstallDir = "/srv/Morvantel";
  options.InstanceName = morvantel::testing::ParsedName("Plant7");
  // Despite its text this name is the one that loses: the settings must carry Plant7 from the
  // request.
  options.Framework.InstanceName = morvantel::testing::ParsedName("Kept");
  options.Framework.StorePublicKeyBase64 = "OWN";
  options.Framework.StoreBaseUrl = "https://store.test";
  const framework::FrameworkInstallOptions settings = FrameworkInstallSettings(options);
  EXPECT_EQ(settings.InstallPath, "/srv/Morvantel");
  EXPECT_EQ(settings.InstanceName.Text(), "Plant7");
  EXPECT_EQ(settings.StorePublicKeyBase64, "OWN");
  EXPECT_EQ(settings.StoreBaseUrl, "https://store.test");
}

struct PayloadPathCase {
  // Also used as the suffix of the generated test's name, so it must be unique and consist of
  // letters, digits and underscores only, as GoogleTest demands.
  const char* name;
  std::optional<std::string> given;
  std::string expected;  // relative to the executable folder unless it starts with "/"
};

class PayloadPathTest : public ::testing::TestWithParam<PayloadPathCase> {};

TEST_P(PayloadPathTest, RelativePathsLieBesideTheExecutableNotTheWorkingFolder) {
  const fs::path exe = "/opt/setup/bin";
  const auto none = [](std::string_view) { return std::optional<std::string>(); };
  const std::string& expected = GetParam().expected;
  // Paths are compared element by element without touching the disk, so the result must already be
  // normalised: /opt/setup/bin/./payload.zip would not equal /opt/setup/bin/payload.zip.
  EXPECT_EQ(ResolvePayloadPath(GetParam().given, exe, none),
            expected.starts_with("/") ? fs::path(expected) : exe / expected);
}

// Backslashes count as separators here even though the expected paths use slashes. From
// /opt/setup/bin, "..\media\p.zip" first drops bin and then adds media, which gives
// /opt/setup/media/p.zip.
INSTANTIATE_TEST_SUITE_P(
    Paths, PayloadPathTest,
    ::testing::Values(PayloadPathCase{"absent", std::nullopt, "payload.zip"},
                      PayloadPathCase{"blank", " ", "payload.zip"},
                      PayloadPathCase{"dot_relative", "./payload.zip", "payload.zip"},
                      PayloadPathCase{"backslashes", "pkg\\p.zip", "pkg/p.zip"},
                      PayloadPathCase{"up_a_level", "..\\media\\p.zip", "/opt/setup/media/p.zip"},
                      PayloadPathCase{"rooted", "/srv/media/payload.zip",
                                      "/srv/media/payload.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadPathMachineTest, DrivePathsMapOntoTheSimulatedMachine) {
  morvantel::testing::TempDir machine("morvantel-machine");
  WriteFile(machine / "machine.json", "{}");
  // Only the drive's folder exists, not media or the zip below it: resolving a path does not
  // require the file to be there.
  fs::create_directories(machine / "D");
  const auto environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "MORVANTEL_MACHINE_ROOT") return machine.path().string();
    return std::nullopt;
  };
  // The drive letter becomes a folder of that name below the machine root, so D:\media\payload.zip
  // ends up at D/media/payload.zip there. The executable folder plays no part, as the path names a
  // drive.
  EXPECT_EQ(ResolvePayloadPath("D:\\media\\payload.zip", "/opt/setup", environment),
            fs::absolute(machine.path()) / "D" / "media" / "payload.zip");
}

// Turns whatever the callable throws into an exception_ptr, which keeps the exception alive after
// the handler ends. It catches everything, since one case throws a plain int, and returns null if
// nothing was thrown.
std::exception_ptr Captured(const std::function<void()>& throw_it) {
  try {
    throw_it();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::exception_ptr Transport() {
  return Captured([] {
    try {
      throw net::SocketError(ECONNREFUSED);
    } catch (...) {
      // Must be thrown from inside the handler: throw_with_nested stores the exception being
      // handled, here the SocketError, as the cause of the new one.
      std::throw_with_nested(net::HttpTransportError("connection refused"));
    }
  });
}

// Wraps a failure in the exception an aborted installation ends with, so the tests can check that
// the cause below it is examined. The inner pointer may be null, which stands for an abort without
// a cause.
std::exception_ptr Aborted(std::exception_ptr inner) {
  return Captured([&] { throw errors::InstallationAbortedException(6, "failed", inner); });
}

TEST(NetworkErrorTest, FailuresOfReachingOrUsingThePeerCount) {
  EXPECT_FALSE(IsNetworkError(nullptr));
  EXPECT_TRUE(IsNetworkError(Transport()));
  EXPECT_TRUE(IsNetworkError(Aborted(Transport())));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::SocketError(ECONNRESET); }))));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::HttpTimeoutError("slow"); }))));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::HttpTooSlowError("floor"); }))));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::HttpCancelledError("stop"); }))));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::HttpPinMismatchError("pin"); }))));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::HttpStatusError(404, "404"); }))));
  EXPECT_TRUE(IsNetworkError(Aborted(Captured([] { throw net::HttpStatusError(503, "503"); }))));
  // The abort itself does not count: without a network failure as its cause it is no network
  // error. Only the wrapped cause made the cases above true.
  EXPECT_FALSE(IsNetworkError(Aborted(nullptr)));
  EXPECT_FALSE(IsNetworkError(Captured([] { throw std::runtime_error("disk full"); })));
  // A thrown int has no std::exception base to inspect; the answer must be a plain false, not an
  // exception escaping from the check.
  EXPECT_FALSE(IsNetworkError(Captured([] { throw 42; })));
}

// Without a built-in pin the framework client is the run's own plain client, so that a
// test's factory reaches it, asked for a minute per request.
TEST(FrameworkClientTest, TheBuiltInPinIsEmptySoTheClientIsTheRunsPlainOneWithAMinutePerRequest) {
  EXPECT_TRUE(FrameworkCertificatePin().empty());
  std::vector<std::chrono::milliseconds> asked;
  net::HttpClient* made = nullptr;
  const net::HttpClientFactory clients =
      [&](std::chrono::milliseconds time_limit) -> std::unique_ptr<net::HttpClient> {
    asked.push_back(time_limit);
    auto client = std::make_unique<net::CurlHttpClient>(net::HttpClientOptions{});
    // Ownership leaves with the return, so only the address is kept. Comparing it with the client
    // handed back proves that the factory's own object is used and not a wrapper around it.
    made = client.get();
    return client;
  };
  const std::shared_ptr<net::HttpClient> client = BuildFrameworkHttpClient(clients);
  EXPECT_EQ(client.get(), made);
  // The vector holds one element, 60 seconds converted to 60000 milliseconds, so this also proves
  // that the factory was asked exactly once.
  EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>{std::chrono::seconds{60}});
}

TEST(FrameworkClientTest, AnEmptyClientFactoryIsRefused) {
  try {
    // The null pointer becomes an empty factory, which must be refused by the name of its
    // parameter before anything tries to call it.
    BuildFrameworkHttpClient(nullptr);
    FAIL() << "a framework client was made without a factory";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "clients");
  }
}

}  // namespace
}  // namespace morvantel::core::orchestration
