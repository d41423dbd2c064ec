// Product code changes and opens files only through the file interface of common/fs, so that
// the rules of the machine's file system (names that ignore case, files in use, a drive's
// capacity) hold for every change it makes. Only the interface's implementations and the
// simulated machine itself (which stands where Windows would) reach the disk directly.
//
// files_not_on_the_file_interface.txt lists the product files that still change or open
// files themselves: it is the work left. A file off the list that does so fails the test, and
// so does a file on the list that no longer does, so the list only shrinks: a file moved onto
// the interface leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/structure/file_access_calls.h"
#include "tests/structure/layer_rules.h"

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

std::string ReadText(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every product source (tree path) with its direct file access calls.
const std::map<std::string, std::vector<FileAccessCall>>& ProductCalls() {
  static const auto calls = [] {
    std::map<std::string, std::vector<FileAccessCall>> found;
    const stdfs::path root = MORVANTEL_SOURCE_DIR;
    for (const auto& layer : kLayers) {
      for (const auto& entry : stdfs::recursive_directory_iterator(root / layer)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const std::string tree_path = entry.path().lexically_relative(root).generic_string();
        if (MayReachTheDisk(tree_path)) continue;
        // A source sees the aliases its own header declares.
        std::set<std::string> aliases;
        if (extension == ".cpp") {
          stdfs::path header = entry.path();
          header.replace_extension(".h");
          if (stdfs::exists(header)) aliases = FilesystemAliases(ReadText(header));
        }
        found.emplace(tree_path, FileAccessCalls(ReadText(entry.path()), tree_path, aliases));
      }
    }
    return found;
  }();
  return calls;
}

std::set<std::string> FilesNotYetMoved() {
  const stdfs::path list =
      stdfs::path(MORVANTEL_SOURCE_DIR) / "tests/structure/files_not_on_the_file_interface.txt";
  std::ifstream in(list);
  std::set<std::string> files;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() != '#') files.insert(line);
  }
  return files;
}

TEST(FileInterfaceStructureTest, NoProductFileOffTheListChangesOrOpensFilesItself) {
  ASSERT_GT(ProductCalls().size(), 100u) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  const std::set<std::string> not_moved = FilesNotYetMoved();
  std::string found;
  for (const auto& [file, calls] : ProductCalls()) {
    if (not_moved.contains(file)) continue;
    for (const auto& call : calls) found += Describe(call) + "\n";
  }
  EXPECT_TRUE(found.empty()) << "use common::fs::Files() instead:\n" << found;
}

TEST(FileInterfaceStructureTest, EveryFileOnTheListStillDoesSoTheListOnlyShrinks) {
  const std::set<std::string> not_moved = FilesNotYetMoved();
  ASSERT_FALSE(not_moved.empty());
  std::set<std::string> still_calling;
  for (const auto& [file, calls] : ProductCalls()) {
    if (!calls.empty()) still_calling.insert(file);
  }
  std::string stale;
  for (const auto& file : not_moved) {
    if (!still_calling.contains(file)) stale += file + "\n";
  }
  EXPECT_TRUE(stale.empty()) << "moved onto the file interface (or gone): take off the list\n"
                             << stale;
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
