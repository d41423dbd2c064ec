/*
 * Finds names defined more than once, in two ways: type names across the whole list given, and
 * file-local names within the sources of each target. Both group pointers to the caller's
 * definitions by name in a sorted map, so messages come out in name order while the places inside
 * a message keep the input order. The target lists for the second check come from a tab-separated
 * file read here.
 */
#include "tests/structure/name_clashes.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>

#include "tests/structure/tab_fields.h"

namespace morvantel::testing::structure {
namespace {

// Whether the definitions of one name are all the same alias: no clash then.
bool AllOneAlias(const std::vector<const DefinedName*>& definitions) {
  // Each definition is compared with the first, so one function or one differing alias among them
  // is enough for a clash.
  for (const DefinedName* definition : definitions) {
    if (definition->kind != "alias" || definition->aliased != definitions.front()->aliased) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<TargetSources> ReadTargetSources(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the target sources " + file.string());
  std::vector<TargetSources> targets;
  for (std::string line; std::getline(in, line);) {
    auto fields = TabFields(line);
    // Only the name is required: a line holding just "empty" gives a target without sources, while
    // a blank line is skipped.
    if (fields.front().empty()) continue;
    TargetSources target{fields.front(), {}};
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (!fields[i].empty()) target.sources.push_back(fields[i]);
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

std::vector<std::string> DuplicateTypeNames(const std::vector<DefinedName>& types) {
  std::map<std::string, std::vector<const DefinedName*>> by_name;
  for (const DefinedName& type : types) by_name[type.name].push_back(&type);
  std::vector<std::string> found;
  for (const auto& [name, definitions] : by_name) {
    // Definitions are counted, not files, so two in the same file are reported as well.
    if (definitions.size() < 2) continue;
    std::string message = name + " is defined " + std::to_string(definitions.size()) + " times:";
    for (const DefinedName* definition : definitions) {
      message += " " + definition->file + ":" + std::to_string(definition->line) + " (" +
                 definition->kind + ")";
    }
    found.push_back(message);
  }
  return found;
}

std::vector<std::string> FileLocalClashes(const std::vector<TargetSources>& targets,
                                          const std::map<std::string, SourceNames>& names) {
  std::vector<std::string> found;
  for (const TargetSources& target : targets) {
    // The definitions of each name, and the sources they are in.
    std::map<std::string, std::vector<const DefinedName*>> by_name;
    // Names are gathered afresh for each target, so equal names in sources of different targets
    // never meet. A source listed twice is read once.
    std::set<std::string> seen_sources;
    for (const std::string& source : target.sources) {
      if (!seen_sources.insert(source).second) continue;
      const auto read = names.find(source);
      if (read == names.end()) continue;
      for (const DefinedName& name : read->second.file_local) by_name[name.name].push_back(&name);
    }
    for (const auto& [name, definitions] : by_name) {
      std::set<std::string> files;
      for (const DefinedName* definition : definitions) files.insert(definition->file);
      if (files.size() < 2 || AllOneAlias(definitions)) continue;
      std::string message = target.target + ": the file-local name " + name + " is defined in";
      std::set<std::string> listed;
      for (const DefinedName* definition : definitions) {
        // Only the first definition from each file is shown, so overloads do not lengthen the
        // message.
        if (!listed.insert(definition->file).second) continue;
        message += " " + definition->file + ":" + std::to_string(definition->line) + " (" +
                   definition->kind + ")";
      }
      found.push_back(message);
    }
  }
  return found;
}

}  // namespace morvantel::testing::structure
