#include "common/fs/path_safety.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
      // Another letter case is another folder on this machine's file system.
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

TEST(PathSafetyContainmentTest, NormalisesARootWithoutItsTrailingSeparator) {
  EXPECT_EQ(NormalizeRoot("/srv/pkg/dest/").string(), "/srv/pkg/dest");
  EXPECT_EQ(NormalizeRoot("/srv/pkg/dest//").string(), "/srv/pkg/dest");
  EXPECT_EQ(NormalizeRoot("/srv/pkg/./x/../dest").string(), "/srv/pkg/dest");
  EXPECT_EQ(NormalizeRoot("/").string(), "/");
  EXPECT_EQ(NormalizeRoot("relative/dir/"), stdfs::current_path() / "relative" / "dir");
}

}  // namespace
}  // namespace morvantel::common::fs
