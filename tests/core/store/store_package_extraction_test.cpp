// Choosing the application folder and version of a package, and unpacking that version
// alone into its staging folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/store/store_package_extraction.h"
#include "tests/core/store/step_failure.h"
#include "tests/support/store_app_package.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using morvantel::testing::ListFiles;
using morvantel::testing::ReadText;
using morvantel::testing::StoreAppPackage;
using morvantel::testing::TempDir;
using morvantel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// One package and the answer expected for it. The label is the application asked for, folder and
// version are the pair that must come back, and name becomes the suffix of the test's name.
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
    // A trailing slash in a case marks a folder entry, which is added without content; the
    // backslash case does not end in a slash, so it is added as a file.
    if (entry.ends_with('/')) {
      zip.AddDirectory(entry);
    } else {
      zip.Add(entry, "x");
    }
  }
  const fs::path package = zip.WriteTo(scratch / "p.mvpck");
  EXPECT_EQ(ResolveInstalledAppDirectory(package, c.label), std::make_pair(c.folder, c.version));
}

// When an entry's folder matches the label apart from letter case, it beats entries before it, and
// the answer keeps the package's spelling: label Ledger gives ledger and 1.4, not Other and 9.
// Without a match the first entry under Applications decides, and without such an entry the label
// itself is the folder, with an empty version.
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
  // Packs the package into the scratch folder, unpacks version 1.4.0 of Ledger into staging_, and
  // returns the failing step with its message, or "(no error)".
  std::string Extract(const StoreAppPackage& package) {
    const fs::path file = package.WriteTo(scratch_ / "p.mvpck");
    return StepFailure([&] { ExtractPackageVersionAsync(file, staging_, "Ledger", "1.4.0"); });
  }

  // Members are initialized in the order of their declaration, and staging_ is built from
  // scratch_, so this one must come first.
  TempDir scratch_;
  fs::path staging_ = scratch_ / "Applications/Ledger/1.4.0.installing.0123";
};

TEST_F(ExtractPackageVersionTest, UnpacksOnlyTheVersionPassingFoldersAndReservedRootEntries) {
  // The empty folder and the two root entries are accepted but leave no file behind; MANIFEST.SIG
  // is in capitals to show that reserved names match in either letter case.
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("bin/a.dll", "MZ")
      .File("app.xml", "<App/>")
      .Directory("Applications/Ledger/1.4.0/empty/");
  package.Entry("init.xml", "<init/>").Entry("MANIFEST.SIG", "x");
  EXPECT_EQ(Extract(package), "(no error)");
  EXPECT_THAT(ListFiles(staging_), ElementsAre("app.xml", "bin/a.dll"));
  EXPECT_EQ(ReadText(staging_ / "bin/a.dll"), "MZ");
}

// Where Windows names the staging folder, a file past the path limit could not be created:
// the version is refused before any of it is written, and one at the limit is unpacked.
TEST_F(ExtractPackageVersionTest, AFilePastTheWindowsPathLimitIsRefusedBeforeAnythingIsWritten) {
  // This path is 49 characters long, so fits gets 259 - 49 - 1 = 209 characters, and with bin/
  // before it the full path grows by 4 to 263.
  const std::string windows_staging = "C:\\M\\Apps\\Instance\\Main\\Applications\\Ledger\\1.4.0";
  // 259 characters with the separator before it.
  const std::string fits(259 - windows_staging.size() - 1, 'f');
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("app.xml", "<App/>").File(fits, "at the limit");
  const fs::path file = package.WriteTo(scratch_ / "fits.mvpck");
  // The last argument is the path whose length is judged, while the files are still written under
  // staging_; that lets the Windows limit be tested on another system.
  ExtractPackageVersionAsync(file, staging_, "Ledger", "1.4.0", {}, windows_staging);
  EXPECT_EQ(ReadText(staging_ / fits), "at the limit");

  // Clears the first unpacking, so that the empty listing at the end speaks for the second package
  // alone.
  fs::remove_all(staging_);
  StoreAppPackage longer("Ledger", "1.4.0");
  longer.File("app.xml", "<App/>").File("bin/" + fits, "one past");
  const fs::path too_long = longer.WriteTo(scratch_ / "long.mvpck");
  EXPECT_EQ(
      StepFailure([&] {
        ExtractPackageVersionAsync(too_long, staging_, "Ledger", "1.4.0", {}, windows_staging);
      }),
      "extract: ZIP entry 'Applications/Ledger/1.4.0/bin/" + fits + "' would be written as '" +
          windows_staging + "\\bin\\" + fits +
          "', 263 characters long, and Windows allows at most 259 in a path.");
  // app.xml would fit, yet it is not there either: the overlong path is found before the first
  // file is written.
  EXPECT_THAT(ListFiles(staging_), IsEmpty());
}

