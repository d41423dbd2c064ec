// The static pieces of a store-app install on their own: package names, the pinned key,
// the choice of application folder and version, the extraction and the promotion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/random/random_source.h"
#include "core/store/store_app_installer.h"
#include "core/store/version_folder_sibling.h"
#include "tests/support/store_app_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::StoreAppPackage;
using morvantel::testing::TempDir;
using morvantel::testing::ThrownMessage;
using morvantel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The step and message of a step failure, "(no error)", or another error's message.
std::string StepFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const StoreAppInstallStepException& error) {
    return error.Step() + ": " + error.what();
  } catch (const std::exception& error) {
    // An error without a step comes back as its bare message, so a test that expects "extract:
    // ..." also fails when the right text arrives in the wrong kind of exception.
    return error.what();
  }
  return "(no error)";
}

TEST(VersionFolderSiblingTest, TheFoldersBesideAVersionAreKnownByTheirNamesAndNothingElseIs) {
  // Thirty-two hex digits in both letter cases; the cases below drop one, add one, or swap one for
  // a g to step just outside the form.
  const std::string hex = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    std::string name;
    bool sibling;
  };
  // A name counts when it ends in a known infix and exactly 32 hex digits, with something before
  // the infix. That something need not be a number, as seed shows, and may itself be such a name,
  // as with a staging folder later set aside as failed.
  for (const Case& c : std::vector<Case>{
           {"1.3.0.rollback." + hex, true},
           {"1.3.0.installing." + hex, true},
           {"1.3.0.failed." + hex, true},
           {"1.3.0.installing." + hex + ".failed." + hex, true},
           {"seed.rollback." + hex, true},
           {"1.3.0", false},
           {"seed", false},
           {"2.0.0-rc.1+b7", false},
           {".rollback." + hex, false},                 // no version before the infix
           {"1.3.0.rollback." + hex.substr(1), false},  // 31 digits
           {"1.3.0.rollback." + hex + "0", false},      // 33 digits
           {"1.3.0.rollback." + hex.substr(1) + "g", false},
           {"1.3.0.backup." + hex, false},
           {"1.3.0.rollback.", false},
       }) {
    EXPECT_EQ(IsVersionFolderSibling(c.name), c.sibling) << c.name;
  }
  common::random::SeededRandomSource random(5);
  // Ties the maker of the names to their recognizer: if an infix or the digits changed in one and
  // not in the other, the folders made beside a version could no longer be told from real
  // versions.
  for (const std::string_view infix :
       {StoreAppInstaller::kStagingInfix, StoreAppInstaller::kRollbackInfix,
        StoreAppInstaller::kFailedInfix}) {
    const fs::path made = VersionFolderSibling("/i/Applications/Ledger/1.4.0", infix, random);
    EXPECT_TRUE(IsVersionFolderSibling(made.filename().string())) << made;
  }
}

TEST(StorePackageNamesTest, SanitizedFileNamesReplaceWhatWindowsForbids) {
  EXPECT_EQ(StoreAppInstaller::SanitizeFileName("Led:ger"), "Led_ger");
  // Nine forbidden characters, the tab among them, turn into nine underscores.
  EXPECT_EQ(StoreAppInstaller::SanitizeFileName("a<b>c|d\"e*f?g\\h/i\tj"), "a_b_c_d_e_f_g_h_i_j");
  // An empty label still has to give a file name, so app stands in for it.
  EXPECT_EQ(StoreAppInstaller::SanitizeFileName(""), "app");
  EXPECT_EQ(StoreAppInstaller::SanitizeFileName("Portal 2.x"), "Portal 2.x");
}

