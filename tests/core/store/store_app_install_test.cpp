// Whole base-app installs in process against the fake application store: the catalogue,
// the grants, the downloads, the proofs, the promotion and the registrations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/trust/sha256.h"
#include "core/net/http_errors.h"
#include "tests/core/store/store_app_fixture.h"
#include "tests/support/fake_peer.h"
#include "tests/support/scripted_answers.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_files.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// GoogleTest builds a new fixture for each test, so every case starts with its own scratch folder,
// store, signing key and empty site settings.
class StoreAppInstallTest : public StoreAppFixture {};

TEST_F(StoreAppInstallTest, ThreeApplicationsAreInstalledVerifiedAndRegistered) {
  // Without a package argument, Offered builds one signed with key_, the same key that Install
  // pins by default, so all three pass the signature check.
  store_.OfferBaseApps(
      {Offered("Ledger", "1.4.0"), Offered("MVPortal", "2.1.0"), Offered("Reports", "0.9.1")});

  const StoreAppInstallResult result = Install();

  EXPECT_EQ(
      result,
      (StoreAppInstallResult{
          true, std::nullopt, {{"Ledger", "1.4.0"}, {"MVPortal", "2.1.0"}, {"Reports", "0.9.1"}}}));
  for (const auto& [folder, version] : std::vector<std::pair<std::string, std::string>>{
           {"Ledger", "1.4.0"}, {"MVPortal", "2.1.0"}, {"Reports", "0.9.1"}}) {
    // The list is exact: the package's two files plus the receipt. The signature entry that the
    // receipt names is therefore not among the installed files.
    EXPECT_THAT(
        ListFiles(VersionDir(folder, version)),
        ElementsAre(".morvantel/verified-install.json", "app.xml", "bin/" + folder + ".dll"))
        << folder;
    const common::json::Value receipt = common::json::Parse(
        ReadText(VersionDir(folder, version) / ".morvantel/verified-install.json"));
    // The receipt's hash is compared with the package still lying in downloads, which ties the
    // installed folder to the very archive it came from.
    EXPECT_EQ(receipt.FindLastExact("archiveSha256")->as_string(),
              common::trust::Sha256HexOfFile(PackageFile(folder)));
    EXPECT_EQ(receipt.FindLastExact("signatureEntry")->as_string(), "manifest.sig.store");
    // Nothing beside the version: no staging, rollback or set-aside folder.
    EXPECT_THAT(Names(instance_ / "Applications" / folder), ElementsAre(version));
  }
  EXPECT_THAT(Solutions(), ElementsAre("Ledger 1.4.0", "MVPortal 2.1.0", "Reports 0.9.1"));
  const common::json::Value document =
      common::json::Parse(ReadText(instance_ / "Version/instance.json"));
  // Index 1 is MVPortal because the solutions stand in the order of the catalogue, as the check
  // above has just shown.
  EXPECT_EQ(
      document.FindLastExact("Solutions")->items()[1].FindLastExact("SolutionId")->as_string(),
      SolutionIdOf("MVPortal"));
  const std::string settings = ReadText(instance_ / "Sites/localhost/settings.xml");
  for (const char* name : {"Ledger", "MVPortal", "Reports"}) {
    // The leading ">" makes the match cover the element's whole text, so a longer name that merely
    // ends in "Ledger" does not count.
    EXPECT_THAT(settings, HasSubstr(std::string(">") + name + "</Name>"));
  }
  EXPECT_THAT(Names(instance_ / "downloads"),
              ElementsAre("Ledger.mvpck", "MVPortal.mvpck", "Reports.mvpck"));
}

