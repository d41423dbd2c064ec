// Product code makes a path from its UTF-8 text only through common::fs::PathFromUtf8: a
// narrow string given to std::filesystem::path is read as UTF-8 on Linux but not on Windows
// (MinGW's library takes it byte by byte), where a name beyond ASCII would reach the system
// as other characters and not come back as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/structure/file_access_calls.h"
#include "tests/structure/layer_rules.h"
#include "tests/structure/narrow_path_text.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

// The sources that may make a path from narrow text: the helper itself, and the modules of
// the simulated machine, which the Windows build never compiles (paths there are the Linux
// build's, narrow and UTF-8).
bool MayMakePathsFromNarrowText(const std::string& tree_path) {
  static const std::vector<std::string> kFolders = {
      "platform/machine_state/", "platform/winsim/", "platform/winsim_tools/",
      "platform/testhost/", "platform/name_lookup/"};
  if (tree_path == "common/fs/path_text.h") return true;
  if (tree_path.starts_with("platform/machine_files/")) return !tree_path.ends_with("_win32.cpp");
  return std::any_of(kFolders.begin(), kFolders.end(),
                     [&](const std::string& folder) { return tree_path.starts_with(folder); });
}

// The product's sources and those of its programs in tools/.
std::vector<std::string> SourcesToCheck(const stdfs::path& root) {
  std::vector<std::string> sources = ProductSources(root);
  for (const auto& entry : stdfs::recursive_directory_iterator(root / "tools")) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    sources.push_back(entry.path().lexically_relative(root).generic_string());
  }
  return sources;
}

TEST(PathTextStructureTest, NoProductFileMakesAPathFromNarrowText) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  const std::vector<std::string> sources = SourcesToCheck(root);
  ASSERT_GT(sources.size(), 100u) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  std::string found;
  for (const std::string& tree_path : sources) {
    if (MayMakePathsFromNarrowText(tree_path)) continue;
    // A source sees the aliases its own header declares.
    std::set<std::string> aliases;
    if (tree_path.ends_with(".cpp")) {
      stdfs::path header = root / tree_path;
      header.replace_extension(".h");
      if (stdfs::exists(header)) aliases = FilesystemAliases(ReadSourceText(header));
    }
    for (const auto& place : NarrowPathTexts(ReadSourceText(root / tree_path), tree_path, aliases)) {
      found += Describe(place) + "\n";
    }
  }
  EXPECT_TRUE(found.empty()) << "make the path with common::fs::PathFromUtf8:\n" << found;
}

// The reader of the places, on the forms the tree writes them in.
struct PlaceCase {
  const char* name;
  const char* file;
  const char* text;
  std::vector<std::string> forms;
};

class NarrowPathTextsTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(NarrowPathTextsTest, FindsThePathsMadeFromNarrowText) {
  std::vector<std::string> forms;
  for (const auto& place : NarrowPathTexts(GetParam().text, GetParam().file)) {
    forms.push_back(place.form);
  }
  EXPECT_EQ(forms, GetParam().forms);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NarrowPathTextsTest,
    ::testing::Values(
        PlaceCase{"Constructions",
                  "x.cpp",
                  "namespace fs = std::filesystem;\n"
                  "auto a = fs::path(name); auto b = std::filesystem::path{std::string(v)};",
                  {"path(text)", "path(text)"}},
        PlaceCase{"ConstructionsOfNothingALiteralOrWideText",
                  "x.cpp",
                  "namespace fs = std::filesystem;\n"
                  "auto a = fs::path(); fs::path b{}; auto c = fs::path(\"Web\");\n"
                  "auto d = fs::path(L\"C:\\\\Windows\"); auto e = fs::path(std::wstring(t, n));",
                  {}},
        PlaceCase{"WindowsAnswersInAWindowsSource",
                  "x_win32.cpp",
                  "namespace fs = std::filesystem;\nreturn fs::path(name);",
                  {}},
        PlaceCase{"JoinsWithNarrowText",
                  "x.cpp",
                  "auto a = dir / std::string(part); dir /= std::to_string(pid);\n"
                  "auto b = dir / (name + \".lock\"); auto c = dir / (std::string(k) + v);",
                  {"path / text", "path / text", "path / text", "path / text"}},
        PlaceCase{"JoinsTheReaderCannotTell",
                  "x.cpp",
                  "auto a = dir / name; auto b = dir / \"Web\"; int c = (a + 1) / (b + 2);\n"
                  "auto d = dir / PathFromUtf8(name + \".lock\");",
                  {}},
        PlaceCase{"Declarations",
                  "x.cpp",
                  "namespace fs = std::filesystem;\n"
                  "fs::path a = std::string(v); fs::path b(std::string(v) + \"x\");\n"
                  "fs::path F(std::string_view text); fs::path c = other;",
                  {"path name = text", "path name(text)"}},
        PlaceCase{"Renames",
                  "x.cpp",
                  "p.replace_filename(std::string(n)); q->replace_extension(name + \".bak\");\n"
                  "p.replace_extension(\".bak\"); p.replace_filename(other);",
                  {"replace_filename(text)", "replace_extension(text)"}},
        PlaceCase{"CommentsAndLiterals",
                  "x.cpp",
                  "// fs::path(name)\nconst char* t = \"std::filesystem::path(name)\";",
                  {}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(NarrowPathTextsOfASourceTest, SeeTheAliasesOfItsHeaderAndNameTheLine) {
  const auto places = NarrowPathTexts("\nreturn fs::path(text);", "core/x.cpp", {"fs"});
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(Describe(places[0]), "core/x.cpp:2 (path(text))");
}

}  // namespace
}  // namespace morvantel::testing::structure
