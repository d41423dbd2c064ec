// Every package, grant and catalogue entry a base-app install must refuse, and what each
// refusal leaves behind: nothing installed, nothing registered, no staging folder, no
// partial download, and no kept package once a proof failed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/core/store/store_app_fixture.h"
#include "tests/support/scripted_answers.h"
#include "tests/support/test_files.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::JsonAnswer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs whole base-app installs against the fixture's local store and checks how each one is turned
// down. A table row spoils the catalogue entry, the grant or the package of one application; the
// parameterized test builds and offers the result, installs it, then compares the error and the
// instance folder. A separate test patches the built package bytes to get two entries of one name.
// Package entry names start with this prefix, whose closing slash matters: adding "/etc/x.dll"
// gives "1.4.0//etc/x.dll", the rooted path one row expects to be refused.
constexpr const char* kPrefix = "Applications/Ledger/1.4.0/";

// Rows fill these fields by position, so their order is part of the table. The spoil lambdas take
// auto& and are stored under the concrete types named here; a lambda taking its argument by plain
// auto would change a copy, and the test would then install an unspoiled application.
struct PackageRefusalCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  // Spoils the offered application; the fixture and the store's key are at hand.
  std::function<void(StoreAppFixture::BaseApp&, StoreAppFixture::Package&,
                     const morvantel::testing::TestKey&)>
      spoil;
  // Compared exactly, between quotes, so it also pins how far the install got: "extract" means the
  // signature and checksum steps had let the package through.
  std::string step;
  // Looked for anywhere in the error, so a row can stop before text that it does not want to fix,
  // as "HTTP 403 at " does.
  std::string message_part;
  // Whether the download happened, so that a package file could have been left.
  bool downloaded = true;
};

// Adds the parameter to the plain fixture. GoogleTest builds a new object for each row, so
// folders, store and key are not shared between refusals.
class StorePackageRefusalTest : public StoreAppFixture,
                                public ::testing::WithParamInterface<PackageRefusalCase> {};

// The order of the first steps is fixed: spoil, build, offer, install. A spoil may replace or
// re-sign the package, so the bytes can only be built after it, and the store must be given the
// entry once it is complete.
TEST_P(StorePackageRefusalTest, IsRefusedAndLeavesNothingBehind) {
  const PackageRefusalCase& c = GetParam();
  // Starts out acceptable, signed with the key that Install() pins by default, so that the row's
  // one change is what gets refused.
  Package package = SignedPackage("Ledger", "1.4.0");
  // Offered() builds a package of its own here. Those bytes are replaced below; the name "Ledger",
  // the key "morvantel.ledger" and the version are what this call contributes.
  BaseApp app = Offered("Ledger", "1.4.0");
  // The key is passed along because rows that replace the manifest or the whole package must sign
  // again to get past the signature step.
  c.spoil(app, package, key_);
  // Overwrites whatever the spoil left in app.package, so a row has to change the package object
  // and not the built bytes.
  app.package = package.Build(scratch_.path());
  store_.OfferBaseApps({app});

  const StoreAppInstallResult result = Install();

  EXPECT_FALSE(result.Success);
  // A missing error becomes empty text and fails the match instead of throwing. 'Ledger' is the
  // catalogue name, which no row changes, so the prefix holds even where the package's own folder
  // is ".." or empty.
  EXPECT_THAT(result.Error.value_or(""),
              StartsWith("App 'Ledger' failed at step '" + c.step + "': "));
  EXPECT_THAT(result.Error.value_or(""), HasSubstr(c.message_part));
  EXPECT_THAT(result.Installed, IsEmpty());
  EXPECT_THAT(morvantel::testing::ListFiles(instance_ / "Applications"), IsEmpty());
  // Names() lists direct children including folders, so an empty version or staging folder left
  // behind shows up here. It also returns nothing when the application folder was never created.
  EXPECT_THAT(Names(instance_ / "Applications/Ledger"), IsEmpty());
  EXPECT_FALSE(fs::exists(instance_ / "Version/instance.json"));
  // The fixture wrote this file with an empty application list, so it must exist and any "<Name"
  // in it would come from the install. The open end matches the element with or without
  // attributes.
  EXPECT_THAT(morvantel::testing::ReadText(instance_ / "Sites/localhost/settings.xml"),
              ::testing::Not(HasSubstr("<Name")));
  // An absent downloads folder passes as well, which is what rows refused before the download may
  // leave.
  EXPECT_THAT(Names(instance_ / "downloads"), IsEmpty());
  // Guards against passing for the wrong reason: a row with downloaded = false must fail before
  // the package is requested, the others after exactly one download.
  EXPECT_EQ(store_.PackageDownloads().size(), c.downloaded ? 1u : 0u);
}

