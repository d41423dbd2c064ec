#include "common/archive/contained_path.h"
#include "common/text/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/native_path.h"

namespace morvantel::common::archive {
namespace {

TEST(ContainedPathTest, ResolvesOnlyNamesThatStayStrictlyBelowTheRoot) {
  const std::filesystem::path root = morvantel::testing::AbsolutePath("srv/pkg/dest");
  // A rooted name without a drive names the root's drive only where paths have no drives;
  // below a root that has one (Windows), it is not taken for a path inside it.
  const char* rooted_inside = root.has_root_name() ? nullptr : "x";
  const struct {
    std::string name;
    const char* expected;  // below the root, in '/' form; nullptr: refused
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      // A rooted name replaces the root, as on Windows; inside the root it is harmless.
      {"/srv/pkg/dest/x", rooted_inside},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"..\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"C:/x", nullptr},
      {"c:x", nullptr},
      {"//server/share/x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"a/..", nullptr},
      // A sibling that shares the root's text as a prefix is outside.
      {"../dest-evil/x", nullptr},
      {"/srv/pkg/dest-evil/x", nullptr},
      // Another spelling of the root's case is another folder on this file system.
      {common::text::ToUpperAscii("/srv/pkg/dest") + "/x", nullptr},
      {"/srv/pkg/Dest/x", nullptr},
  };
  for (const auto& c : cases) {
    const auto resolved = ResolveStrictlyInside(root, c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(resolved, std::nullopt) << "'" << c.name << "' -> " << resolved->string();
    } else {
      ASSERT_TRUE(resolved.has_value()) << c.name;
      EXPECT_EQ(resolved->string(), morvantel::testing::NativeText(root / c.expected)) << c.name;
    }
  }
}

// The root spellings and the containment rule itself are common/fs's (path_safety_test).
TEST(ContainedPathTest, SegmentNames) {
  for (const char* good : {"Morvantel.Gate", "1.0.0", "a..b", "x.nupkg"}) {
    EXPECT_TRUE(IsSinglePathSegment(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/x", "C:x", "..\\..\\x"}) {
    EXPECT_FALSE(IsSinglePathSegment(bad)) << bad;
  }
}

}  // namespace
}  // namespace morvantel::common::archive
