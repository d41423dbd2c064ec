#pragma once

#include <string_view>

namespace morvantel::frontend {

// One row of a verb's option table (verb_option_tables.h): an option key with all that is
// said about it, the only place the key is spelt. The word reader asks the row whether the
// key is known and takes a value, the usage text prints the row's lines, and a verb reads
// the option's value through the row.
//
// A row without a key carries lines of the usage text between options: a heading, an empty
// line.
struct OptionSpec {
  std::string_view key = {};
  // Another name that reads the same option; empty when it has none.
  std::string_view alias = {};
  // Shown with a value in the usage text ("--install-dir <dir>"). A word after any key is its
  // value; one without (a switch) is on by its presence, and a value it is given must say
  // so ("true", "yes", "1"), or the command line is refused (ReadCommandLine).
  bool takes_value = false;
  // The usage text's lines for the option, as --help prints them, one "\n" between lines.
  // Empty for an option the usage text does not show, and for one it shows on the line of
  // the option before it ("--offline / --online").
  std::string_view usage = {};
  // For an option the usage text does not show: what the README's list of those options
  // says of it.
  std::string_view unlisted = {};

  // On a line of the usage text: its own, or the one before it.
  constexpr bool Shown() const { return unlisted.empty(); }
};

}  // namespace morvantel::frontend
