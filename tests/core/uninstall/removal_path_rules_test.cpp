/*
 * Pins the path rules an uninstall goes by: which folders are off limits, when one path lies
 * inside another, which paths belong to a single instance, and how the entries left in a folder
 * are named. The protection cases get the fixture's scratch folders filled in at run time. The
 * containment and privacy checks use paths under "/r" that no test creates, so only their spelling
 * counts. The last test alone writes files and reads folders back.
 */
#include "core/uninstall/removal_path_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/install_folder/folder_paths.h"
#include "tests/core/uninstall/install_roots_fixture.h"
#include "tests/support/test_files.h"

namespace morvantel::core::uninstall {

using install_folder::DescribeEntries;
using install_folder::IsInside;
namespace {

namespace fs = std::filesystem;
using morvantel::testing::WriteFile;

class RemovalPathRulesTest : public InstallRootsTest {};

// ---- What is never deleted ----------------------------------------------------------------

struct ProtectedCase {
  const char* name;
  std::string path;  // "<drive>" and "<machine>" stand for the test's folders
  bool isProtected;

  // GoogleTest finds this by argument-dependent lookup; without it a failing case is printed as
  // the raw bytes of the struct.
  friend void PrintTo(const ProtectedCase& c, std::ostream* out) { *out << c.name; }
};

class ProtectedPathTest : public InstallRootsTest,
                          public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(ProtectedPathTest, ProtectsTheRootsAndWhatHoldsThem) {
  std::string path = GetParam().path;
  // The cases are built before any fixture exists, so they cannot know the scratch folders and
  // carry a marker instead. "<drive>/Morvantel//" becomes the drive folder's path followed by
  // "/Morvantel//"; the blank path and "/" hold no marker and pass through unchanged.
  for (const auto& [marker, value] : {std::pair<std::string, std::string>{"<drive>", P(Drive())},
                                      {"<machine>", P(scratch_.path())}}) {
    if (path.starts_with(marker)) path = value + path.substr(marker.size());
  }
  EXPECT_EQ(IsProtectedPath(path, P(Shared()), Machine()), GetParam().isProtected);
  // The file step normalises a target once and asks the same rule of the normal path.
  EXPECT_EQ(IsProtectedFolder(install_folder::NormalizeRootPath(path),
                              *install_folder::NormalizeRootPath(P(Shared())), Machine()),
            GetParam().isProtected);
}

// "Morvantel/.." resolves to the drive folder, which holds the root, while "MorvantelX" merely
// shares its first letters. Letter case is ignored here, unlike in IsInside below, where "/r/apps"
// is not "/r/Apps".
INSTANTIATE_TEST_SUITE_P(
    Paths, ProtectedPathTest,
    ::testing::Values(ProtectedCase{"Blank", "  ", true},
                      ProtectedCase{"FileSystemRoot", "/", true},
                      ProtectedCase{"DriveRoot", "<drive>", true},
                      ProtectedCase{"MachineRoot", "<machine>", true},
                      ProtectedCase{"InstallRoot", "<drive>/Morvantel", true},
                      ProtectedCase{"InstallRootTrailingSlash", "<drive>/Morvantel//", true},
                      ProtectedCase{"InstallRootOtherCase", "<drive>/MORVANTEL", true},
                      ProtectedCase{"ParentOfInstallRoot", "<drive>/Morvantel/..", true},
                      ProtectedCase{"FolderInsideTheRoot", "<drive>/Morvantel/Web", false},
                      ProtectedCase{"SiblingWithPrefix", "<drive>/MorvantelX", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Containment: exact, component by component ---------------------------------------

struct InsideCase {
  const char* name;
  const char* path;
  const char* dir;
  bool inside;

  friend void PrintTo(const InsideCase& c, std::ostream* out) { *out << c.name; }
};

class IsInsideTest : public ::testing::TestWithParam<InsideCase> {};

TEST_P(IsInsideTest, DecidesByComponentsExactly) {
  EXPECT_EQ(IsInside(GetParam().path, GetParam().dir), GetParam().inside);
}

// Both paths count in their normal form: "/r/Apps/../AppsX/y" becomes "/r/AppsX/y" and falls
// outside, although its text begins with "/r/Apps/". A folder is not inside itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsInsideTest,
    ::testing::Values(InsideCase{"Child", "/r/Apps/Instance", "/r/Apps", true},
                      InsideCase{"TrailingSeparators", "/r/Apps/./x/", "/r/Apps//", true},
                      InsideCase{"SiblingWithPrefix", "/r/AppsX/Instance", "/r/Apps", false},
                      InsideCase{"SiblingNamedByPrefix", "/r/AppsX", "/r/Apps", false},
                      InsideCase{"OtherCase", "/r/apps/Instance", "/r/Apps", false},
                      InsideCase{"Same", "/r/Apps/", "/r/Apps", false},
                      InsideCase{"ClimbsOut", "/r/Apps/../AppsX/y", "/r/Apps", false},
                      InsideCase{"Blank", "", "/r/Apps", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemovalPathRulesTest, OnlyTheInstanceFolderItsInsideAndTheManifestArePrivate) {
  const std::string dir = "/r/Apps/Instance/A";
  const std::string manifest = "/r/Setup/instance-A.json";
  // The folder itself is private though IsInside says no for equal paths, so the rule needs
  // equality as well as containment.
  EXPECT_TRUE(IsInstancePrivate(dir + "/", dir, manifest));
  EXPECT_TRUE(IsInstancePrivate(dir + "/Cache", dir, manifest));
  EXPECT_TRUE(IsInstancePrivate(manifest, dir, manifest));
  EXPECT_FALSE(IsInstancePrivate("/r/Apps/Instance/AX", dir, manifest));
  EXPECT_FALSE(IsInstancePrivate("/r/Apps/Instance/a", dir, manifest));
  EXPECT_FALSE(IsInstancePrivate("/r/Setup/instance-a.json", dir, manifest));
  // An empty instance folder has to match nothing; taken as a prefix it would make every path
  // private.
  EXPECT_FALSE(IsInstancePrivate("/r/Web", "", manifest));
  EXPECT_FALSE(IsInstancePrivate(" ", dir, manifest));
}

// ---- Describing what keeps a folder ----------------------------------------------------

TEST_F(RemovalPathRulesTest, DescribeEntriesNamesTheFirstSixInNameOrder) {
  for (const char* name : {"g", "b", "a", "f", "c", "e", "d"}) WriteFile(Own() / name, "x");
  int count = 0;
  EXPECT_EQ(DescribeEntries(Own(), count), "a, b, c, d, e, f, ...");
  // The count covers all seven entries, while the text stops after six names.
  EXPECT_EQ(count, 7);

  fs::create_directories(Drive() / "Empty");
  EXPECT_EQ(DescribeEntries(Drive() / "Empty", count), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(DescribeEntries(Drive() / "Missing", count), "<unreadable>");
  // A count of -1 tells a folder that could not be read from an empty one, which gives 0.
  EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace morvantel::core::uninstall