// An application bigger than the instance's disk has room for: its failure names the
// full disk, and nothing of it is registered.
TEST_F(StoreAppInstallTest, AnApplicationThatFillsTheDiskNamesItAndIsNotRegistered) {
  morvantel::testing::SmallDisk disk(scratch_ / "D", 512 * 1024);
  MORVANTEL_SKIP_WITHOUT_SMALL_DISK(disk);
  // Only the instance moves to the small disk; packages are still built under scratch_. The
  // fixture's constructor wrote the site settings to the old place, so they are written again
  // here. VersionDir and PackageFile read instance_ at each call and follow the move.
  instance_ = disk.path() / "Apps/Instance/Default";
  morvantel::testing::WriteFile(instance_ / "Sites/localhost/settings.xml", kEmptySiteSettings);
  Package big("Ledger", "1.4.0");
  // The library is 1,048,576 bytes against a disk of 524,288, so it cannot fit once unpacked,
  // however small its archive may be.
  big.AppXml(SolutionIdOf("Ledger")).File("bin/Ledger.dll", std::string(1024 * 1024, 'L'));
  big.SignWith(key_);
  store_.OfferBaseApps({Offered("Ledger", "1.4.0", big)});

  const StoreAppInstallResult result = Install();

  EXPECT_FALSE(result.Success);
  // The message has the "installation failed" form, which names no step, unlike the "failed at
  // step" form of other refusals. Only its start and one later fragment are compared, since the
  // text between them is not fixed here.
  EXPECT_THAT(result.Error.value_or(""),
              ::testing::StartsWith("App 'Ledger' installation failed: The disk holding " +
                                    instance_.string() + " is full (filesystem error: "));
  EXPECT_THAT(result.Error.value_or(""), HasSubstr("No space left on device ["));
  EXPECT_THAT(Solutions(), IsEmpty());
  EXPECT_FALSE(fs::exists(VersionDir("Ledger", "1.4.0")));
}

TEST_F(StoreAppInstallTest, EachApplicationReportsItsStepsInOrder) {
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  ASSERT_TRUE(Install().Success);
  const std::string package = PackageFile("Ledger").string();
  // The comparison covers every line and its position, so adding, dropping or moving a progress
  // line breaks this test. The hash, signature and per-file checks are all reported before
  // extraction, and the closing "Extracted as" line comes only after instance.json has been
  // updated.
  EXPECT_THAT(
      sink_.lines,
      ElementsAre("Querying Store base apps at " + store_.BaseUrl() + "/api/instance/baseapps ...",
                  "[Ledger] Requesting install grant from Store ...",
                  "[Ledger] Downloading package to " + package + " ...",
                  "[Ledger] Package SHA-256 verified.",
                  "[Ledger] Verifying Store package signature ...", "[Ledger] Store signature OK.",
                  "[Ledger] Verifying per-file checksums ...",
                  "[Ledger] Extracting package into an isolated staging directory ...",
                  "[Ledger] Updating Version/instance.json ...",
                  "[Ledger] Extracted as Applications/Ledger/1.4.0."));
}

TEST_F(StoreAppInstallTest, TheGrantCarriesTheInstanceTokenAndTheCatalogueNone) {
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  ASSERT_TRUE(Install().Success);
  const auto catalogue = store_.CatalogueRequests();
  ASSERT_EQ(catalogue.size(), 1u);
  // The catalogue is read without credentials; the token first appears on the grant request and
  // then again on the download.
  EXPECT_FALSE(catalogue[0].HasHeader("Authorization"));
  const auto grants = store_.GrantRequests();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].Header("Authorization"), "Bearer " + std::string(kInstanceToken));
  // The body is compared as raw text, so the order of its members and the lack of spaces matter
  // too. The AppId is the catalogue's key, which Offered makes by lowering the folder name:
  // "Ledger" becomes "morvantel.ledger".
  EXPECT_EQ(grants[0].body, R"({"InstanceId":")" + std::string(kInstanceId) +
                                R"(","AppId":"morvantel.ledger","Version":"1.4.0"})");
  const auto downloads = store_.PackageDownloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].Header("Authorization"), "Bearer " + std::string(kInstanceToken));
}

TEST_F(StoreAppInstallTest, TheSecondOfThreeFailingKeepsTheFirstAndLeavesTheThirdUnasked) {
  const auto other_key = morvantel::testing::TestKey::Generate("P-256");
  Package forged = SignedPackage("MVPortal", "2.1.0");
  // Signed again with a key that is not the pinned one. The package is otherwise well formed, so
  // the signature check alone is what stops it.
  forged.SignWith(other_key);
  store_.OfferBaseApps({Offered("Ledger", "1.4.0"), Offered("MVPortal", "2.1.0", forged),
                        Offered("Reports", "0.9.1")});

  const StoreAppInstallResult result = Install();

  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Error,
            "App 'MVPortal' failed at step 'verify-signature': Store package signature "
            "verification failed: The verified-install Store signature is invalid.");
  // A failed run still reports what it finished before the failure, so a caller must not read
  // Success == false as nothing having been installed.
  EXPECT_EQ(result.Installed, (std::vector<InstalledAppInfo>{{"Ledger", "1.4.0"}}));
  EXPECT_THAT(Solutions(), ElementsAre("Ledger 1.4.0"));
  EXPECT_TRUE(fs::exists(VersionDir("Ledger", "1.4.0") / "app.xml"));
  // Not even the application's folder exists, because the signature is checked before anything is
  // unpacked.
  EXPECT_FALSE(fs::exists(instance_ / "Applications" / "MVPortal"));
  // One grant for Ledger and one for MVPortal; the run stopped before asking for Reports.
  EXPECT_EQ(store_.GrantRequests().size(), 2u);
  // A package that failed its proof is not kept; the good one is.
  EXPECT_THAT(Names(instance_ / "downloads"), ElementsAre("Ledger.mvpck"));
}

