/*
 * Reads the build's link graph into a list of targets and checks that list in two independent
 * ways, each returning ready messages, or none when nothing is wrong. Both checks split linked
 * items into names and look them up among the targets, so outside libraries drop out. Each fills
 * its lookup table from all targets before matching, so a target may link one that comes later in
 * the file.
 */
#include "tests/structure/link_graph.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>

#include "tests/structure/tab_fields.h"

namespace morvantel::testing::structure {
namespace {

// The names a link item holds: the item itself, or those inside a generator expression.
std::vector<std::string> NamesIn(const std::string& item) {
  // A colon is not in the set, so "$<LINK_ONLY:winsim_tools>" gives LINK_ONLY and winsim_tools.
  // Matches are as long as possible, so machine_state_user is not taken for machine_state.
  static const std::regex kName("[A-Za-z0-9_.+-]+");
  std::vector<std::string> names;
  for (std::sregex_iterator it(item.begin(), item.end(), kName), end; it != end; ++it) {
    names.push_back(it->str());
  }
  return names;
}

std::string ListFileOf(const LinkedTarget& target) {
  return target.folder.empty() ? "CMakeLists.txt" : target.folder + "/CMakeLists.txt";
}

}  // namespace

std::vector<LinkedTarget> ReadLinkGraph(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the link graph " + file.string());
  std::vector<LinkedTarget> targets;
  for (std::string line; std::getline(in, line);) {
    auto fields = TabFields(line);
    // The folder field must be there but may be empty: "top\t" is kept as a target of the top
    // folder.
    if (fields.size() < 2) continue;
    LinkedTarget target{fields[0], fields[1], {}};
    for (std::size_t i = 2; i < fields.size(); ++i) {
      if (!fields[i].empty()) target.links.push_back(fields[i]);
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

std::vector<std::string> SimulatedMachineLinks(const std::vector<LinkedTarget>& targets,
                                               const LayerRules& rules) {
  std::map<std::string, std::string> simulated;  // target name -> its folder
  for (const auto& target : targets) {
    const std::string folder = FolderOf(ListFileOf(target));
    if (rules.IsSimulatedMachine(folder)) simulated.emplace(target.name, folder);
  }
  std::vector<std::string> found;
  for (const auto& target : targets) {
    const std::string list_file = ListFileOf(target);
    if (!rules.IsProduct(list_file)) continue;
    for (const auto& item : target.links) {
      for (const auto& name : NamesIn(item)) {
        const auto hit = simulated.find(name);
        if (hit == simulated.end()) continue;
        if (rules.IsKnownException(FolderOf(list_file), hit->second)) continue;
        found.push_back(list_file + ": " + target.name + " links " + name + " (" + hit->second +
                        "), the simulated machine");
      }
    }
  }
  return found;
}

std::vector<std::string> LinkCycles(const std::vector<LinkedTarget>& targets) {
  std::map<std::string, const LinkedTarget*> by_name;
  for (const auto& target : targets) by_name.emplace(target.name, &target);
  std::map<std::string, std::set<std::string>> next;
  for (const auto& target : targets) {
    for (const auto& item : target.links) {
      for (const auto& name : NamesIn(item)) {
        // Edges lead only to targets of the graph, which the by_name.at calls below rely on. A
        // target naming itself makes no edge.
        if (name != target.name && by_name.contains(name)) next[target.name].insert(name);
      }
    }
  }
  std::vector<std::string> found;
  std::set<std::set<std::string>> reported;
  for (const auto& [from, linked] : next) {
    for (const auto& to : linked) {
      // The edge from -> to closes a cycle when a path leads back; that path starts at `to` and
      // ends at `from`.
      const auto back = ShortestPath(next, to, from);
      if (back.empty()) continue;
      // One cycle can turn up from each of its edges, so its set of members is the key: a -> b ->
      // a and b -> a -> b are reported once.
      if (!reported.insert(std::set<std::string>(back.begin(), back.end())).second) continue;
      std::string message = "link cycle " + from;
      std::string files = ListFileOf(*by_name.at(from));
      for (const auto& name : back) {
        message += " -> " + name;
        if (name != from) files += ", " + ListFileOf(*by_name.at(name));
      }
      found.push_back(message + " (" + files + ")");
    }
  }
  return found;
}

}  // namespace morvantel::testing::structure
