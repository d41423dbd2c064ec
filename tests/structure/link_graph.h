#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/structure/layer_rules.h"

namespace morvantel::testing::structure {

// A library or program of the build with what its CMake target links directly.
struct LinkedTarget {
  std::string name;
  std::string folder;  // where its CMakeLists.txt is, relative to the source tree
  std::vector<std::string> links;
};

// The link graph that the build writes at configure time: one target a line, its name,
// its folder and each linked item separated by tabs.
std::vector<LinkedTarget> ReadLinkGraph(const std::filesystem::path& file);

// Product targets that link a target of a simulated-machine folder, known exceptions left
// out. An item counts when it names the target anywhere, inside a generator expression too.
std::vector<std::string> SimulatedMachineLinks(const std::vector<LinkedTarget>& targets,
                                               const LayerRules& rules);

// Targets that link each other, directly or through others: one message per cycle, naming
// its list files. A cycle puts a library on a program's link line more than once.
std::vector<std::string> LinkCycles(const std::vector<LinkedTarget>& targets);

}  // namespace morvantel::testing::structure
