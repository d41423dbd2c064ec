/*
 * Tests both name checks on definitions written by hand, and the reader of target sources on a
 * temporary file. No source text is parsed here: a definition is given as file, line, name, kind
 * and, for an alias, what it stands for. Expected messages are compared whole, which also fixes
 * the order of names and places.
 */
#include "tests/structure/name_clashes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::testing::structure {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Materializer counts three times although two of its definitions share a header, and a class and
// a struct count alike. Installer::Run and Loader::Run differ in their full names, so the shared
// last part is no duplicate.
TEST(DuplicateTypeNamesTest, EveryDefinitionOfASharedNameIsNamed) {
  const std::vector<DefinedName> types = {
      {"core/a/materializer.h", 10, "Materializer", "class", ""},
      {"core/a/reader.h", 4, "Reader", "struct", ""},
      {"core/a/materializer.h", 40, "Materializer", "class", ""},
      {"platform/b/installer.h", 7, "Installer::Run", "struct", ""},
      {"core/c/loader.h", 9, "Loader::Run", "struct", ""},
      {"frontend/materializer.cpp", 3, "Materializer", "struct", ""},
  };
  EXPECT_THAT(DuplicateTypeNames(types),
              ElementsAre("Materializer is defined 3 times: core/a/materializer.h:10 (class) "
                          "core/a/materializer.h:40 (class) frontend/materializer.cpp:3 (struct)"));
}

// Builds the lookup table keyed by tree path, filling in only the file-local names, the one part
// FileLocalClashes reads.
std::map<std::string, SourceNames> Sources(
    const std::map<std::string, std::vector<DefinedName>>& file_local) {
  std::map<std::string, SourceNames> names;
  for (const auto& [file, defined] : file_local) names[file].file_local = defined;
  return names;
}

// The third source shares the target but not the name, so it must not appear in the message.
TEST(FileLocalClashesTest, ANameInTwoSourcesOfOneTargetNamesBothFilesAndTheName) {
  const auto names = Sources({
      {"tests/core/store/a_test.cpp",
       {{"tests/core/store/a_test.cpp", 12, "CatalogueCase", "struct", ""}}},
      {"tests/core/store/b_test.cpp",
       {{"tests/core/store/b_test.cpp", 30, "CatalogueCase", "struct", ""}}},
      {"tests/core/store/c_test.cpp",
       {{"tests/core/store/c_test.cpp", 5, "OtherCase", "struct", ""}}},
  });
  const std::vector<TargetSources> targets = {
      {"core_tests",
       {"tests/core/store/a_test.cpp", "tests/core/store/b_test.cpp",
        "tests/core/store/c_test.cpp"}},
  };
  EXPECT_THAT(FileLocalClashes(targets, names),
              ElementsAre("core_tests: the file-local name CatalogueCase is defined in "
                          "tests/core/store/a_test.cpp:12 (struct) "
                          "tests/core/store/b_test.cpp:30 (struct)"));
}

// In target one, Describe is defined twice but only in a.cpp, and fs means the same in both files,
// so neither clashes. The Describe in c.cpp belongs to target two. Args stands for two different
// things, which leaves it as the single message.
TEST(FileLocalClashesTest, OtherTargetsOverloadsInOneFileAndOneAliasTwiceDoNotClash) {
  const auto names = Sources({
      {"a.cpp",
       {{"a.cpp", 1, "Describe", "function", ""},
        {"a.cpp", 9, "Describe", "function", ""},
        {"a.cpp", 2, "fs", "alias", "namespace std :: filesystem"},
        {"a.cpp", 3, "Args", "alias", "std :: vector < int >"}}},
      {"b.cpp",
       {{"b.cpp", 2, "fs", "alias", "namespace std :: filesystem"},
        {"b.cpp", 4, "Args", "alias", "RoadArgs"}}},
      {"c.cpp", {{"c.cpp", 1, "Describe", "function", ""}}},
  });
  const std::vector<TargetSources> targets = {
      {"one", {"a.cpp", "b.cpp", "a.h", "../build/generated.cpp"}},
      {"two", {"c.cpp"}},
  };
  // Two aliases of one name clash unless they name the same thing.
  EXPECT_THAT(FileLocalClashes(targets, names),
              ElementsAre("one: the file-local name Args is defined in a.cpp:3 (alias) "
                          "b.cpp:4 (alias)"));
}

TEST(ReadTargetSourcesTest, ReadsOneTargetALineWithItsSources) {
  TempDir dir;
  const auto file = dir / "target_sources.tsv";
  // The text holds three lines but two targets: "empty" has no tab and so no sources, and the
  // blank last line is dropped.
  WriteFile(file, "core_tests\ttests/core/a_test.cpp\ttests/core/b_test.cpp\nempty\n\n");
  const auto targets = ReadTargetSources(file);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].target, "core_tests");
  EXPECT_THAT(targets[0].sources, ElementsAre("tests/core/a_test.cpp", "tests/core/b_test.cpp"));
  EXPECT_EQ(targets[1].target, "empty");
  EXPECT_THAT(targets[1].sources, IsEmpty());
  EXPECT_THROW(ReadTargetSources(dir / "missing.tsv"), std::runtime_error);
}

}  // namespace
}  // namespace morvantel::testing::structure
