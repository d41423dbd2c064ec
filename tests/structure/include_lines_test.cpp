/*
 * Writes small source trees into a temporary folder and checks which includes ReadIncludes returns
 * and how Describe prints them.
 */
#include "tests/structure/include_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::testing::structure {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

TEST(ReadIncludesTest, ReadsTreeIncludesWithTheirLinesAndResolvesRelativeOnes) {
  const TempDir tree;
  WriteFile(tree / "core/feed/a.cpp",
            "#include \"core/feed/a.h\"\n"
            "\n"
            "#include <string>\n"
            "  #  include \"common/net/url.h\"\n"
            "// #include \"frontend/program.h\"\n"
            "#include \"../deploy/d.h\"\n"
            "#include \"missing.h\"\n");
  WriteFile(tree / "core/deploy/d.h", "#pragma once\n");
  const auto includes = ReadIncludes(tree.path(), {"common", "core"});
  // Only a.cpp has includes, so the order here is its line order and does not hang on the
  // directory walk. <string> and "missing.h" drop out because neither starts with a top folder nor
  // exists beside a.cpp.
  EXPECT_THAT(includes, ElementsAre(Field(&IncludeLine::included, "core/feed/a.h"),
                                    Field(&IncludeLine::included, "common/net/url.h"),
                                    Field(&IncludeLine::included, "core/deploy/d.h")));
  ASSERT_EQ(includes.size(), 3u);
  EXPECT_EQ(Describe(includes[1]), "core/feed/a.cpp:4 includes \"common/net/url.h\"");
  EXPECT_EQ(Describe(includes[2]), "core/feed/a.cpp:6 includes \"../deploy/d.h\"");
}

TEST(ReadIncludesTest, OnlySourcesBelowTheGivenFoldersCount) {
  const TempDir tree;
  WriteFile(tree / "core/feed/notes.txt", "#include \"frontend/program.h\"\n");
  WriteFile(tree / "core/feed/gen.inc", "#include \"frontend/program.h\"\n");
  WriteFile(tree / "tests/core/t.cpp", "#include \"frontend/program.h\"\n");
  WriteFile(tree / "bench/b.cpp", "#include \"frontend/program.h\"\n");
  // "frontend" is a top folder here, so any of these includes would resolve if its file were read.
  // The tree has no such folder, which also covers the skipping of a missing one.
  EXPECT_THAT(ReadIncludes(tree.path(), {"core", "frontend"}), IsEmpty());
}

}  // namespace
}  // namespace morvantel::testing::structure