// The catalogue offers one version and the grant is asked for it; a correctly signed
// package of another version, older or newer, is refused before anything of it is
// unpacked, and its file is not kept. Letter case aside, the folder is the offered text.
TEST_F(StoreAppInstallTest, ASignedPackageOfAnotherVersionThanOfferedIsRefused) {
  struct Served {
    std::string offered;
    std::string packaged;
    bool installs;
  };
  // All rows share one fixture, so the row that installs must stay last: it leaves Alpha in place,
  // and the checks for empty folders in a refused row after it would fail.
  for (const Served& served : {Served{"1.0.0", "2.0.0", false}, Served{"2.0.0", "1.0.0", false},
                               Served{"1.0.0-RC", "1.0.0-rc", true}}) {
    SCOPED_TRACE(served.offered + " serving " + served.packaged);
    StoreAppFixture::BaseApp alpha =
        Offered("Alpha", served.offered, SignedPackage("Alpha", served.packaged));
    store_.OfferBaseApps({alpha});

    const StoreAppInstallResult result = Install();

    // The store object outlives each round, so the last grant is the one that belongs to this row.
    // It must ask for the offered text, not the version inside the package.
    EXPECT_THAT(store_.GrantRequests().back().body,
                HasSubstr("\"Version\":\"" + served.offered + "\""));
    if (served.installs) {
      EXPECT_TRUE(result.Success) << result.Error.value_or("");
      continue;
    }
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Error,
              "App 'Alpha' failed at step 'verify-version': The Store offered "
              "version " +
                  served.offered +
                  " of 'Alpha', but its signed package holds "
                  "version " +
                  served.packaged +
                  ". A package of another version than the one offered is "
                  "refused: nothing of it was unpacked, and the downloaded file "
                  "was removed.");
    EXPECT_TRUE(result.Installed.empty());
    // Names gives an empty list for a missing folder as well, so this holds whether Alpha was
    // never created or is merely empty.
    EXPECT_THAT(Names(instance_ / "Applications" / "Alpha"), IsEmpty());
    EXPECT_THAT(Names(instance_ / "downloads"), IsEmpty());
    EXPECT_THAT(Solutions(), IsEmpty());
  }
}

// A catalogue entry that names no version leaves the choice to the store: the package's
// own version is installed.
TEST_F(StoreAppInstallTest, AnEntryWithoutAVersionInstallsThePackagesOwn) {
  // The text "ignored" only fills the entry's version, which the next line clears. The package
  // passed in holds 3.1.0, and that is the version the result must report.
  StoreAppFixture::BaseApp alpha = Offered("Alpha", "ignored", SignedPackage("Alpha", "3.1.0"));
  alpha.latest_version = std::nullopt;
  store_.OfferBaseApps({alpha});

  const StoreAppInstallResult result = Install();

  ASSERT_TRUE(result.Success) << result.Error.value_or("");
  EXPECT_EQ(result.Installed, (std::vector<InstalledAppInfo>{{"Alpha", "3.1.0"}}));
}

TEST_F(StoreAppInstallTest, TheSamePackageInstalledTwiceKeepsThePreviousCopyAsRollback) {
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  ASSERT_TRUE(Install().Success);
  // This file is not part of the package, so it marks the first copy: afterwards it must be found
  // in the rollback folder and be absent from the fresh one.
  morvantel::testing::WriteFile(VersionDir("Ledger", "1.4.0") / "logs/first-run.txt", "kept aside");

  const StoreAppInstallResult again = Install();

  ASSERT_TRUE(again.Success) << again.Error.value_or("");
  const std::vector<std::string> names = Names(instance_ / "Applications/Ledger");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "1.4.0");
  // Names sorts, and "1.4.0" comes before the longer name that begins with it, so index 1 is the
  // rollback copy. Its suffix is 32 lowercase hex digits.
  EXPECT_THAT(names[1], MatchesRegex("1\\.4\\.0\\.rollback\\.[0-9a-f]{32}"));
  EXPECT_TRUE(fs::exists(instance_ / "Applications/Ledger" / names[1] / "logs/first-run.txt"));
  EXPECT_FALSE(fs::exists(VersionDir("Ledger", "1.4.0") / "logs"));
  const common::json::Value document =
      common::json::Parse(ReadText(instance_ / "Version/instance.json"));
  const common::json::Value& entry = document.FindLastExact("Solutions")->items().at(0);
  // The key is looked up with this exact spelling, so it must match what the installer writes. The
  // previous version equals the current one because the same version was installed over itself.
  EXPECT_EQ(entry.FindLastExact("PreviosVersion")->as_string(), "1.4.0");
}

