#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvantel::testing::structure {

// Every tab-separated field of a line of the tables the build writes for these checks,
// empty ones included (a target of the top folder has an empty folder).
inline std::vector<std::string> TabFields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace morvantel::testing::structure