// The last argument names each instance after its row, for example
// Refusals/StorePackageRefusalTest.IsRefusedAndLeavesNothingBehind/bad_digest. A new row needs the
// step that must stop it, and downloaded = false if that step comes before the download.
INSTANTIATE_TEST_SUITE_P(
    Refusals, StorePackageRefusalTest,
    ::testing::Values(
        PackageRefusalCase{"no_app_key", [](auto& app, auto&, const auto&) { app.app_key = " "; },
                           "install-request", "Base-app entry has no appKey.", false},
        PackageRefusalCase{"grant_refused",
                           [](auto& app, auto&, const auto&) {
                             app.grant_answer = JsonAnswer(
                                 403, R"({"success":false,"message":"Instance is not entitled."})");
                           },
                           "install-request", "HTTP 403 at ", false},
        PackageRefusalCase{
            "grant_that_says_it_failed",
            [](auto& app, auto&, const auto&) {
              // The status is 200 and both grant fields are filled in, so only the success flag
              // can cause the refusal. The short digest "ab" is never compared, since nothing is
              // downloaded.
              app.grant_answer =
                  JsonAnswer(200, R"({"success":false,"data":{"downloadUrl":"/packages/x.mvpck",)"
                                  R"("manifestSha256":"ab"},"message":"Seat limit reached"})");
            },
            "install-request", ": the Store reported failure: Seat limit reached", false},
        PackageRefusalCase{
            "grant_without_download_url",
            [](auto& app, auto&, const auto&) {
              app.grant_answer = JsonAnswer(200, R"({"data":{"manifestSha256":"ab"}})");
            },
            "install-request", "Store response did not include a downloadUrl.", false},
        PackageRefusalCase{
            "grant_without_package_digest",
            [](auto& app, auto&, const auto&) {
              // The address alone would be enough to fetch the package, yet the row expects no
              // download: a grant without a digest is refused first.
              app.grant_answer = JsonAnswer(200, R"({"data":{"downloadUrl":"/packages/x.mvpck"}})");
            },
            "install-request", "Store response did not include a manifestSha256.", false},
        PackageRefusalCase{"bad_digest",
                           [](auto& app, auto&, const auto&) {
                             // Only the granted digest is wrong; the package keeps its valid
                             // signature. The refusal therefore has to come from comparing the
                             // downloaded bytes with the grant, before the signature is looked at.
                             app.granted_sha256 =
                                 tools::package_builders::Sha256Hex("another package");
                           },
                           "package-download", "SETUP-E004: File 'Ledger.mvpck' hash mismatch"},
        PackageRefusalCase{"missing_signature",
                           [](auto&, auto& package, const auto&) {
                             package = StoreAppFixture::Package("Ledger", "1.4.0");
                             package.File("bin/Ledger.dll", "MZ");
                           },
                           "verify-signature",
                           "Store package signature verification failed: Required package entry is "
                           "missing: manifest.sig.store"},
        PackageRefusalCase{"signature_by_another_key",
                           [](auto&, auto& package, const auto&) {
                             package.SignWith(morvantel::testing::TestKey::Generate("P-256"));
                           },
                           "verify-signature", "The verified-install Store signature is invalid."},
        PackageRefusalCase{
            "signature_that_is_no_base64",
            [](auto&, auto& package, const auto&) { package.SignatureText("not*b64"); },
            "verify-signature", "manifest.sig.store is not valid base64."},
        PackageRefusalCase{
            "file_with_another_digest",
            [](auto&, auto& package, const auto&) {
              package.Entry(std::string(kPrefix) + "bin/patched.dll", "patched", false)
                  .ListDigest(std::string(kPrefix) + "bin/patched.dll",
                              tools::package_builders::Sha256Hex("original"));
            },
            "verify-checksums",
            "Entry 'Applications/Ledger/1.4.0/bin/patched.dll' SHA-256 mismatch \u2014 "
            "expected "},
        PackageRefusalCase{
            "listed_file_missing",
            [](auto&, auto& package, const auto&) {
              package.ListDigest(std::string(kPrefix) + "bin/gone.dll", "00");
            },
            "verify-checksums",
            "Entry 'Applications/Ledger/1.4.0/bin/gone.dll' listed in checksum.files is "
            "missing from the package."},
        PackageRefusalCase{"unlisted_entry",
                           [](auto&, auto& package, const auto&) {
                             package.Entry(std::string(kPrefix) + "bin/smuggled.dll", "MZ", false);
                           },
                           "verify-checksums",
                           "Entry 'Applications/Ledger/1.4.0/bin/smuggled.dll' is not listed in "
                           "checksum.files"},
        PackageRefusalCase{"manifest_without_checksums",
                           [](auto&, auto& package, const auto&) { package.NoChecksums(); },
                           "verify-checksums", "is not listed in checksum.files"},
        PackageRefusalCase{"backslash_twin_of_a_listed_entry",
                           [](auto&, auto& package, const auto&) {
                             package.Entry("Applications\\Ledger\\1.4.0\\bin\\Ledger.dll",
                                           "MZ evil", false);
                           },
                           "verify-checksums",
                           "Entry 'Applications\\Ledger\\1.4.0\\bin\\Ledger.dll' is not listed"},
        PackageRefusalCase{"entry_inflating_past_its_declared_size",
                           [](auto&, auto& package, const auto&) {
                             package.File("bin/bomb.dll", std::string(8192, 'z')).DeclaredSize(16);
                           },
                           "verify-checksums", "inflates past its declared size of 16 bytes"},
        PackageRefusalCase{"manifest_that_is_no_json_object",
                           [](auto&, auto& package, const auto& key) {
                             package.ManifestText("[1, 2]").SignWith(key);
                           },
                           "verify-signature",
                           "Store package signature verification failed: JSON value is an array"},
        PackageRefusalCase{"manifest_checksums_of_the_wrong_kind",
                           [](auto&, auto& package, const auto& key) {
                             package.ManifestText(R"({"checksum":{"files":["a"]}})").SignWith(key);
                           },
                           "verify-checksums", "manifest.json parse error: "},
        PackageRefusalCase{"entry_of_another_application",
                           [](auto&, auto& package, const auto&) {
                             package.Entry("Applications/Other/1.0/x.dll", "MZ");
                           },
                           "extract",
                           "ZIP entry 'Applications/Other/1.0/x.dll' is outside the selected "
                           "application version."},
        PackageRefusalCase{
            "root_file_beside_the_manifest",
            [](auto&, auto& package, const auto&) { package.Entry("readme.txt", "hi"); }, "extract",
            "ZIP entry 'readme.txt' is outside the selected application"},
        PackageRefusalCase{
            "reserved_entry_name_in_a_folder",
            [](auto&, auto& package, const auto&) { package.Entry("docs/manifest.json", "{}"); },
            "extract", "ZIP entry 'docs/manifest.json' is outside the selected"},
        PackageRefusalCase{"parent_segment",
                           [](auto&, auto& package, const auto&) {
                             package.Entry(std::string(kPrefix) + "sub/../x.dll", "MZ");
                           },
                           "extract",
                           "ZIP entry 'Applications/Ledger/1.4.0/sub/../x.dll' contains a '..' "
                           "segment."},
        PackageRefusalCase{
            "rooted_path_inside_the_version",
            [](auto&, auto& package, const auto&) {
              package.Entry(std::string(kPrefix) + "/etc/x.dll", "MZ");
            },
            "extract",
            "ZIP entry 'Applications/Ledger/1.4.0//etc/x.dll' would extract outside the "
            "instance root."},
        PackageRefusalCase{
            "case_twin_of_a_listed_file",
            [](auto&, auto& package, const auto&) {
              package.File("bin/ledger.dll", "MZ tampered");
            },
            "extract",
            "ZIP entry 'Applications/Ledger/1.4.0/bin/ledger.dll' names the same file as "
            "'Applications/Ledger/1.4.0/bin/Ledger.dll' (names that differ only in letter case "
            "are one file on Windows)."},
        PackageRefusalCase{
            "installer_owned_receipt",
            [](auto&, auto& package, const auto&) {
              package.File(".morvantel/verified-install.json", "{}");
            },
            "extract", "The package attempts to supply installer-owned verified-install metadata."},
        PackageRefusalCase{
            "application_folder_that_climbs",
            [](auto&, auto& package, const auto& key) {
              package = StoreAppFixture::Package("..", "1.4.0");
              package.File("x.dll", "MZ").SignWith(key);
            },
            "extract",
            "Application folder '..' and version '1.4.0' must each be one folder name "
            "inside Applications."},
        PackageRefusalCase{"empty_application_folder",
                           [](auto&, auto& package, const auto& key) {
                             package = StoreAppFixture::Package("", "1.4.0");
                             package.File("x.dll", "MZ").SignWith(key);
                           },
                           "extract", "Application folder '' and version '1.4.0' must each be one"},
        PackageRefusalCase{
            "catalogue_version_that_climbs",
            [](auto& app, auto& package, const auto& key) {
              package = StoreAppFixture::Package("Ledger", "1.4.0");
              package.Directory("Applications/Ledger/").SignWith(key);
              // Package and signature are in order and only the catalogue's version climbs. Joined
              // to Applications/Ledger, "../../Version" would lead to the instance's own Version
              // folder, where instance.json belongs.
              app.latest_version = "../../Version";
            },
            "extract", "Application folder 'Ledger' and version '../../Version' must each be one"}),
    [](const auto& info) { return info.param.name; });

