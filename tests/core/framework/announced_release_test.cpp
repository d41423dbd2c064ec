/*
 * Checks the rules that decide whether a release offered by the store may be installed.
 * RequireAnnouncedVersion holds the announced text against the signed manifest, and
 * RefuseOlderRelease holds the release against the installed one, which InstalledReleaseTag finds.
 * The first tests call these functions directly and look at the thrown message; the fixture tests
 * run the whole FrameworkInstaller against a fake store and then inspect the log, the download
 * folder and the install root. There, Serve has to come before Run, and the log is shared by all
 * runs of a test, so it is cleared between them.
 */
#include "core/framework/announced_release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/instance_layout/setup_run_files.h"
#include "core/framework/framework_installer.h"
#include "core/net/pinned_http_client_factory.h"
#include "tests/core/framework/framework_install_test_support.h"
#include "tests/support/fake_release_store.h"
#include "tests/support/instance_names.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::framework {
namespace {

namespace fs = std::filesystem;
using install_test::NamesStartingWith;
using install_test::TreeSnapshot;
using morvantel::testing::FakeReleaseStore;
using morvantel::testing::ReadText;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using tools::sample_payload::SamplePayloadBuilder;
using tools::sample_payload::StoreRelease;

// Reports text that does not parse as a test failure but still returns a tag, since the fatal
// ASSERT macros cannot be used in a function that returns a value.
FrameworkVersionTag Tag(std::string_view text) {
  FrameworkVersionTag tag = FrameworkVersionTag::Unknown();
  EXPECT_TRUE(FrameworkVersionSource::TryParse(text, FrameworkVersionTag::kOriginMarker, tag));
  return tag;
}

struct AnnouncedCase {
  const char* announced;
  const char* declared;
  bool same;
};

class AnnouncedVersionRuleTest : public ::testing::TestWithParam<AnnouncedCase> {};

// The signed manifest names the release by the store's own text; letter case aside, any
// other text is another release, however close its numbers are.
TEST_P(AnnouncedVersionRuleTest, OnlyTheAnnouncedTextPasses) {
  const AnnouncedCase& c = GetParam();
  const std::string failure =
      ThrownMessage([&] { RequireAnnouncedVersion("Web", c.announced, c.declared); });
  if (c.same) {
    // "(no error)" is what ThrownMessage gives when nothing was thrown. The other branch compares
    // the whole message, so an exception thrown for some other reason cannot pass as the expected
    // refusal.
    EXPECT_EQ(failure, "(no error)");
  } else {
    EXPECT_EQ(failure, "SETUP-E006: Framework package Web: the release store announced version " +
                           std::string(c.announced) +
                           ", but the package's signed manifest declares version " +
                           std::string(c.declared) +
                           ". A package of another release than the one announced is refused: "
                           "nothing of it was unpacked, and the downloaded file was removed.");
  }
}

// "v1.4.2" and "v1.04.2" hold the same numbers and still differ, which shows that text is compared
// and not parsed versions. A newer declared version is refused just like an older one, and so is
// an empty one.
INSTANTIATE_TEST_SUITE_P(Versions, AnnouncedVersionRuleTest,
                         ::testing::Values(AnnouncedCase{"v1.09.9", "v1.09.9", true},
                                           AnnouncedCase{"v1.09.9", "V1.09.9", true},
                                           AnnouncedCase{"v1.09.9", "v1.04.2", false},
                                           AnnouncedCase{"v1.04.2", "v1.05.0", false},
                                           AnnouncedCase{"v1.4.2", "v1.04.2", false},
                                           AnnouncedCase{"v1.04.2", "", false}));

TEST(AnnouncedVersionRuleTest, AStoresTextIsShownEscapedAndCut) {
  // Both texts come from outside and end up in a message, so they are made fit to print: 300 nines
  // are cut to 64 followed by "...", and the escape byte is written out as the four characters
  // \x1B. Printed raw, that sequence would clear a terminal.
  const std::string failure =
      ThrownMessage([] { RequireAnnouncedVersion("Web", std::string(300, '9'), "v1\x1b[2J"); });
  EXPECT_NE(failure.find("announced version " + std::string(64, '9') + "..., but"),
            std::string::npos)
      << failure;
  EXPECT_NE(failure.find("declares version v1\\x1B[2J."), std::string::npos) << failure;
}

// An empty `requested` stands for a run in which no version was asked for.
struct RollbackCase {
  const char* installed;
  const char* release;
  const char* requested;
  bool installs;
};

class RollbackRuleTest : public ::testing::TestWithParam<RollbackCase> {};

// Only an older release is judged, and only a request that names it lets it in.
TEST_P(RollbackRuleTest, AnOlderReleaseNeedsToBeAskedForByName) {
  const RollbackCase& c = GetParam();
  morvantel::testing::CapturingSink log;
  const std::string failure =
      ThrownMessage([&] { RefuseOlderRelease(Tag(c.installed), c.release, c.requested, &log); });
  // One comparison serves both outcomes: the call must pass exactly when `installs` is true. The
  // wording of the refusal has its own test below.
  EXPECT_EQ(failure == "(no error)", c.installs) << failure;
}

// An equal release passes, so a reinstall is not a rollback, and with a newer release the request
// plays no part. Unlike the announced text, the request is matched by its numbers: " 1.4.2 " lets
// v1.04.2 in over v1.09.9, while "v1.04.3" does not.
INSTANTIATE_TEST_SUITE_P(
    Versions, RollbackRuleTest,
    ::testing::Values(RollbackCase{"v1.09.9", "v1.09.9", "", true},
                      RollbackCase{"v1.09.9", "v1.10.0", "", true},
                      RollbackCase{"v1.09.9", "v2.00.0", "1.0.0", true},
                      RollbackCase{"v1.09.9", "v1.04.2", "", false},
                      RollbackCase{"v1.09.9", "v1.09.8", "", false},
                      RollbackCase{"v1.09.9", "v1.04.2", "v1.04.3", false},
                      RollbackCase{"v1.09.9", "v1.04.2", "1.0.0", false},
                      RollbackCase{"v1.09.9", "v1.04.2", "v1.04.2", true},
                      RollbackCase{"v1.09.9", "v1.04.2", "V1.04.2", true},
                      RollbackCase{"v1.09.9", "v1.04.2", " 1.4.2 ", true},
                      // A release whose numbers cannot be read is not judged here.
                      RollbackCase{"v1.09.9", "1.2.3-beta", "", true}));

TEST(RollbackRuleTest, TheRefusalNamesBothVersionsAndTheWayToAskByName) {
  morvantel::testing::CapturingSink log;
  // The request names v1.05.0, which is neither the offered nor the installed release; this is
  // what brings in the sentence about the version asked for.
  EXPECT_EQ(
      ThrownMessage([&] { RefuseOlderRelease(Tag("v1.09.9"), "v1.04.2", "v1.05.0", &log); }),
      "SETUP-E006: Framework release v1.04.2 is older than the installed v1.09.9: the "
      "release store's latest release would take this instance back to an earlier "
      "version, which is refused, since an old signed release can bring back what a "
      "later one fixed. Nothing of it was unpacked, and the installed release stays in place. "
      "The version asked for (--version v1.05.0) is not this release. To install v1.04.2 "
      "over v1.09.9 on purpose, run the same command with --version v1.04.2.");

  RefuseOlderRelease(Tag("v1.09.9"), "v1.04.2", "v1.04.2", &log);
  // The sink also took part in the refused call above, so finding exactly one line shows that a
  // refusal logs nothing and that a permitted step back is recorded.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Installing framework v1.04.2 over the newer "
                                                 "v1.09.9: asked for by name (--version "
                                                 "v1.04.2)."}));
}

