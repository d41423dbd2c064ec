// The module rules of the product tree, checked on the tree as it stands: layers include
// only downwards, no folders of one layer include each other, no libraries link each
// other, and product code neither includes nor links the simulated machine. And the rules
// of its names: one class or struct of a name, and no file-local name twice in one target.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/structure/include_lines.h"
#include "tests/structure/layer_rules.h"
#include "tests/structure/link_graph.h"
#include "tests/structure/name_clashes.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

// The simulated Windows machine, its tools and its test host. The product folders listed
// with one of them are the platform modules that still read the simulated machine's
// state files themselves (the IIS configuration, the service and registry records, the
// data-protection key) rather than through a tool; each is to move behind the platform's
// tools, and until then no other product folder may join them.
const LayerRules& TreeRules() {
  static const LayerRules rules{
      {"platform/machine_state", "platform/winsim", "platform/winsim_tools", "platform/testhost"},
      {{"platform/iis", "platform/machine_state"},
       {"platform/ports", "platform/machine_state"},
       {"platform/protection", "platform/machine_state"},
       {"platform/services", "platform/machine_state"}}};
  return rules;
}

const std::vector<IncludeLine>& TreeIncludes() {
  static const std::vector<IncludeLine> includes = ReadIncludes(MORVANTEL_SOURCE_DIR, kLayers);
  return includes;
}

// Every source folder of the tree: the layers and what builds beside them.
const std::vector<std::string> kAllSourceFolders = {"common", "core",  "platform", "frontend",
                                                    "tools",  "tests", "bench",    "fuzz"};

std::string Lines(const std::vector<std::string>& messages) {
  std::string text;
  for (const auto& message : messages) text += message + "\n";
  return text;
}

class SourceTreeStructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty read would pass every rule; a tree of this size has hundreds of includes.
    ASSERT_GT(TreeIncludes().size(), 100u) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  }
};

TEST_F(SourceTreeStructureTest, NoModuleIncludesAModuleOfALayerAboveIt) {
  const auto found = UpwardIncludes(TreeIncludes());
  EXPECT_TRUE(found.empty()) << Lines(found);
}

TEST_F(SourceTreeStructureTest, NoFoldersOfOneLayerIncludeEachOther) {
  const auto found = FolderCycles(TreeIncludes());
  EXPECT_TRUE(found.empty()) << Lines(found);
}

TEST_F(SourceTreeStructureTest, ProductCodeIncludesNothingOfTheSimulatedMachine) {
  const auto found = SimulatedMachineIncludes(TreeIncludes(), TreeRules());
  EXPECT_TRUE(found.empty()) << Lines(found);
}

TEST_F(SourceTreeStructureTest, NoProductLibraryLinksTheSimulatedMachine) {
  const auto targets = ReadLinkGraph(MORVANTEL_LINK_GRAPH);
  ASSERT_GT(targets.size(), 10u) << "no targets in " << MORVANTEL_LINK_GRAPH;
  const auto found = SimulatedMachineLinks(targets, TreeRules());
  EXPECT_TRUE(found.empty()) << Lines(found);
}

// The instance layout of common/instance_layout names the instance's services, site and
// pool; the forwarding module that stood in front of it is gone.
TEST_F(SourceTreeStructureTest, NothingIncludesTheFormerServiceNamesModule) {
  const auto found = IncludesOfFolder(ReadIncludes(MORVANTEL_SOURCE_DIR, kAllSourceFolders),
                                      "platform/service_names");
  EXPECT_TRUE(found.empty()) << Lines(found);
}

// Nested classes count by their name in the classes around them (FrameworkInstaller::Run
// and OfflineFrameworkLoader::Run are two names); namespaces do not tell two apart.
TEST_F(SourceTreeStructureTest, NoTwoProductClassesOrStructsShareAName) {
  namespace fs = std::filesystem;
  const fs::path root = MORVANTEL_SOURCE_DIR;
  std::vector<DefinedName> types;
  for (const auto& layer : kLayers) {
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const auto names =
          ReadSourceNamesOfFile(root, entry.path().lexically_relative(root).generic_string());
      types.insert(types.end(), names.types.begin(), names.types.end());
    }
  }
  ASSERT_GT(types.size(), 100u) << "no classes read below " << MORVANTEL_SOURCE_DIR;
  const auto found = DuplicateTypeNames(types);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

TEST_F(SourceTreeStructureTest, NoFileLocalNameIsDefinedTwiceInOneTarget) {
  namespace fs = std::filesystem;
  const auto targets = ReadTargetSources(MORVANTEL_TARGET_SOURCES);
  ASSERT_GT(targets.size(), 10u) << "no targets in " << MORVANTEL_TARGET_SOURCES;
  std::map<std::string, SourceNames> names;
  for (const auto& target : targets) {
    for (const auto& source : target.sources) {
      if (!source.ends_with(".cpp") || names.contains(source)) continue;
      if (!fs::is_regular_file(fs::path(MORVANTEL_SOURCE_DIR) / source)) continue;
      names.emplace(source, ReadSourceNamesOfFile(MORVANTEL_SOURCE_DIR, source));
    }
  }
  ASSERT_GT(names.size(), 100u) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  const auto found = FileLocalClashes(targets, names);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

TEST_F(SourceTreeStructureTest, NoLibrariesLinkEachOtherInACycle) {
  const auto targets = ReadLinkGraph(MORVANTEL_LINK_GRAPH);
  ASSERT_GT(targets.size(), 10u) << "no targets in " << MORVANTEL_LINK_GRAPH;
  const auto found = LinkCycles(targets);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

}  // namespace
}  // namespace morvantel::testing::structure
