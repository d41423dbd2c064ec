/*
 * Feeds hand-made include lines to the layer checks and compares the messages or their number,
 * with no file read from disk. Include builds a line from two tree paths, and IncludeRules
 * supplies the simulated folders and the one exception that the simulated-machine tests share. The
 * paths need not exist, since the checks work on their text alone.
 */
#include "tests/structure/layer_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvantel::testing::structure {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The spelled and the resolved path are the same here, so the messages quote the tree path.
IncludeLine Include(std::string file, std::string included, int line = 1) {
  return {std::move(file), line, included, included};
}

// The first list holds the simulated folders, the second the pairs of product and simulated folder
// that are let through.
LayerRules IncludeRules() {
  return {{"platform/machine_state", "platform/winsim"},
          {{"platform/iis", "platform/machine_state"}}};
}

// One include and whether UpwardIncludes should report it; the name becomes part of the test's
// name, which googletest limits to letters, digits and underscores.
struct UpwardCase {
  const char* name;
  IncludeLine include;
  bool refused;
};

class UpwardIncludeTest : public ::testing::TestWithParam<UpwardCase> {};

TEST_P(UpwardIncludeTest, OnlyAnIncludeOfAHigherLayerIsRefused) {
  const auto found = UpwardIncludes({GetParam().include});
  EXPECT_EQ(found.size(), GetParam().refused ? 1u : 0u);
}

