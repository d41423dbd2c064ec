#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/structure/include_lines.h"

namespace morvantel::testing::structure {

// The nodes from `from` to `to` along the edges (both ends included), one of the shortest
// ways; empty when there is none.
std::vector<std::string> ShortestPath(const std::map<std::string, std::set<std::string>>& next,
                                      const std::string& from, const std::string& to);

// The layer folders from the bottom up: a module may include its own layer and those below.
inline const std::vector<std::string> kLayers = {"common", "platform", "core", "frontend"};

// Every source (".h", ".cpp") of the product's layers below the root, as tree paths
// ("core/feed/feed_client.cpp"), in a fixed order.
std::vector<std::string> ProductSources(const std::filesystem::path& root);

// The folder that the include rules speak of: a layer folder and at most one level below
// it ("core/feed", "frontend/console", "frontend").
std::string FolderOf(std::string_view tree_path);

// The position of the path's layer in kLayers; nothing outside the layers.
std::optional<std::size_t> LayerOf(std::string_view tree_path);

struct LayerRules {
  // The folders of the simulated machine and its test host: no product code reaches them.
  std::vector<std::string> simulated_machine;
  // Product folders that still reach a simulated-machine folder: (product, simulated).
  std::vector<std::pair<std::string, std::string>> known_exceptions;

  bool IsSimulatedMachine(std::string_view folder) const;
  bool IsProduct(std::string_view tree_path) const;
  bool IsKnownException(std::string_view product, std::string_view simulated) const;
};

// Includes of a module in a layer above the including file's layer.
std::vector<std::string> UpwardIncludes(const std::vector<IncludeLine>& includes);

// Folders of one layer that include each other, directly or through other folders of the
// layer: one message per cycle, naming an include line for each step of it.
std::vector<std::string> FolderCycles(const std::vector<IncludeLine>& includes);

// Includes from product code of a simulated-machine folder, known exceptions left out.
std::vector<std::string> SimulatedMachineIncludes(const std::vector<IncludeLine>& includes,
                                                  const LayerRules& rules);

// Includes of a file of the folder (or below it), whether or not the file is there: a
// module that is gone must not come back through an include.
std::vector<std::string> IncludesOfFolder(const std::vector<IncludeLine>& includes,
                                          std::string_view folder);

}  // namespace morvantel::testing::structure
