#include "common/fs/path_safety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/fs/path_text.h"
#include "tests/support/native_path.h"
#include "tests/support/temp_dir.h"

namespace morvantel::common::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(PathSafetyTest, ParentSegmentsByTheSeparatorsAName) {
  const struct {
    const char* name;
    bool with_slash;         // split at "/" only
    bool with_either_slash;  // split at "/" and "\"
  } cases[] = {
      {"..", true, true},        {"../x", true, true},      {"a/../b", true, true},
      {"a/..", true, true},      {"a\\..\\b", false, true}, {"..\\x", false, true},
      {"a/..\\b", false, true},  {"...", false, false},     {"a..b", false, false},
      {"a/.../b", false, false}, {"..a/b..", false, false}, {".", false, false},
      {"a/./b", false, false},   {"", false, false},        {"a//b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasParentSegment(c.name, SegmentSeparators::kSlash), c.with_slash) << c.name;
    EXPECT_EQ(HasParentSegment(c.name, SegmentSeparators::kSlashOrBackslash), c.with_either_slash)
        << c.name;
  }
}

TEST(PathSafetyTest, EmptyAndDotNamesNameNoEntry) {
  for (const char* none : {"", ".", ".."}) EXPECT_TRUE(IsEmptyOrDotSegment(none)) << none;
  for (const char* name : {"...", ". ", " ..", "a", ".hidden", "a..b", "a/.."}) {
    EXPECT_FALSE(IsEmptyOrDotSegment(name)) << name;
  }
}

class PathSafetyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir_ / "real" / "inner");
    std::ofstream(dir_ / "real" / "file.txt") << "x";
    stdfs::create_directory_symlink(dir_ / "real", dir_ / "folder-link");
    stdfs::create_symlink(dir_ / "real" / "file.txt", dir_ / "file-link");
    stdfs::create_symlink(dir_ / "missing", dir_ / "dangling-link");
  }

  testing::TempDir dir_{"path-safety"};
};

TEST_F(PathSafetyLinkTest, TellsALinkWithoutFollowingIt) {
  EXPECT_TRUE(IsLink(dir_ / "folder-link"));
  EXPECT_TRUE(IsLink(dir_ / "file-link"));
  EXPECT_TRUE(IsLink(dir_ / "dangling-link"));
  EXPECT_FALSE(IsLink(dir_ / "real"));
  EXPECT_FALSE(IsLink(dir_ / "real" / "file.txt"));
  EXPECT_FALSE(IsLink(dir_ / "nothing-here"));
  // Below a link the name itself is no link, though the path passes through one.
  EXPECT_FALSE(IsLink(dir_ / "folder-link" / "inner"));
}