// With no known installed version there is nothing to be older than, so even v0.01.0 passes
// without a request. No line is logged on this path, and the log may be null.
TEST(RollbackRuleTest, AnInstanceWithoutAKnownVersionTakesAnyRelease) {
  EXPECT_EQ(ThrownMessage(
                [] { RefuseOlderRelease(FrameworkVersionTag::Unknown(), "v0.01.0", "", nullptr); }),
            "(no error)");
}

// The marker names the installed release; without a readable one, "active-framework.txt"
// does.
TEST(InstalledReleaseTest, TheMarkerFirstThenTheActiveFile) {
  morvantel::testing::TempDir scratch{"morvantel-installed-release"};
  // The steps build on each other: neither source exists yet, then the file alone answers, then it
  // answers for an unreadable marker, and at last a readable marker wins although the file still
  // says v1.09.9.
  EXPECT_FALSE(InstalledReleaseTag(scratch.path(), std::nullopt).IsKnown());
  WriteFile(scratch / "active-framework.txt", "v1.09.9");
  EXPECT_EQ(InstalledReleaseTag(scratch.path(), std::nullopt).Text(), "v1.09.9");
  EXPECT_EQ(InstalledReleaseTag(scratch.path(), "not a version").Text(), "v1.09.9");
  EXPECT_EQ(InstalledReleaseTag(scratch.path(), "v2.00.1").Text(), "v2.00.1");
}

