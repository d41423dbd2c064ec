// Product code changes and opens files only through the file interface of common/fs, so that
// the rules of the machine's file system (names that ignore case, files in use, a drive's
// capacity) hold for every change it makes. Only the interface's implementations and the
// simulated machine itself (which stands where Windows would) reach the disk directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/structure/file_access_calls.h"
#include "tests/structure/layer_rules.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

// The folders whose files reach the disk themselves by right: the interface's implementations
// and the simulated machine.
bool MayReachTheDisk(const std::string& tree_path) {
  static const std::vector<std::string> kFolders = {"platform/machine_files/",
                                                    "platform/machine_state/", "platform/winsim/",
                                                    "platform/winsim_tools/", "platform/testhost/"};
  if (tree_path.starts_with("common/fs/file_system")) return true;
  return std::any_of(kFolders.begin(), kFolders.end(),
                     [&](const std::string& folder) { return tree_path.starts_with(folder); });
}

// Every product source (tree path) with its direct file access calls.
const std::map<std::string, std::vector<FileAccessCall>>& ProductCalls() {
  static const auto calls = [] {
    std::map<std::string, std::vector<FileAccessCall>> found;
    const stdfs::path root = MORVANTEL_SOURCE_DIR;
    for (const std::string& tree_path : ProductSources(root)) {
      if (MayReachTheDisk(tree_path)) continue;
      // A source sees the aliases its own header declares.
      std::set<std::string> aliases;
      if (tree_path.ends_with(".cpp")) {
        stdfs::path header = root / tree_path;
        header.replace_extension(".h");
        if (stdfs::exists(header)) aliases = FilesystemAliases(ReadSourceText(header));
      }
      found.emplace(tree_path,
                    FileAccessCalls(ReadSourceText(root / tree_path), tree_path, aliases));
    }
    return found;
  }();
  return calls;
}

TEST(FileInterfaceStructureTest, NoProductFileChangesOrOpensFilesItself) {
  ASSERT_GT(ProductCalls().size(), 100u) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  std::string found;
  for (const auto& [file, calls] : ProductCalls()) {
    for (const auto& call : calls) found += Describe(call) + "\n";
  }
  EXPECT_TRUE(found.empty()) << "use common::fs::Files() instead:\n" << found;
}

// The reader of the calls, on the forms the tree writes them in.
struct CallCase {
  const char* name;
  const char* text;
  std::vector<std::string> calls;
};

class FileAccessCallsTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(FileAccessCallsTest, FindsTheCallsThatReachTheDisk) {
  std::vector<std::string> calls;
  for (const auto& call : FileAccessCalls(GetParam().text, "x.cpp")) calls.push_back(call.call);
  EXPECT_EQ(calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FileAccessCallsTest,
    ::testing::Values(
        CallCase{"Qualified",
                 "void f() { std::filesystem::remove_all(p); }",
                 {"std::filesystem::remove_all"}},
        CallCase{"Alias",
                 "namespace stdfs = std::filesystem;\n"
                 "void f() { stdfs::rename(a, b); stdfs::create_directories(c); }",
                 {"std::filesystem::rename", "std::filesystem::create_directories"}},
        CallCase{"AliasOfAnotherNamespace",
                 "namespace fs = morvantel::common::fs;\nvoid f() { fs::rename(a, b); }",
                 {}},
        CallCase{"UsingNamespace",
                 "using namespace std::filesystem;\nvoid f() { remove(p); }",
                 {"std::filesystem::remove"}},
        CallCase{"Streams",
                 "std::ifstream in(p);\nstd::ofstream out(q);",
                 {"std::ifstream", "std::ofstream"}},
        CallCase{"SystemCalls",
                 "int fd = ::open(p, O_RDONLY);\n::unlink(p);\nFILE* f = fopen(p, m);",
                 {"::open", "::unlink", "::fopen"}},
        CallCase{"LookupsAndMembers",
                 "if (std::filesystem::exists(p)) lock.open(); handle->remove(x);\n"
                 "std::filesystem::copy_options o; std::remove(b, e, v); Files().Rename(a, b);",
                 {}},
        CallCase{
            "LastWriteTimeSetButNotRead",
            "namespace fs = std::filesystem;\n"
            "void f() { std::filesystem::last_write_time(p, t); if (c) fs::last_write_time(q, t);"
            " auto w = fs::last_write_time(p); g(std::filesystem::last_write_time(p, e)); }",
            {"std::filesystem::last_write_time", "std::filesystem::last_write_time"}},
        CallCase{"CommentsAndLiterals",
                 "// std::filesystem::remove(p)\nconst char* t = \"std::ofstream\"; /* ::open( */",
                 {}}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

TEST(FileAccessCallsOfASourceTest, SeeTheAliasesOfItsHeader) {
  const auto aliases = FilesystemAliases("namespace fs = std::filesystem;\nvoid F(fs::path);");
  EXPECT_EQ(aliases, std::set<std::string>{"fs"});
  const auto calls = FileAccessCalls("void F(fs::path p) { fs::remove(p); }", "x.cpp", aliases);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Describe(calls[0]), "x.cpp:1 (std::filesystem::remove)");
}

}  // namespace
}  // namespace morvantel::testing::structure
