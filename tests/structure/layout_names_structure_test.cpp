// The names of an installation folder are spelt once, in
// common/instance_layout/instance_layout.h, and every module reaches them through the layout
// there: a module that joins "Setup" or "Services" into a path itself keeps a second copy of
// the layout, which the next change to the layout misses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/structure/layer_rules.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

// The names of the installation folder's own parts: its "Setup" folder with the manifests
// and the queue, the hosts' folders, the folder's copy of the instance id. The names an
// instance's folder shares with other trees ("Logs", "Web", "Apps", "Version" and the like,
// which a seed tree, a template and the portal's App_Data have too) cannot be told apart by
// their spelling, and are left to the layout's own review.
const std::set<std::string>& LayoutNames() {
  static const std::set<std::string> names = {"Setup",
                                              "Services",
                                              "Application Service",
                                              "Workflow Service",
                                              "Update Service",
                                              "register-queue.json",
                                              "instance.fingerprint",
                                              "instance-"};
  return names;
}

bool NamesASeparator(const std::string& token) {
  std::string lower = token;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return IsIdentifierToken(token) && lower.find("separator") != std::string::npos;
}

// Where a file's text joins a layout name into a path: next to a "/" of paths, in the
// arguments of a path join, next to a separator it is concatenated with, or as a constant
// named for a folder or a prefix; and the manifests' prefix anywhere. "file:line \"Name\"".
std::vector<std::string> LayoutNamesJoined(std::string_view text, const std::string& file) {
  const std::vector<SourceToken> tokens = TokenizeSource(text);
  const auto at = [&](std::size_t i) -> const std::string& {
    static const std::string kNone;
    return i < tokens.size() ? tokens[i].text : kNone;
  };
  // The token ranges of the arguments of every Join(...) and JoinPath(...).
  std::vector<std::pair<std::size_t, std::size_t>> joins;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if ((at(i) != "Join" && at(i) != "JoinPath") || at(i + 1) != "(") continue;
    int depth = 0;
    std::size_t end = i + 1;
    for (; end < tokens.size(); ++end) {
      if (at(end) == "(") ++depth;
      if (at(end) == ")" && --depth == 0) break;
    }
    joins.emplace_back(i + 1, end);
  }
  std::vector<std::string> found;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& name = tokens[i].literal;
    if (at(i) != "\"\"" || !LayoutNames().contains(name)) continue;
    const std::string before = i > 0 ? at(i - 1) : "";
    const std::string& after = at(i + 1);
    const bool in_join = std::any_of(joins.begin(), joins.end(), [i](const auto& range) {
      return range.first < i && i < range.second;
    });
    const bool joined = name == "instance-" || before == "/" || after == "/" || in_join ||
                        (before == "+" && i > 1 && NamesASeparator(at(i - 2))) ||
                        (after == "+" && NamesASeparator(at(i + 2))) ||
                        (before == "=" && i > 1 &&
                         (at(i - 2).ends_with("Folder") || at(i - 2).ends_with("FolderName") ||
                          at(i - 2).ends_with("Prefix") || at(i - 2).ends_with("Dir")));
    if (joined) found.push_back(file + ":" + std::to_string(tokens[i].line) + " \"" + name + "\"");
  }
  return found;
}

TEST(LayoutNamesStructureTest, NoModuleSpellsTheLayoutsNamesInAPathOfItsOwn) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  std::size_t files = 0;
  std::string found;
  for (const std::string& tree_path : ProductSources(root)) {
    ++files;
    if (tree_path.starts_with("common/instance_layout/")) continue;
    for (const std::string& use : LayoutNamesJoined(ReadSourceText(root / tree_path), tree_path)) {
      found += use + "\n";
    }
  }
  ASSERT_GT(files, 100u) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  EXPECT_TRUE(found.empty()) << "take these from common/instance_layout/instance_layout.h:\n"
                             << found;
}

// The reader of the joins, on the forms the tree writes paths in.
struct JoinCase {
  const char* name;
  const char* text;
  std::vector<std::string> found;
};

class LayoutNamesJoinedTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(LayoutNamesJoinedTest, FindsTheNamesAPathIsMadeOf) {
  EXPECT_EQ(LayoutNamesJoined(GetParam().text, "x.cpp"), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LayoutNamesJoinedTest,
    ::testing::Values(
        JoinCase{"PathOperator",
                 "auto a = root / \"Setup\";\nauto b = \"Services\" / x;",
                 {"x.cpp:1 \"Setup\"", "x.cpp:2 \"Services\""}},
        JoinCase{"JoinArguments",
                 "auto p = Join(root, {\"Services\", \"Application Service\", name});",
                 {"x.cpp:1 \"Services\"", "x.cpp:1 \"Application Service\""}},
        JoinCase{"ConcatenatedWithASeparator",
                 "return root + separator + \"Services\" + kSeparator + host;",
                 {"x.cpp:1 \"Services\""}},
        JoinCase{"AConstantOfItsOwn",
                 "constexpr std::string_view kServicesFolderName = \"Services\";\n"
                 "constexpr std::string_view kPrefix = \"instance-\";",
                 {"x.cpp:1 \"Services\"", "x.cpp:2 \"instance-\""}},
        JoinCase{"RecordMembersMessagesAndCommentsAreNoPaths",
                 "w.List(\"Services\", r.Services);\nconst auto kCategory = \"Setup\";\n"
                 "Report(\"Version \" + v);\n// root / \"Setup\"\nif (kind == \"Web\") {}",
                 {}}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::testing::structure