TEST(StorePackageNamesTest, PackageFilesOfLabelsThatSanitizeAlikeDiffer) {
  EXPECT_EQ(StoreAppInstaller::PackageFileName("Ledger"), "Ledger.mvpck");
  EXPECT_EQ(StoreAppInstaller::PackageFileName("Led_ger"), "Led_ger.mvpck");
  // Led:ger and Led?ger both sanitize to Led_ger, which is also a valid label, so the 12 hex
  // digits are what keeps three packages in three files.
  EXPECT_THAT(StoreAppInstaller::PackageFileName("Led:ger"),
              MatchesRegex("Led_ger-[0-9a-f]{12}\\.mvpck"));
  EXPECT_THAT(StoreAppInstaller::PackageFileName("Led?ger"),
              MatchesRegex("Led_ger-[0-9a-f]{12}\\.mvpck"));
  EXPECT_NE(StoreAppInstaller::PackageFileName("Led:ger"),
            StoreAppInstaller::PackageFileName("Led?ger"));
  EXPECT_THAT(StoreAppInstaller::PackageFileName(""), MatchesRegex("app-[0-9a-f]{12}\\.mvpck"));
  // The empty label sanitizes to app; without the suffix it would share app.mvpck with the label
  // app.
  EXPECT_NE(StoreAppInstaller::PackageFileName(""), StoreAppInstaller::PackageFileName("app"));
}

TEST(StorePackageNamesTest, ReservedEntryNamesIgnoreLetterCaseButNotFolders) {
  EXPECT_TRUE(StoreAppInstaller::IsReservedEntryName("init.xml"));
  EXPECT_TRUE(StoreAppInstaller::IsReservedEntryName("MANIFEST.SIG.STORE"));
  EXPECT_FALSE(StoreAppInstaller::IsReservedEntryName("docs/init.xml"));
  EXPECT_FALSE(StoreAppInstaller::IsReservedEntryName("manifest.jsonx"));
}

TEST(StorePackageNamesTest, FolderAndVersionMustEachBeOneFolderName) {
  EXPECT_EQ(
      StepFailure([] { StoreAppInstaller::RequireApplicationFolderNames("Ledger", "1.4.0"); }),
      "(no error)");
  // The folder and the version each become one path part under Applications, so an empty part, a
  // dot name, a separator or a drive could lead elsewhere than to a folder two levels down.
  for (const auto& [folder, version] :
       std::vector<std::pair<std::string, std::string>>{{"", "1.0"},
                                                        {"Ledger", ""},
                                                        {"..", "1.0"},
                                                        {"Ledger", "."},
                                                        {"a/b", "1.0"},
                                                        {"Ledger", "1\\0"},
                                                        {"C:", "1.0"},
                                                        {"/", "1.0"}}) {
    EXPECT_EQ(
        StepFailure([&] { StoreAppInstaller::RequireApplicationFolderNames(folder, version); }),
        "extract: Application folder '" + folder + "' and version '" + version +
            "' must each be one folder name inside Applications.")
        << folder << " " << version;
  }
}

TEST(StorePackageKeyTest, ThePinnedKeyIsTrimmedBase64) {
  // Blanks and the line break around the text are removed before decoding, so a key kept with a
  // trailing newline still reads.
  EXPECT_EQ(StoreAppInstaller::ReadStorePublicKey("  AQID \n"),
            (std::vector<std::uint8_t>{1, 2, 3}));
  // Text that is blank once trimmed counts as no key, and not as a key of zero bytes.
  EXPECT_EQ(StepFailure([] { StoreAppInstaller::ReadStorePublicKey(" \t"); }),
            "verify-signature: Externally pinned Store package public key is unavailable.");
  EXPECT_THAT(
      StepFailure([] { StoreAppInstaller::ReadStorePublicKey("not*base64"); }),
      ::testing::StartsWith("verify-signature: Store package public key is not valid base64: "));
}

// Entries are listed in package order, which matters: the first one under Applications decides
// unless a later one matches the label.
struct DirectoryCase {
  std::string name;
  std::vector<std::string> entries;
  std::string label;
  std::string folder;
  std::string version;
};

class ResolveInstalledAppDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ResolveInstalledAppDirectoryTest, ChoosesTheFolderAndVersionTheEntriesName) {
  const DirectoryCase& c = GetParam();
  TempDir scratch;
  morvantel::testing::ZipBuilder zip;
  for (const std::string& entry : c.entries) {
    if (entry.ends_with('/')) {
      zip.AddDirectory(entry);
    } else {
      zip.Add(entry, "x");
    }
  }
  const fs::path package = zip.WriteTo(scratch / "p.mvpck");
  EXPECT_EQ(StoreAppInstaller::ResolveInstalledAppDirectory(package, c.label),
            std::make_pair(c.folder, c.version));
}