TEST_F(StoreAppInstallTest, ADifferentPackageForAnInstalledVersionIsRefusedByItsReceipt) {
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  ASSERT_TRUE(Install().Success);
  // Kept from the first install so that the text can be compared after the refusal; a receipt that
  // was rewritten would show as a difference.
  const std::string receipt =
      ReadText(VersionDir("Ledger", "1.4.0") / ".morvantel/verified-install.json");
  Package rebuilt = SignedPackage("Ledger", "1.4.0");
  // One more file under the same version number changes the archive, so its receipt can no longer
  // equal the one on disk.
  rebuilt.File("bin/extra.dll", "another build of the same version");
  store_.OfferBaseApps({Offered("Ledger", "1.4.0", rebuilt)});

  const StoreAppInstallResult result = Install();

  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Error,
            "App 'Ledger' installation failed: A different verified-install receipt already "
            "exists for this version.");
  EXPECT_EQ(ReadText(VersionDir("Ledger", "1.4.0") / ".morvantel/verified-install.json"), receipt);
  EXPECT_FALSE(fs::exists(VersionDir("Ledger", "1.4.0") / "bin/extra.dll"));
  // The refusal leaves no rollback or staging folder either, which sets it apart from a reinstall
  // of the identical package, where a rollback copy stays.
  EXPECT_THAT(Names(instance_ / "Applications/Ledger"), ElementsAre("1.4.0"));
}

TEST_F(StoreAppInstallTest, ARegistrationThatFailsInsideTheSwapPutsThePreviousVersionBack) {
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  ASSERT_TRUE(Install().Success);
  morvantel::testing::WriteFile(VersionDir("Ledger", "1.4.0") / "logs/first-run.txt", "still here");
  // "[]" is valid JSON but not an object, so the registration refuses it. It is written after the
  // first install has succeeded, so that only the second run meets it, with a previous version
  // already in place.
  morvantel::testing::WriteFile(instance_ / "Version/instance.json", "[]");

  const StoreAppInstallResult result = Install();

  EXPECT_EQ(result.Error, "App 'Ledger' failed at step 'instance-json': " +
                              (instance_ / "Version/instance.json").string() +
                              " did not parse as a JSON object.");
  // The package does not contain this file, so finding it proves that the earlier folder itself
  // came back, not a new copy with the same version number.
  EXPECT_TRUE(fs::exists(VersionDir("Ledger", "1.4.0") / "logs/first-run.txt"));
  // The promoted copy is gone, not left beside the version.
  EXPECT_THAT(Names(instance_ / "Applications/Ledger"), ElementsAre("1.4.0"));
  // The first install had left its package at this path, so a failed reinstall ends with no
  // package file for the application at all.
  EXPECT_FALSE(fs::exists(PackageFile("Ledger")));
}

TEST_F(StoreAppInstallTest, TheInstanceTokenGoesOnlyToTheStoresOwnOrigin) {
  // A second server with an address of its own stands for a download host outside the store's
  // origin.
  morvantel::testing::FakePeer cdn;
  BaseApp elsewhere = Offered("Ledger", "1.4.0");
  cdn.On("GET", "/cdn/ledger.mvpck", morvantel::testing::PeerAnswer{.body = elsewhere.package});
  elsewhere.download_url = cdn.Url("/cdn/ledger.mvpck");
  BaseApp relative = Offered("Reports", "0.9.1");
  // A relative address is resolved against the store's base URL, which gives the path
  // "/packages/morvantel.reports.mvpck" checked below and keeps the download on the store's
  // origin.
  relative.download_url = "packages/morvantel.reports.mvpck";
  store_.OfferBaseApps({elsewhere, relative});

  const StoreAppInstallResult result = Install();

  ASSERT_TRUE(result.Success) << result.Error.value_or("");
  ASSERT_EQ(cdn.RequestCount(), 1u);
  EXPECT_FALSE(cdn.Requests()[0].HasHeader("Authorization"));
  const auto downloads = store_.PackageDownloads();
  // The store served only the relative download; the other package was fetched once from the
  // second server and not asked for here as well.
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].path, "/packages/morvantel.reports.mvpck");
  EXPECT_EQ(downloads[0].Header("Authorization"), "Bearer " + std::string(kInstanceToken));
  EXPECT_TRUE(sink_.Has("[Ledger] Package is served by " + cdn.Url("") +
                        ", not the Store; the instance token is not sent there."));
}

