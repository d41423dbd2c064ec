#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {

// A library or program of the build with the sources it compiles (tree paths).
struct TargetSources {
  std::string target;
  std::vector<std::string> sources;
};

// The target sources that the build writes at configure time: one target a line, its name
// and each of its sources, relative to the source tree, separated by tabs.
std::vector<TargetSources> ReadTargetSources(const std::filesystem::path& file);

// Classes and structs that more than one definition names alike (namespaces left out,
// nested ones by their name in the classes around them): one message per name, naming
// every definition.
std::vector<std::string> DuplicateTypeNames(const std::vector<DefinedName>& types);

// File-local names that two sources of one target define: one message per name and target,
// naming every source that defines it. Sources of a target compile several to a unit, so
// such a pair fails to compile whenever the two land in one batch, and adding a source
// moves the batches after it. Two aliases of one name for the same thing do not clash. The
// names of a source are looked up in `names` by its tree path; a source not there (a
// header, a generated file) is passed over.
std::vector<std::string> FileLocalClashes(const std::vector<TargetSources>& targets,
                                          const std::map<std::string, SourceNames>& names);

}  // namespace morvantel::testing::structure