// Entry paths are split at the slashes with empty parts kept: Applications//1.0/x gives
// Applications, an empty folder, 1.0 and x, so the pair is an empty folder and 1.0.
// Applications/Portal/ ends before a version, which leaves the version empty. With no entry under
// Applications the label comes back as the folder.
INSTANTIATE_TEST_SUITE_P(
    Packages, ResolveInstalledAppDirectoryTest,
    ::testing::Values(
        DirectoryCase{"first_application_entry_decides",
                      {"manifest.json", "Applications/Portal/2.0/app.xml"},
                      "Ledger",
                      "Portal",
                      "2.0"},
        DirectoryCase{"the_label_wins_over_an_earlier_folder",
                      {"Applications/Other/9/x", "Applications/ledger/1.4/x"},
                      "Ledger",
                      "ledger",
                      "1.4"},
        DirectoryCase{"backslashes_count_as_slashes",
                      {"Applications\\Portal\\3.1\\x"},
                      "Portal",
                      "Portal",
                      "3.1"},
        DirectoryCase{
            "folder_entry_gives_no_version", {"Applications/Portal/"}, "Ledger", "Portal", ""},
        DirectoryCase{
            "no_application_entry", {"manifest.json", "readme.txt"}, "Ledger", "Ledger", ""},
        DirectoryCase{"empty_parts_are_kept", {"Applications//1.0/x"}, "Ledger", "", "1.0"}),
    [](const auto& info) { return info.param.name; });

class ExtractPackageVersionTest : public ::testing::Test {
 protected:
  // Runs the whole extraction for one package and turns the outcome into text, so success and
  // failure can be compared in the same way. Ledger and 1.4.0 must match what the tests pack.
  std::string Extract(const StoreAppPackage& package) {
    const fs::path file = package.WriteTo(scratch_ / "p.mvpck");
    return StepFailure(
        [&] { StoreAppInstaller::ExtractPackageVersionAsync(file, staging_, "Ledger", "1.4.0"); });
  }

  TempDir scratch_;
  fs::path staging_ = scratch_ / "Applications/Ledger/1.4.0.installing.0123";
};

TEST_F(ExtractPackageVersionTest, UnpacksOnlyTheVersionPassingFoldersAndReservedRootEntries) {
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("bin/a.dll", "MZ")
      .File("app.xml", "<App/>")
      .Directory("Applications/Ledger/1.4.0/empty/");
  package.Entry("init.xml", "<init/>").Entry("MANIFEST.SIG", "x");
  EXPECT_EQ(Extract(package), "(no error)");
  // The listing holds files alone and must match exactly, so it also proves that the root entries
  // were not written.
  EXPECT_THAT(ListFiles(staging_), ElementsAre("app.xml", "bin/a.dll"));
  EXPECT_EQ(ReadText(staging_ / "bin/a.dll"), "MZ");
}