TEST_F(StoreAppInstallTest, LabelsThatSanitizeAlikeNeverShareAPackageFile) {
  BaseApp colon = Offered("Ledger", "1.4.0");
  // Only the label changes; key and package stay those of Ledger. The two labels differ in one
  // character, ":" against "_", so replacing the colon with an underscore would make them the same
  // file name.
  colon.name = "Led:ger";
  BaseApp underscore = Offered("Reports", "0.9.1");
  underscore.name = "Led_ger";
  store_.OfferBaseApps({colon, underscore});

  const StoreAppInstallResult result = Install();

  ASSERT_TRUE(result.Success) << result.Error.value_or("");
  EXPECT_NE(PackageFile("Led:ger"), PackageFile("Led_ger"));
  // Different paths are not enough: each file must also hold its own package's bytes, which would
  // fail for the first label if the second download had overwritten it.
  EXPECT_EQ(common::trust::Sha256HexOfFile(PackageFile("Led:ger")),
            tools::package_builders::Sha256Hex(colon.package));
  EXPECT_EQ(common::trust::Sha256HexOfFile(PackageFile("Led_ger")),
            tools::package_builders::Sha256Hex(underscore.package));
}

// The store's label names the application in every line and error, shown as an operator's
// text is. (The default site's settings cannot carry such a name, so that step refuses it.)
TEST_F(StoreAppInstallTest, ALabelWithControlCharactersIsShownEscapedInEveryLine) {
  BaseApp app = Offered("Ledger", "1.4.0");
  // The label carries an escape sequence that clears a terminal, then a line break and a made-up
  // success message. Printed raw, it could wipe the screen and pass for a line of the installer's
  // own.
  app.name = "Led\x1b[2Jger\r\nInstallation successful";
  store_.OfferBaseApps({app});

  const StoreAppInstallResult result = Install();

  EXPECT_FALSE(result.Success);
  EXPECT_THAT(result.Error.value_or(""),
              ::testing::StartsWith("App 'Led\\x1B[2Jger\\x0D\\x0AInstallation successful' "
                                    "failed at step 'settings-xml': "));
  // The search covers the whole error, including the part after the step name that the prefix
  // check above leaves open.
  EXPECT_EQ(result.Error.value_or("").find_first_of("\x1b\r\n"), std::string::npos);
  for (const std::string& line : sink_.lines) {
    EXPECT_EQ(line.find_first_of("\x1b\r\n"), std::string::npos) << line;
  }
  EXPECT_THAT(sink_.lines,
              ::testing::Contains("[Led\\x1B[2Jger\\x0D\\x0AInstallation successful] Store "
                                  "signature OK."));
}

TEST_F(StoreAppInstallTest, ADownloadCutShortLeavesNoPartialFileForTheNextAttempt) {
  const BaseApp app = Offered("Ledger", "1.4.0");
  store_.OfferBaseApps({app});
  // The package's route now closes the connection after 64 bytes of the body, so the download ends
  // early although the catalogue and the grant are in order.
  store_.peer().On(
      "GET", morvantel::testing::FakeStore::PackagePath(app.app_key),
      morvantel::testing::PeerAnswer{.body = app.package, .drop_after_body_bytes = 64});

  const StoreAppInstallResult result = Install();

  EXPECT_FALSE(result.Success);
  EXPECT_THAT(result.Error.value_or(""),
              ::testing::StartsWith("App 'Ledger' installation failed: "));
  // The cut file is removed, so a later attempt cannot mistake it for a finished package.
  // Applications does not exist because extraction was never reached.
  EXPECT_THAT(Names(instance_ / "downloads"), IsEmpty());
  EXPECT_FALSE(fs::exists(instance_ / "Applications"));
}

