#include "common/archive/contained_path.h"
#include "common/text/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::archive {
namespace {

TEST(ContainedPathTest, ResolvesOnlyNamesThatStayStrictlyBelowTheRoot) {
  const std::filesystem::path root = "/srv/pkg/dest";
  const struct {
    std::string name;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"a/b.txt", "/srv/pkg/dest/a/b.txt"},
      {"a\\b.txt", "/srv/pkg/dest/a/b.txt"},
      {"./a/./b", "/srv/pkg/dest/a/b"},
      {"a/../b", "/srv/pkg/dest/b"},
      // A rooted name replaces the root, as on Windows; inside the root it is harmless.
      {"/srv/pkg/dest/x", "/srv/pkg/dest/x"},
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
      EXPECT_EQ(resolved->string(), c.expected) << c.name;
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