TEST_F(ExtractPackageVersionTest, AnEntryInflatingPastItsDeclaredSizeIsCutOffAndRemoved) {
  // The declared size acts as a limit on the output: 100,000 bytes are packed under a declared
  // 1,000, and the file cut off there must not stay in the staging folder.
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("bin/bomb.dll", std::string(100'000, 'z')).DeclaredSize(1000);
  EXPECT_THAT(Extract(package),
              MatchesRegex("extract: .*inflates past its declared size of 1000 bytes\\."));
  EXPECT_FALSE(fs::exists(staging_ / "bin/bomb.dll"));
}

TEST_F(ExtractPackageVersionTest, ALinkAtTheTargetIsRefused) {
  WriteFile(scratch_ / "elsewhere.txt", "outside");
  fs::create_directories(staging_ / "bin");
  fs::create_symlink(scratch_ / "elsewhere.txt", staging_ / "bin/a.dll");
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("bin/a.dll", "MZ");
  EXPECT_EQ(Extract(package),
            "extract: ZIP entry 'Applications/Ledger/1.4.0/bin/a.dll' targets a link or reparse "
            "point.");
  EXPECT_EQ(ReadText(scratch_ / "elsewhere.txt"), "outside");
}

TEST_F(ExtractPackageVersionTest, AFolderThatIsALinkIsRefused) {
  fs::create_directories(scratch_ / "elsewhere");
  fs::create_directories(staging_);
  // With a link in place of bin, the file would land in elsewhere although its own path looks like
  // one inside staging_.
  fs::create_directory_symlink(scratch_ / "elsewhere", staging_ / "bin");
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("bin/a.dll", "MZ");
  EXPECT_EQ(Extract(package),
            "instance-json: Version/instance.json cannot be written through a link or reparse "
            "point.");
  EXPECT_THAT(ListFiles(scratch_ / "elsewhere"), IsEmpty());
}

// The staging folder lies beside the installed one, as in an install, and the fixed seed makes
// what PromoteStagedVersion draws from random_ the same on each run.
class PromoteStagedVersionTest : public ::testing::Test {
 protected:
  TempDir scratch_;
  fs::path installed_ = scratch_ / "Applications/Ledger/1.4.0";
  fs::path staging_ = scratch_ / "Applications/Ledger/1.4.0.installing.0123";
  common::random::SeededRandomSource random_{3};
};

TEST_F(PromoteStagedVersionTest, AFirstVersionNeedsNoRollbackCopy) {
  WriteFile(staging_ / "app.xml", "new");
  // The flag shows that the commit action really ran. There is no installed folder beforehand, so
  // the staged one takes its place with nothing to set aside.
  bool committed = false;
  StoreAppInstaller::PromoteStagedVersion(
      staging_, installed_, [&] { committed = true; }, random_);
  EXPECT_TRUE(committed);
  EXPECT_EQ(ReadText(installed_ / "app.xml"), "new");
  // Neither the staging folder's file nor a rollback copy may remain beside the version.
  EXPECT_THAT(ListFiles(scratch_ / "Applications/Ledger"), ElementsAre("1.4.0/app.xml"));
}

TEST_F(PromoteStagedVersionTest, ACommitThatFailsRestoresThePreviousContent) {
  WriteFile(installed_ / "app.xml", "old");
  WriteFile(staging_ / "app.xml", "new");
  // The commit action's own exception must reach the caller with its message unchanged, although
  // the old content is put back on the way.
  EXPECT_EQ(ThrownMessage([&] {
              StoreAppInstaller::PromoteStagedVersion(
                  staging_, installed_, [] { throw std::runtime_error("registry is busy"); },
                  random_);
            }),
            "registry is busy");
  // One file is left: the staged content marked new is gone, and no set-aside copy holds a file.
  EXPECT_THAT(ListFiles(scratch_ / "Applications/Ledger"), ElementsAre("1.4.0/app.xml"));
  EXPECT_EQ(ReadText(installed_ / "app.xml"), "old");
}

TEST_F(PromoteStagedVersionTest, BlankRootsAndAMissingActionAreRefusedByName) {
  // Gives the name of the refused parameter, or "(accepted)" when nothing is thrown; an exception
  // that is not an ArgumentError escapes and fails the test.
  const auto parameter = [&](const fs::path& staging, const fs::path& installed,
                             const std::function<void()>& action) {
    try {
      StoreAppInstaller::PromoteStagedVersion(staging, installed, action, random_);
    } catch (const common::errors::ArgumentError& error) {
      return error.ParamName();
    }
    return std::string("(accepted)");
  };
  EXPECT_EQ(parameter(" ", installed_, [] {}), "stagingRoot");
  EXPECT_EQ(parameter(staging_, "", [] {}), "installedRoot");
  // nullptr converts to an empty std::function, which would throw std::bad_function_call when
  // called, so the missing action is refused by name instead.
  EXPECT_EQ(parameter(staging_, installed_, nullptr), "commitRegistry");
}

TEST(DiscardDirectoryTest, RemovesTheFolderAndLeavesNoSetAsideCopy) {
  TempDir scratch;
  WriteFile(scratch / "1.0.installing.ab/bin/a.dll", "MZ");
  StoreAppInstaller::DiscardDirectory(scratch / "1.0.installing.ab");
  EXPECT_THAT(ListFiles(scratch), IsEmpty());
  // ListFiles would not show an empty folder left behind, so this checks that the scratch folder
  // has no entries at all.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  // Nothing there, or nothing named: nothing to do, and no failure.
  StoreAppInstaller::DiscardDirectory(scratch / "missing");
  StoreAppInstaller::DiscardDirectory("");
  // Setting aside a missing folder gives no path and does not throw.
  EXPECT_EQ(StoreAppInstaller::QuarantineDirectory(scratch / "missing"), std::nullopt);
}

}  // namespace
}  // namespace morvantel::core::store