// Two entries of one name: the digest proves the first, and the second would be written
// over it.
class StorePackageDuplicateEntryTest : public StoreAppFixture {};

// The second entry goes in under a placeholder name and is renamed in the finished bytes, so the
// archive really holds two entries called bin/Ledger.dll.
TEST_F(StorePackageDuplicateEntryTest, ASecondEntryUnderAListedNameIsRefused) {
  Package package = SignedPackage("Ledger", "1.4.0");
  package.Entry(std::string(kPrefix) + "bin/Ledger.dlX", "MZ evil", false);
  BaseApp app = Offered("Ledger", "1.4.0");
  app.package = package.Build(scratch_.path());
  // Same length, so both headers keep their offsets.
  for (std::size_t at = app.package.find("Ledger.dlX"); at != std::string::npos;
       at = app.package.find("Ledger.dlX", at)) {
    // A ZIP archive stores an entry's name in its local header and again in the central directory,
    // so the loop replaces each occurrence. Both names are 10 characters long; searching on from
    // the same position cannot find the replaced text again, so the loop ends.
    app.package.replace(at, 10, "Ledger.dll");
  }
  // Has to follow the renaming, or the store would offer the package with the placeholder name.
  store_.OfferBaseApps({app});

  const StoreAppInstallResult result = Install();

  // Compares the whole error, so the refusal must name the duplicate itself and not a digest
  // mismatch or an unlisted entry, which fail at the same step.
  EXPECT_EQ(result.Error,
            "App 'Ledger' failed at step 'verify-checksums': Entry "
            "'Applications/Ledger/1.4.0/bin/Ledger.dll' appears more than once in the package.");
  // Stricter than the table's check, which accepts an empty folder: here the application folder
  // must not exist at all.
  EXPECT_FALSE(fs::exists(instance_ / "Applications/Ledger"));
}

}  // namespace
}  // namespace morvantel::core::store
