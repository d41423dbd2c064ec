// The names of a store package's files: its file in "downloads", the reserved root
// entries, and the application folder and version it installs into.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fs/windows_names.h"
#include "core/store/store_package_names.h"
#include "tests/core/store/step_failure.h"
#include "tests/support/std_regex_matcher.h"

namespace morvantel::core::store {
namespace {

using morvantel::testing::MatchesWholly;

TEST(StorePackageNamesTest, ReservedEntryNamesInPackageOrder) {
  // Copied into a vector so that the comparison covers the order and the number of names as well
  // as the names.
  const std::vector<std::string_view> names(kReservedEntryNames.begin(), kReservedEntryNames.end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"manifest.json", "manifest.sig",
                                                  "manifest.sig.store", "manifest.developer.sig",
                                                  "manifest.developer.pub", "init.xml"}));
}

TEST(StorePackageNamesTest, SanitizedFileNamesReplaceWhatWindowsForbids) {
  EXPECT_EQ(SanitizeFileName("Led:ger"), "Led_ger");
  // One character is replaced by one underscore, the tab included, so the length stays the same.
  EXPECT_EQ(SanitizeFileName("a<b>c|d\"e*f?g\\h/i\tj"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(SanitizeFileName(""), "app");
  EXPECT_EQ(SanitizeFileName("Portal 2.x"), "Portal 2.x");
}

TEST(StorePackageNamesTest, PackageFilesOfLabelsThatSanitizeAlikeDiffer) {
  EXPECT_EQ(PackageFileName("Ledger"), "Ledger.mvpck");
  EXPECT_EQ(PackageFileName("Led_ger"), "Led_ger.mvpck");
  // A label that sanitizing changes gets a suffix of 12 hex digits. Without it Led:ger and Led?ger
  // would both be stored as Led_ger.mvpck, the file of the label Led_ger, and one download could
  // take another's place. The empty label turns into app and so gets a suffix too, which keeps it
  // apart from the label app.
  EXPECT_THAT(PackageFileName("Led:ger"), MatchesWholly("Led_ger-[0-9a-f]{12}\\.mvpck"));
  EXPECT_THAT(PackageFileName("Led?ger"), MatchesWholly("Led_ger-[0-9a-f]{12}\\.mvpck"));
  EXPECT_NE(PackageFileName("Led:ger"), PackageFileName("Led?ger"));
  EXPECT_THAT(PackageFileName(""), MatchesWholly("app-[0-9a-f]{12}\\.mvpck"));
  EXPECT_NE(PackageFileName(""), PackageFileName("app"));
}

// A label Windows takes for a device would have the download written to the device.
TEST(StorePackageNamesTest, APackageFileIsNeverNamedAfterAWindowsDevice) {
  for (const std::string label : {"CON", "nul", "Aux", "COM1", "lpt9", "nul.x", "CON "}) {
    const std::string file = PackageFileName(label);
    EXPECT_THAT(file, MatchesWholly(".*-[0-9a-f]{12}\\.mvpck")) << label;
    // The finished file name is judged, and not just the label, since a device name followed by an
    // extension can still count as the device.
    EXPECT_FALSE(common::fs::JudgeWindowsName(file)) << label << " -> " << file;
  }
  // The labels differ in letter case alone, so the suffix must come from the label as given;
  // Windows would otherwise take the two files for one.
  EXPECT_NE(PackageFileName("nul"), PackageFileName("NUL"));
  // A name that merely begins with a device name is left as it is.
  EXPECT_EQ(PackageFileName("CONSOLE"), "CONSOLE.mvpck");
}

TEST(StorePackageNamesTest, ReservedEntryNamesIgnoreLetterCaseButNotFolders) {
  EXPECT_TRUE(IsReservedEntryName("init.xml"));
  EXPECT_TRUE(IsReservedEntryName("MANIFEST.SIG.STORE"));
  // The whole entry path is compared, so neither a folder in front nor a longer name counts as
  // reserved.
  EXPECT_FALSE(IsReservedEntryName("docs/init.xml"));
  EXPECT_FALSE(IsReservedEntryName("manifest.jsonx"));
}

TEST(StorePackageNamesTest, FolderAndVersionMustEachBeOneFolderName) {
  EXPECT_EQ(StepFailure([] { RequireApplicationFolderNames("Ledger", "1.4.0"); }), "(no error)");
  // Each pair breaks one half and leaves the other valid, with an empty name, a dot name, a
  // separator of either kind, or a drive.
  for (const auto& [folder, version] :
       std::vector<std::pair<std::string, std::string>>{{"", "1.0"},
                                                        {"Ledger", ""},
                                                        {"..", "1.0"},
                                                        {"Ledger", "."},
                                                        {"a/b", "1.0"},
                                                        {"Ledger", "1\\0"},
                                                        {"C:", "1.0"},
                                                        {"/", "1.0"}}) {
    EXPECT_EQ(StepFailure([&] { RequireApplicationFolderNames(folder, version); }),
              "extract: Application folder '" + folder + "' and version '" + version +
                  "' must each be one folder name inside Applications.")
        << folder << " " << version;
  }
}

// The store names the folders: one Windows reads otherwise is refused, its name shown as
// an operator's text is.
TEST(StorePackageNamesTest, FolderAndVersionAreNamesWindowsKeepsAsGiven) {
  struct Case {
    std::string folder;
    std::string version;
    std::string why;
  };
  // In the last case the version has a carriage return and a line feed; the first is the one
  // reported, and both appear escaped in the quoted name.
  for (const Case& c : std::vector<Case>{
           {"Ledger", "1.4.0.", "the version has the folder name '1.4.0.', which ends in a dot"},
           {"Ledger ", "1.4.0",
            "the application folder has the folder name 'Ledger ', which "
            "ends in a blank"},
           {"CON", "1.4.0",
            "the application folder has the folder name 'CON', which is the "
            "name of a Windows device"},
           {"LEDGER~1", "1.4.0",
            "the application folder has the folder name 'LEDGER~1', which has the form of a "
            "Windows short (8.3) name"},
           {"Ledger", "1.4\r\nInstallation successful",
            "the version holds the control character U+000D in the folder name "
            "'1.4\\x0D\\x0AInstallation successful'"}}) {
    const std::string failure =
        StepFailure([&] { RequireApplicationFolderNames(c.folder, c.version); });
    EXPECT_THAT(failure, ::testing::HasSubstr("that Windows keeps as given; " + c.why)) << failure;
    // A raw line break would let the store's text begin a line of its own in the output.
    EXPECT_EQ(failure.find_first_of("\r\n"), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace morvantel::core::store
