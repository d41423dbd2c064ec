#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/text/ascii_text.h"
#include "frontend/option_table.h"

namespace morvantel::frontend {

// What the command line holds under a name (ignoring case), as the table was given it: for a
// test to look into the table; the program reads an option only through its row.
inline std::optional<std::string> EntryOf(const OptionTable& table, std::string_view name) {
  for (const auto& [entry, value] : table) {
    if (common::text::EqualsIgnoreCase(entry, name)) return value;
  }
  return std::nullopt;
}

}  // namespace morvantel::frontend
