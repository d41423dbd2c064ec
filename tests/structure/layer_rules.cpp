/*
 * Checks include lines against the order of the layers and the folders within them. Components
 * splits a tree path, FolderOf and LayerOf turn the parts into a folder and a position in kLayers,
 * and the checks compare those for both ends of an include. FolderCycles goes further: it makes a
 * graph of the steps between folders of one layer and searches it with ShortestPath. The checks
 * return messages, and an empty result means that nothing was found.
 */
#include "tests/structure/layer_rules.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace morvantel::testing::structure {
namespace {

using Step = std::pair<std::string, std::string>;  // (from folder, to folder)

// The parts are views into the given path and must not outlive its text. "core/feed/a.cpp" gives
// three parts; an empty path gives none.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The include line that first makes each step between two folders of one layer.
std::map<Step, const IncludeLine*> SameLayerSteps(const std::vector<IncludeLine>& includes) {
  std::map<Step, const IncludeLine*> steps;
  for (const auto& include : includes) {
    const auto from_layer = LayerOf(include.file);
    // Includes across layers are left to UpwardIncludes.
    if (!from_layer || from_layer != LayerOf(include.included)) continue;
    Step step{FolderOf(include.file), FolderOf(include.included)};
    // emplace keeps the entry already there, so the first include line stands for the step. The
    // pointer refers into the caller's vector, which must outlive the map.
    if (step.first != step.second) steps.emplace(std::move(step), &include);
  }
  return steps;
}

}  // namespace

std::vector<std::string> ProductSources(const std::filesystem::path& root) {
  std::vector<std::string> sources;
  for (const std::string& layer : kLayers) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / layer)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      sources.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  // Directory iteration has no specified order.
  std::sort(sources.begin(), sources.end());
  return sources;
}

std::vector<std::string> ShortestPath(const std::map<std::string, std::set<std::string>>& next,
                                      const std::string& from, const std::string& to) {
  // Maps each node reached to the one before it, and serves as the visited set too, so a cycle in
  // the graph cannot loop the search. When both ends are the same node, the result is that node
  // alone.
  std::map<std::string, std::string> came_from{{from, ""}};
  std::deque<std::string> queue{from};
  while (!queue.empty() && !came_from.contains(to)) {
    const std::string node = queue.front();
    queue.pop_front();
    const auto found = next.find(node);
    if (found == next.end()) continue;
    for (const auto& after : found->second) {
      if (came_from.emplace(after, node).second) queue.push_back(after);
    }
  }
  if (!came_from.contains(to)) return {};
  // Walks back from the goal to the start, hence the reversal.
  std::vector<std::string> path{to};
  while (path.back() != from) path.push_back(came_from.at(path.back()));
  std::reverse(path.begin(), path.end());
  return path;
}

std::string FolderOf(std::string_view tree_path) {
  const auto parts = Components(tree_path);
  // The last part is the file's own name: "frontend/program.cpp" gives "frontend", while
  // "core/feed/a.cpp" gives "core/feed".
  if (parts.size() <= 2) return std::string(parts.empty() ? "" : parts.front());
  return std::string(parts[0]) + "/" + std::string(parts[1]);
}

std::optional<std::size_t> LayerOf(std::string_view tree_path) {
  const auto parts = Components(tree_path);
  if (parts.empty()) return std::nullopt;
  const auto found = std::find(kLayers.begin(), kLayers.end(), parts.front());
  if (found == kLayers.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kLayers.begin());
}

bool LayerRules::IsSimulatedMachine(std::string_view folder) const {
  return std::find(simulated_machine.begin(), simulated_machine.end(), folder) !=
         simulated_machine.end();
}

bool LayerRules::IsProduct(std::string_view tree_path) const {
  // Tests that there is a position, not its value, so "common" at position 0 counts as product.
  return LayerOf(tree_path) && !IsSimulatedMachine(FolderOf(tree_path));
}

bool LayerRules::IsKnownException(std::string_view product, std::string_view simulated) const {
  return std::find(known_exceptions.begin(), known_exceptions.end(),
                   std::pair<std::string, std::string>(product, simulated)) !=
         known_exceptions.end();
}

std::vector<std::string> UpwardIncludes(const std::vector<IncludeLine>& includes) {
  std::vector<std::string> found;
  for (const auto& include : includes) {
    const auto from = LayerOf(include.file);
    const auto to = LayerOf(include.included);
    // An end outside the layers has no position and is never reported.
    if (from && to && *to > *from) {
      found.push_back(Describe(include) + ": " + kLayers[*from] + " is below " + kLayers[*to]);
    }
  }
  return found;
}

std::vector<std::string> FolderCycles(const std::vector<IncludeLine>& includes) {
  const auto steps = SameLayerSteps(includes);
  std::map<std::string, std::set<std::string>> next;
  for (const auto& [step, line] : steps) next[step.first].insert(step.second);
  std::vector<std::string> found;
  std::set<std::set<std::string>> reported;
  for (const auto& [step, line] : steps) {
    // The step runs from first to second, so a way from second back to first closes a cycle.
    const auto back = ShortestPath(next, step.second, step.first);
    if (back.empty()) continue;
    // The same cycle turns up again from its other steps, so it is known by its set of folders.
    // Two different cycles through the same folders therefore give one message.
    std::set<std::string> members(back.begin(), back.end());
    if (!reported.insert(members).second) continue;
    std::string message = "folder cycle " + step.first;
    std::string lines = Describe(*line);
    for (std::size_t i = 0; i + 1 < back.size(); ++i) {
      // Each edge of the graph was made from a step, so at() finds it. For the step a to b and the
      // way back b, c, a, this adds the lines for b to c and c to a.
      lines += "; " + Describe(*steps.at({back[i], back[i + 1]}));
    }
    for (const auto& folder : back) message += " -> " + folder;
    found.push_back(message + ": " + lines);
  }
  return found;
}

std::vector<std::string> SimulatedMachineIncludes(const std::vector<IncludeLine>& includes,
                                                  const LayerRules& rules) {
  std::vector<std::string> found;
  for (const auto& include : includes) {
    const std::string target = FolderOf(include.included);
    if (!rules.IsProduct(include.file) || !rules.IsSimulatedMachine(target)) continue;
    if (rules.IsKnownException(FolderOf(include.file), target)) continue;
    found.push_back(Describe(include) + ": product code reaches the simulated machine (" + target +
                    ")");
  }
  return found;
}

std::vector<std::string> IncludesOfFolder(const std::vector<IncludeLine>& includes,
                                          std::string_view folder) {
  // The closing slash keeps "platform/service_names_extra/x.h" out when the folder is
  // "platform/service_names".
  const std::string prefix = std::string(folder) + "/";
  std::vector<std::string> found;
  for (const auto& include : includes) {
    if (include.included.starts_with(prefix)) found.push_back(Describe(include));
  }
  return found;
}

}  // namespace morvantel::testing::structure