TEST_F(StoreAppInstallTest, AMissingSiteSettingsFileOnlyWarns) {
  // The fixture's constructor created this file. Without it the site registration is skipped with
  // a warning, while the entry in instance.json is still written and the run succeeds.
  fs::remove(instance_ / "Sites/localhost/settings.xml");
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  ASSERT_TRUE(Install().Success);
  EXPECT_TRUE(
      sink_.Has("[Ledger] Warning: " + (instance_ / "Sites/localhost/settings.xml").string() +
                " not found \u2014 skipping ApplicationItem registration."));
  EXPECT_THAT(Solutions(), ElementsAre("Ledger 1.4.0"));
}

// One row of the catalogue cases. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct InstallCatalogueCase {
  std::string name;
  std::optional<morvantel::testing::PeerAnswer> catalogue;  // none: the offered apps
  std::string pinned_key;                                   // "<key>": the store's key
  bool success;
  std::string error;  // "<url>" stands for the catalogue URL
};

// StoreAppFixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class StoreAppCatalogueTest : public StoreAppFixture,
                              public ::testing::WithParamInterface<InstallCatalogueCase> {};

TEST_P(StoreAppCatalogueTest, DecidesTheRunBeforeAnyGrant) {
  const InstallCatalogueCase& c = GetParam();
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  // A row with its own answer replaces the catalogue of the app offered above; the other rows keep
  // that app.
  if (c.catalogue) store_.peer().On("GET", "/api/instance/baseapps", *c.catalogue);

  // The rows exist before any fixture does, while the key is generated and the store's address is
  // known only per test, so both are written as placeholders and filled in here.
  const StoreAppInstallResult result =
      Install(c.pinned_key == "<key>" ? key_.SpkiBase64() : c.pinned_key);

  std::string error = c.error;
  if (const std::size_t at = error.find("<url>"); at != std::string::npos) {
    // The 5 is the length of "<url>". Only the first occurrence is replaced, so a row may use the
    // placeholder once.
    error.replace(at, 5, store_.BaseUrl() + "/api/instance/baseapps");
  }
  EXPECT_EQ(result.Success, c.success);
  EXPECT_EQ(result.Error.value_or(""), error);
  EXPECT_THAT(result.Installed, IsEmpty());
  // This holds for the successful row too: an empty catalogue asks for no grant.
  EXPECT_THAT(store_.GrantRequests(), IsEmpty());
}

// The first two rows together show that a blank key matters only once there is an app to install.
// The last shows that an HTTP 200 is not enough: an envelope with "success":false fails the
// lookup, and its message is passed on.
INSTANTIATE_TEST_SUITE_P(
    Catalogues, StoreAppCatalogueTest,
    ::testing::Values(
        InstallCatalogueCase{"no_apps_needs_no_key",
                             morvantel::testing::JsonAnswer(200, R"({"data":{"apps":[]}})"), "",
                             true, ""},
        InstallCatalogueCase{
            "apps_without_a_pinned_key", std::nullopt, "  ", false,
            "Externally pinned Store package public key is required; catalog-provided "
            "keys are not trusted."},
        InstallCatalogueCase{"refused", morvantel::testing::JsonAnswer(503, "{}"), "<key>", false,
                             "Base-app catalog lookup failed: HTTP 503 at <url>"},
        InstallCatalogueCase{
            "enveloped_failure",
            morvantel::testing::JsonAnswer(
                200, R"({"success":false,"data":null,"message":"maintenance"})"),
            "<key>", false,
            "Base-app catalog lookup failed: HTTP 200 at <url>: the Store reported "
            "failure: maintenance"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StoreAppInstallTest, NoBaseAppsIsASuccessThatSaysSo) {
  store_.OfferBaseApps({});
  // The empty string is a value, so Install passes it on as the pinned key and does not fall back
  // to the fixture's own; an omitted argument would.
  EXPECT_EQ(Install(""), (StoreAppInstallResult{true, std::nullopt, {}}));
  EXPECT_TRUE(
      sink_.Has("Store reported no base apps to install \u2014 skipping app installation."));
}

TEST_F(StoreAppInstallTest, ACancelledRunEndsWithTheCancellationAndNoResult) {
  store_.OfferBaseApps({Offered("Ledger", "1.4.0")});
  std::stop_source stop;
  // The stop is requested before the run begins, so the outcome does not depend on timing.
  stop.request_stop();
  // Cancellation leaves as an exception, whereas the failures tested above come back as a result
  // with Error set, so a caller has to handle both.
  EXPECT_THROW(Install(std::nullopt, stop.get_token()), net::HttpCancelledError);
  EXPECT_FALSE(fs::exists(instance_ / "Applications"));
}

}  // namespace
}  // namespace morvantel::core::store