// On Windows the later of the two would replace the earlier, whose digest was proved.
TEST_F(ExtractPackageVersionTest, EntriesNamingOneFileOnWindowsAreRefusedBeforeAnythingIsWritten) {
  // The three pairs clash in the file's name, in a folder's name, and in one name used both as a
  // file and as a folder.
  const struct {
    const char* first;
    const char* second;
    std::string error;
  } cases[] = {
      {"bin/Ledger.dll", "bin/ledger.dll",
       "extract: ZIP entry 'Applications/Ledger/1.4.0/bin/ledger.dll' names the same file as "
       "'Applications/Ledger/1.4.0/bin/Ledger.dll' (names that differ only in letter case are "
       "one file on Windows)."},
      {"bin/Ledger.dll", "BIN/Ledger.dll",
       "extract: ZIP entry 'Applications/Ledger/1.4.0/BIN/Ledger.dll' names the same file as "
       "'Applications/Ledger/1.4.0/bin/Ledger.dll' (names that differ only in letter case are "
       "one file on Windows)."},
      {"bin", "Bin/Ledger.dll",
       "extract: ZIP entry 'Applications/Ledger/1.4.0/Bin/Ledger.dll' puts a folder where "
       "'Applications/Ledger/1.4.0/bin' puts a file (names that differ only in letter case are "
       "one name on Windows)."},
  };
  for (const auto& c : cases) {
    StoreAppPackage package("Ledger", "1.4.0");
    package.File("app.xml", "<App/>").File(c.first, "MZ genuine").File(c.second, "MZ tampered");
    EXPECT_EQ(Extract(package), c.error) << c.second;
    EXPECT_THAT(ListFiles(staging_), IsEmpty()) << c.second;
  }
}

TEST_F(ExtractPackageVersionTest, AnEntryInflatingPastItsDeclaredSizeIsCutOffAndRemoved) {
  // The entry holds 100,000 bytes but declares 1,000, so the unpacking has to stop at the declared
  // size and take away what it had already written.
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
  // Writing through the link would have replaced this text, which lies outside the staging folder.
  EXPECT_EQ(ReadText(scratch_ / "elsewhere.txt"), "outside");
}

TEST_F(ExtractPackageVersionTest, AFolderThatIsALinkIsRefused) {
  fs::create_directories(scratch_ / "elsewhere");
  fs::create_directories(staging_);
  // Here the link is the parent folder of the target and not the target itself, so a check of the
  // last path part alone would miss it.
  fs::create_directory_symlink(scratch_ / "elsewhere", staging_ / "bin");
  StoreAppPackage package("Ledger", "1.4.0");
  package.File("bin/a.dll", "MZ");
  EXPECT_EQ(Extract(package),
            "instance-json: Version/instance.json cannot be written through a link or reparse "
            "point.");
  EXPECT_THAT(ListFiles(scratch_ / "elsewhere"), IsEmpty());
}

}  // namespace
}  // namespace morvantel::core::store