// The online install against a release store that announces one release and serves the
// packages of another, and one whose latest release is older than the installed one.
class AnnouncedReleaseInstallTest : public install_test::FrameworkInstallFixture {
 protected:
  // The sample release of `packaged`, announced by the store as `announced`.
  void Serve(const std::string& announced, const std::string& packaged) {
    // The packages are signed with the fixture's own key. The Release calls come after
    // ServeRelease and offer the same bytes under the announced version, so when the two arguments
    // differ, the name says one release and the manifest inside says the other.
    const StoreRelease release = SamplePayloadBuilder(SampleOptions(packaged), key_)
                                     .WriteStoreRelease(scratch_ / "store" / packaged);
    store_.ServeRelease(release);
    for (const auto& package : release.packages) {
      store_.Release(package.category, announced, ReadText(package.file));
    }
  }

  FrameworkInstallOptions Options() const {
    FrameworkInstallOptions options;
    options.StoreBaseUrl = store_.BaseUrl();
    options.FeedBaseUrl = store_.FeedBaseUrl();
    options.FeedApiKey = "feed-read-key";
    // The public half of the key that signs the samples. With it the signatures verify, so a
    // refusal in these tests comes from the version rules.
    options.StorePublicKeyBase64 = key_.SpkiBase64();
    options.InstallPath = Root().string();
    options.InstanceName = morvantel::testing::ParsedName(std::string(kInstance));
    return options;
  }

  std::string RunFailure(const FrameworkInstallOptions& options) {
    return ThrownMessage([&] { Run(options); });
  }
  // Each run gets a new installer, so what one run passes on to the next lies on disk, in the
  // store and in the log.
  FrameworkInstallResult Run(const FrameworkInstallOptions& options) {
    return FrameworkInstaller(client_, "store-token", Services()).RunAsync(options, &log_);
  }

  fs::path Downloads() const {
    return common::instance_layout::FrameworkDownloadFolder(Temp(), Root(), std::string(kInstance));
  }

  // Must stay the first of these members: the store and the client are both initialised from it,
  // and members are initialised in the order of their declaration.
  morvantel::testing::TestCa ca_;
  FakeReleaseStore store_{ca_.localhost()};
  std::shared_ptr<net::HttpClient> client_ =
      net::PinnedHttpClientFactory::CreatePinnedClient(ca_.localhost().spki_sha256);
};

