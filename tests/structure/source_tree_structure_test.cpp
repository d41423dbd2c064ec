// The module rules of the product tree, checked on the tree as it stands: layers include
// only downwards, no folders of one layer include each other, no libraries link each
// other, and product code neither includes nor links the simulated machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/structure/include_lines.h"
#include "tests/structure/layer_rules.h"
#include "tests/structure/link_graph.h"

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

TEST_F(SourceTreeStructureTest, NoLibrariesLinkEachOtherInACycle) {
  const auto targets = ReadLinkGraph(MORVANTEL_LINK_GRAPH);
  ASSERT_GT(targets.size(), 10u) << "no targets in " << MORVANTEL_LINK_GRAPH;
  const auto found = LinkCycles(targets);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

}  // namespace
}  // namespace morvantel::testing::structure