// The refused cases climb from 0 to 1, 1 to 2 and 2 to 3 in kLayers. "ConsoleOfFrontend" goes to a
// parent folder but stays in one layer, and "tools" has no layer at all.
INSTANTIATE_TEST_SUITE_P(
    Layers, UpwardIncludeTest,
    ::testing::Values(
        UpwardCase{"CommonOfPlatform", Include("common/fs/a.cpp", "platform/machine/m.h"), true},
        UpwardCase{"PlatformOfCore", Include("platform/iis/a.h", "core/feed/f.h"), true},
        UpwardCase{"CoreOfFrontend", Include("core/feed/a.cpp", "frontend/program.h"), true},
        UpwardCase{"ConsoleOfFrontend", Include("frontend/console/c.h", "frontend/x.h"), false},
        UpwardCase{"CoreOfPlatform", Include("core/feed/a.cpp", "platform/machine/m.h"), false},
        UpwardCase{"FrontendOfCommon", Include("frontend/program.cpp", "common/fs/f.h"), false},
        UpwardCase{"SameModule", Include("core/feed/a.cpp", "core/feed/b.h"), false},
        UpwardCase{"OutsideTheLayers", Include("tools/x/a.cpp", "frontend/program.h"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpwardIncludeTest, TheMessageNamesTheFileItsLineAndTheInclude) {
  EXPECT_THAT(UpwardIncludes({Include("core/feed/a.cpp", "frontend/program.h", 7)}),
              ElementsAre("core/feed/a.cpp:7 includes \"frontend/program.h\": core is below "
                          "frontend"));
}

TEST(FolderCycleTest, ACycleThroughThreeFoldersIsNamedWithAnIncludeForEachStep) {
  const std::vector<IncludeLine> includes = {
      Include("core/a/x.h", "core/b/y.h", 3), Include("core/b/y.cpp", "core/c/z.h", 4),
      Include("core/c/z.cpp", "core/a/w.h", 5), Include("core/c/z.cpp", "common/fs/f.h", 6)};
  // The steps are sorted by folder, so the message starts at core/a whatever the order of the
  // includes. The include of common/fs crosses layers and makes no step.
  EXPECT_THAT(FolderCycles(includes),
              ElementsAre("folder cycle core/a -> core/b -> core/c -> core/a: core/a/x.h:3 "
                          "includes \"core/b/y.h\"; core/b/y.cpp:4 includes \"core/c/z.h\"; "
                          "core/c/z.cpp:5 includes \"core/a/w.h\""));
}

TEST(FolderCycleTest, IncludesOneWayOrInsideOneFolderMakeNoCycle) {
  // core/a reaches core/c both directly and through core/b, but nothing leads back. The include
  // within core/c makes no step, and the frontend one has no counterpart.
  const std::vector<IncludeLine> includes = {
      Include("core/a/x.h", "core/b/y.h"), Include("core/b/y.cpp", "core/c/z.h"),
      Include("core/a/x.cpp", "core/c/z.h"), Include("core/c/z.cpp", "core/c/w.h"),
      Include("frontend/program.cpp", "frontend/console/c.h")};
  EXPECT_THAT(FolderCycles(includes), IsEmpty());
}

TEST(FolderCycleTest, FrontendFoldersIncludingEachOtherAreACycle) {
  const std::vector<IncludeLine> includes = {
      Include("frontend/program.cpp", "frontend/console/c.h"),
      Include("frontend/console/c.cpp", "frontend/program.h")};
  // Both steps lie on the same cycle, which is reported once. The files directly in "frontend"
  // count as a folder of their own beside "frontend/console".
  EXPECT_EQ(FolderCycles(includes).size(), 1u);
}

TEST(SimulatedMachineIncludeTest, ProductCodeIsRefusedTheSimulatedMachine) {
  const std::vector<IncludeLine> includes = {
      Include("core/deploy/a.cpp", "platform/machine_state/service_store.h", 9),
      Include("platform/services/s.cpp", "platform/winsim/w.h", 2),
      Include("frontend/program.cpp", "platform/machine_state/state_files.h", 4)};
  // The messages follow the order of the includes. The second case shows that sharing the platform
  // layer with the simulated machine gives a product folder no leave to include it.
  EXPECT_THAT(
      SimulatedMachineIncludes(includes, IncludeRules()),
      ElementsAre("core/deploy/a.cpp:9 includes \"platform/machine_state/service_store.h\": "
                  "product code reaches the simulated machine (platform/machine_state)",
                  "platform/services/s.cpp:2 includes \"platform/winsim/w.h\": product "
                  "code reaches the simulated machine (platform/winsim)",
                  "frontend/program.cpp:4 includes \"platform/machine_state/state_files.h\": "
                  "product code reaches the simulated machine (platform/machine_state)"));
}

TEST(SimulatedMachineIncludeTest, TheSimulationItselfAndKnownExceptionsPass) {
  // Each line passes for its own reason: the first two files belong to the simulated machine
  // themselves, the third matches the known exception, and the last lies outside the layers and so
  // is not product code.
  const std::vector<IncludeLine> includes = {
      Include("platform/winsim/tool.cpp", "platform/machine_state/service_store.h"),
      Include("platform/machine_state/s.cpp", "platform/machine/machine.h"),
      Include("platform/iis/site.cpp", "platform/machine_state/iis_configuration.h"),
      Include("tools/sample_host/h.cpp", "platform/machine_state/state_files.h")};
  EXPECT_THAT(SimulatedMachineIncludes(includes, IncludeRules()), IsEmpty());
}

TEST(SimulatedMachineIncludeTest, AKnownExceptionCoversOnlyItsOwnPair) {
  const std::vector<IncludeLine> includes = {
      Include("platform/iis/site.cpp", "platform/winsim/w.h")};
  // The exception lets platform/iis reach platform/machine_state only, so another simulated folder
  // is still refused.
  EXPECT_EQ(SimulatedMachineIncludes(includes, IncludeRules()).size(), 1u);
}

TEST(IncludesOfFolderTest, NamesEveryIncludeOfTheFolderAndNothingOfAFolderNamedAlike) {
  const std::vector<IncludeLine> includes = {
      Include("core/input/resolver.cpp", "platform/service_names/service_name_helper.h", 23),
      Include("core/input/resolver.cpp", "platform/services/service_registrar.h", 24),
      Include("core/deploy/d.cpp", "platform/service_names_extra/x.h"),
      Include("tests/core/t.cpp", "platform/service_names/deeper/y.h", 7)};
  // The file under "tests" is named too, because this check asks nothing about the including
  // file's layer. A deeper subfolder counts as well, while "platform/services" and
  // "platform/service_names_extra" do not match the prefix.
  EXPECT_THAT(IncludesOfFolder(includes, "platform/service_names"),
              ElementsAre("core/input/resolver.cpp:23 includes "
                          "\"platform/service_names/service_name_helper.h\"",
                          "tests/core/t.cpp:7 includes \"platform/service_names/deeper/y.h\""));
}

}  // namespace
}  // namespace morvantel::testing::structure
