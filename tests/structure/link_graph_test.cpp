/*
 * Tests the reading of the link graph and the two checks on it with small graphs written in place.
 * The check tests compare whole messages in order, so a change to the wording or to the sorting of
 * results shows up here. The reader tests go through a real file in a temporary folder.
 */
#include "tests/structure/link_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::testing::structure {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first list holds the simulated-machine folders, the second the allowed pairs: the folder
// that links, then the folder it may link.
LayerRules LinkRules() {
  return {{"platform/machine_state", "platform/winsim_tools"},
          {{"platform/services", "platform/machine_state"}}};
}

// Adds the simulated machine's own targets behind those under test. Their link from winsim_tools
// to machine_state must never show up in the expected messages.
std::vector<LinkedTarget> Graph(std::vector<LinkedTarget> product) {
  product.push_back({"machine_state", "platform/machine_state", {"platform_machine"}});
  product.push_back({"winsim_tools", "platform/winsim_tools", {"machine_state"}});
  return product;
}

TEST(SimulatedMachineLinkTest, AProductLibraryLinkingTheSimulationIsNamedWithItsListFile) {
  const auto found =
      SimulatedMachineLinks(Graph({{"core_deploy", "core/deploy", {"common_fs", "machine_state"}},
                                   {"frontend", "frontend", {"$<LINK_ONLY:winsim_tools>"}}}),
                            LinkRules());
  EXPECT_THAT(found, ElementsAre("core/deploy/CMakeLists.txt: core_deploy links machine_state "
                                 "(platform/machine_state), the simulated machine",
                                 "frontend/CMakeLists.txt: frontend links winsim_tools "
                                 "(platform/winsim_tools), the simulated machine"));
}

// Three links that must stay silent for different reasons: a known exception pair, a program in
// tools/, and an item whose name merely begins with machine_state.
TEST(SimulatedMachineLinkTest, TheSimulationToolsAndKnownExceptionsMayLinkIt) {
  const auto found = SimulatedMachineLinks(
      Graph({{"platform_services", "platform/services", {"machine_state"}},
             {"sample_host", "tools/sample_host", {"winsim_tools"}},
             {"machine_state_user", "core/deploy", {"machine_state_user_helpers"}}}),
      LinkRules());
  EXPECT_THAT(found, IsEmpty());
}

// The cycle is entered at core_deploy although core_input comes first in the input, because the
// edges are walked in name order. common_fs is linked but links nothing back, so it stays out of
// the message.
TEST(LinkCycleTest, ACycleThroughThreeLibrariesIsNamedOnceWithItsListFiles) {
  const auto found = LinkCycles({{"core_input", "core/input", {"core_manifest", "common_fs"}},
                                 {"core_manifest", "core/manifest", {"$<LINK_ONLY:core_deploy>"}},
                                 {"core_deploy", "core/deploy", {"core_input"}},
                                 {"common_fs", "common/fs", {}}});
  EXPECT_THAT(found, ElementsAre("link cycle core_deploy -> core_input -> core_manifest -> "
                                 "core_deploy (core/deploy/CMakeLists.txt, "
                                 "core/input/CMakeLists.txt, core/manifest/CMakeLists.txt)"));
}

// "Threads::Threads" splits into Threads twice, and no target has that name, so it adds no edge.
TEST(LinkCycleTest, LinksOneWayAndOutsideTheGraphMakeNoCycle) {
  const auto found = LinkCycles({{"frontend", "frontend", {"core_feed", "Threads::Threads"}},
                                 {"core_feed", "core/feed", {"common_fs", "OpenSSL::SSL"}},
                                 {"common_fs", "common/fs", {}}});
  EXPECT_THAT(found, IsEmpty());
}

TEST(ReadLinkGraphTest, ReadsNameFolderAndLinkedItemsSeparatedByTabs) {
  const TempDir folder;
  // The second line ends in a tab, so its folder field is present but empty, and the target must
  // still be read.
  WriteFile(folder / "graph.tsv",
            "core_deploy\tcore/deploy\tcommon_fs\t$<LINK_ONLY:pugixml::pugixml>\n"
            "top\t\n");
  const auto targets = ReadLinkGraph(folder / "graph.tsv");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].name, "core_deploy");
  EXPECT_EQ(targets[0].folder, "core/deploy");
  // The generator expression is kept as written; only the checks take it apart.
  EXPECT_THAT(targets[0].links, ElementsAre("common_fs", "$<LINK_ONLY:pugixml::pugixml>"));
  EXPECT_EQ(targets[1].name, "top");
  EXPECT_THAT(targets[1].links, IsEmpty());
}

// An empty graph would let both checks pass without looking at anything, so a missing file has to
// throw.
TEST(ReadLinkGraphTest, AMissingGraphIsAnErrorNotAnEmptyGraph) {
  const TempDir folder;
  EXPECT_THROW(ReadLinkGraph(folder / "graph.tsv"), std::runtime_error);
}

}  // namespace
}  // namespace morvantel::testing::structure