// Both directions: an older package for a newer announcement, and a newer package for an
// older one. Every package is refused before any is unpacked, and none is kept under the
// announced version's name.
TEST_F(AnnouncedReleaseInstallTest, APackageOfAnotherReleaseIsRefusedAndRemoved) {
  struct Served {
    std::string announced;
    std::string packaged;
  };
  for (const Served& served : {Served{"v1.09.9", "v1.04.2"}, Served{"v1.04.2", "v1.05.0"}}) {
    SCOPED_TRACE(served.announced + " serving " + served.packaged);
    Serve(served.announced, served.packaged);
    // Without this the second round would still see the lines of the first and count eight
    // verified signatures where four are expected.
    log_.lines.clear();

    EXPECT_EQ(RunFailure(Options()),
              "SETUP-E006: Framework package Framework: the release store announced version " +
                  served.announced + ", but the package's signed manifest declares version " +
                  served.packaged +
                  ". A package of another release than the one announced is refused: nothing "
                  "of it was unpacked, and the downloaded file was removed.");
    EXPECT_TRUE(log_.StartingWith("Unpacking framework package: ").empty());
    // All four signatures are verified before the refusal, although the message names just the
    // Framework package. A valid signature is therefore not enough to get a package unpacked.
    EXPECT_EQ(log_.StartingWith("Signature verified (ECDSA P-256) before extract: ").size(), 4u);
    // Downloads are named after the announced version, so a leftover file would carry that name
    // and not the one from its manifest.
    EXPECT_TRUE(NamesStartingWith(Downloads(), served.announced + "-").empty());
    EXPECT_TRUE(TreeSnapshot(Root()).empty()) << "nothing of the release under the root";
  }
}

// A category that the store announces rightly stays downloaded; only the package of
// another release goes.
TEST_F(AnnouncedReleaseInstallTest, OnlyThePackageOfAnotherReleaseIsRemoved) {
  Serve("v1.04.2", "v1.04.2");
  const StoreRelease other = SamplePayloadBuilder(SampleOptions("v1.03.0"), key_)
                                 .WriteStoreRelease(scratch_ / "store" / "other");
  // Replaces the Web package after Serve has offered a matching set. This relies on Web being the
  // last package in the release's list; if that order changed, another category's bytes would be
  // served as Web.
  store_.Release("Web", "v1.04.2", ReadText(other.packages.back().file));

  EXPECT_NE(RunFailure(Options()).find("Framework package Web: the release store announced "
                                       "version v1.04.2, but the package's signed manifest "
                                       "declares version v1.03.0."),
            std::string::npos);
  std::vector<std::string> kept = NamesStartingWith(Downloads(), "v1.04.2-");
  // Sorted so that the comparison does not depend on the order in which the folder lists its
  // files.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept,
            (std::vector<std::string>{"v1.04.2-ApplicationService.mvpck", "v1.04.2-Framework.mvpck",
                                      "v1.04.2-WorkflowService.mvpck"}));
}

// An older latest release leaves the installed one as it was, unless it is asked for by
// name: then it is installed over it.
TEST_F(AnnouncedReleaseInstallTest, AnOlderReleaseIsRefusedUnlessAskedForByName) {
  Serve("v1.09.9", "v1.09.9");
  Run(Options());
  // Taken after a complete install, to show later that the refused run changed nothing under the
  // root.
  const auto installed = TreeSnapshot(Root());
  Serve("v1.04.2", "v1.04.2");
  // The first install logged its own unpacking lines, which would break the check for none below.
  log_.lines.clear();

  FrameworkInstallOptions reinstall = Options();
  // Permission to overwrite does not include permission to go back: the run is still refused with
  // this set.
  reinstall.OverwriteExisting = true;
  EXPECT_NE(RunFailure(reinstall).find("SETUP-E006: Framework release v1.04.2 is older than the "
                                       "installed v1.09.9"),
            std::string::npos);
  EXPECT_TRUE(log_.StartingWith("Unpacking framework package: ").empty());
  EXPECT_EQ(TreeSnapshot(Root()), installed);

  // The one change to the options between the refused run and the accepted one.
  reinstall.RequestedVersion = "v1.04.2";
  const FrameworkInstallResult result = Run(reinstall);
  EXPECT_EQ(result.Version, "v1.04.2");
  EXPECT_TRUE(
      log_.Has("Installing framework v1.04.2 over the newer v1.09.9: asked for by name "
               "(--version v1.04.2)."));
  EXPECT_TRUE(log_.Has("Framework updated: v1.09.9 \u2192 v1.04.2"));
  // This is one of the two places InstalledReleaseTag reads, so it has to follow the installed
  // release downwards as well.
  EXPECT_EQ(ReadText(VersionDir() / "active-framework.txt"), "v1.04.2");
}

}  // namespace
}  // namespace morvantel::core::framework