TEST_F(PathSafetyLinkTest, WalksEveryLevelBelowTheRoot) {
  const stdfs::path root = dir_.path();
  const struct {
    stdfs::path path;
    bool through_link;
  } cases[] = {
      {root / "real" / "inner", false},
      {root / "real" / "inner" / "not-yet" / "deeper", false},
      {root / "real" / "inner" / "", false},
      {root, false},
      {root / "folder-link", true},
      {root / "folder-link" / "inner", true},
      {root / "folder-link" / "inner" / "not-yet", true},
      {root / "file-link", true},
      {root / "dangling-link" / "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassesThroughLink(root, c.path), c.through_link) << c.path;
  }
  // A link above the root is the caller's to trust; from the file system's root it counts.
  const stdfs::path below_link = root / "folder-link" / "inner";
  EXPECT_FALSE(PassesThroughLink(root / "folder-link", below_link));
  EXPECT_TRUE(PassesThroughLink(below_link.root_path(), below_link));
}

TEST_F(PathSafetyLinkTest, FollowsTheLinksBelowTheAnchorToWhereTheyLead) {
  const stdfs::path root = dir_.path();
  stdfs::create_directory_symlink("real/inner", root / "relative-link");
  stdfs::create_directories(root / "outside");
  stdfs::create_directory_symlink(root / "outside", root / "real" / "away");
  const stdfs::path anchor = root / "real";
  const struct {
    stdfs::path path;
    std::optional<stdfs::path> reached;  // none: refused
  } cases[] = {
      {root / "real" / "inner" / "not-yet", root / "real" / "inner" / "not-yet"},
      {root / "folder-link", root / "real"},
      {root / "folder-link" / "inner" / "not-yet" / "", root / "real" / "inner" / "not-yet"},
      {root / "relative-link" / "x", root / "real" / "inner" / "x"},
      // A link that leads nowhere is kept, with what lies below it.
      {root / "dangling-link" / "x", root / "dangling-link" / "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(FollowLinksBelow(root, c.path), c.reached) << c.path;
  // Out of the anchor, through a link or not, is nowhere the caller may go.
  EXPECT_EQ(FollowLinksBelow(anchor, anchor / "away" / "x"), std::nullopt);
  EXPECT_EQ(FollowLinksBelow(anchor, root / "outside"), std::nullopt);
  EXPECT_EQ(FollowLinksBelow(anchor, anchor / "inner"), anchor / "inner");
}

TEST(PathSafetyContainmentTest, ComparesNormalisedComponentsExactly) {
  const struct {
    const char* root;
    const char* candidate;
    bool inside_or_same;
    bool strictly_inside;
  } cases[] = {
      {"/srv/dest", "/srv/dest", true, false},
      {"/srv/dest/", "/srv/dest", true, false},
      {"/srv/dest", "/srv/dest/", true, false},
      {"/srv/dest/", "/srv/dest/", true, false},
      {"/srv/dest//", "/srv/dest/a", true, true},
      {"/srv/dest", "/srv/dest/a/b", true, true},
      {"/srv/dest", "/srv/dest/a/..", true, false},
      {"/srv/dest", "/srv/dest/../dest/a", true, true},
      {"/srv/dest", "/srv/dest/../x", false, false},
      {"/srv/dest", "/srv/destination", false, false},
      {"/srv/dest", "/srv/dest-evil/x", false, false},
      {"/srv/dest", "/srv", false, false},
      // Another letter case is another folder on this machine's disk, where a write or a
      // removal lands as the path is spelled.
      {"/srv/dest", "/srv/Dest/a", false, false},
      {"/srv/dest", "/SRV/DEST", false, false},
      {"/srv/Dest", "/srv/dest/a", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInsideOrSame(c.root, c.candidate), c.inside_or_same)
        << c.candidate << " in " << c.root;
    EXPECT_EQ(IsStrictlyInside(c.root, c.candidate), c.strictly_inside)
        << c.candidate << " below " << c.root;
  }
}

// The machine's paths as Windows compares them: "C:\A" and "c:\a\" are one folder, and no
// name merely beginning like the folder, nor a path that climbs out of it, lies inside it.
TEST(PathSafetyContainmentTest, TheSameFolderAndInsideItAreJudgedInTheWindowsNormalForm) {
  const struct {
    const char* a;
    const char* b;
    bool same;
    bool b_strictly_inside_a;
  } cases[] = {
      {"/m/C/A", "/m/C/a", true, false},
      {"/m/C/A", "/m/c/a/", true, false},
      {"/m/C/A", "/m/C/./A/.", true, false},
      {"/m/C/A", "/m/C/X/../a", true, false},
      {"/m/C/\xC3\x84x", "/m/C/\xC3\xA4x", true, false},  // Äx and äx
      {"/m/C/A", "/m/C/A.", true, false},                 // a trailing dot is dropped
      {"/m/C/A", "/m/C/A ", true, false},                 // and a trailing blank
      {"/m/C/A", "/m/C/a/Services", false, true},
      {"/m/C/A", "/m/C/a./x", false, true},  // one dot of an inner name too
      {"/m/C/\xC3\x84x", "/m/C/\xC3\xA4X/Web", false, true},
      // Never the same, never inside.
      {"/m/C/A", "/m/C/AB", false, false},
      {"/m/C/A", "/m/C/AB/x", false, false},
      {"/m/C/A", "/m/C/A/../B", false, false},
      {"/m/C/A", "/m/C/a/../B/x", false, false},
      {"/m/C/A", "/m/C/A /x", false, false},  // an inner name keeps its blank: "A " is another
      {"/m/C/A", "/m/C/A../x", false, false},
      {"/m/C/A", "/m/C", false, false},
      {"/m/C/A", "/m/D/A", false, false},
      {"/m/C/A", "/m/C/\xC3\x84", false, false},
  };
  for (const auto& c : cases) {
    // The program's paths are made from its UTF-8 text (a narrow string is not read as UTF-8
    // on Windows).
    const std::filesystem::path a = PathFromUtf8(c.a);
    const std::filesystem::path b = PathFromUtf8(c.b);
    EXPECT_EQ(SameFolder(a, b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(SameFolder(b, a), c.same) << c.b << " and " << c.a;
    EXPECT_EQ(IsInsideOrSameFolder(a, b), c.same || c.b_strictly_inside_a) << c.b << " in " << c.a;
    EXPECT_EQ(IsStrictlyInsideFolder(a, b), c.b_strictly_inside_a) << c.b << " below " << c.a;
  }
  EXPECT_FALSE(SameFolder("", "/m/C/A"));
}

TEST(PathSafetyContainmentTest, ComponentsMeetAsWindowsComparesNames) {
  EXPECT_EQ(PathComponentKey("Update Service", false), PathComponentKey("update service", false));
  EXPECT_EQ(PathComponentKey("\xC3\xA4", false), PathComponentKey("\xC3\x84", false));
  EXPECT_EQ(PathComponentKey("a. .", true), PathComponentKey("A", true));
  EXPECT_NE(PathComponentKey("a ", false), PathComponentKey("A", false));
  EXPECT_EQ(PathComponentKey("a.", false), PathComponentKey("A", false));
  EXPECT_EQ(PathComponentKey("...", true), "...") << "a name of dots alone is kept whole";
  EXPECT_TRUE(IsComponentNamed("services", "Services"));
  EXPECT_FALSE(IsComponentNamed("Service", "Services"));
}

TEST(PathSafetyContainmentTest, NormalisesARootWithoutItsTrailingSeparator) {
  using morvantel::testing::AbsolutePath;
  const std::string dest = AbsolutePath("srv/pkg/dest").string();
  EXPECT_EQ(NormalizeRoot("/srv/pkg/dest/").string(), dest);
  EXPECT_EQ(NormalizeRoot("/srv/pkg/dest//").string(), dest);
  EXPECT_EQ(NormalizeRoot("/srv/pkg/./x/../dest").string(), dest);
  EXPECT_EQ(NormalizeRoot("/").string(), AbsolutePath("").string());
  EXPECT_EQ(NormalizeRoot("relative/dir/"), stdfs::current_path() / "relative" / "dir");
}

// A path that is normal already is given back as it is; every other form is normalised in
// full, and the two agree.
TEST(PathSafetyContainmentTest, APathNormalAlreadyComesBackAsTheFullNormalisationGivesIt) {
  for (const std::string path :
       {"/srv/pkg/dest", "/srv/pkg/dest.", "/srv/.hidden/..name", "/a", "/srv//pkg", "//srv/pkg",
        "/srv/pkg/", "/srv/./pkg", "/srv/../pkg", "/srv/pkg/.", "/srv/pkg/..", "/.", "/..", "/",
        "srv/pkg", "./srv", "/srv/p\\kg", "/SRV/Pkg/File-1.DLL"}) {
    stdfs::path full = stdfs::absolute(stdfs::path(path)).lexically_normal();
    while (full.has_relative_path() && full.filename().empty()) full = full.parent_path();
    EXPECT_EQ(NormalizeRoot(path).native(), full.native()) << path;
  }
}

}  // namespace
}  // namespace morvantel::common::fs
