#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frontend/command_line.h"

namespace morvantel::frontend {

// The one reading of the command line's words, before the program does anything with them.
struct CommandLineReading {
  CommandLine command_line;
  // Any word, values included, equal to "--help", "-h", "help", "/?" or "-?" ignoring case;
  // or "--help=" with a value that turns a switch on ("--help=yes").
  bool asks_for_help = false;
  // The refusal of the first word the program would otherwise drop unread, or nothing.
  std::optional<std::string> refusal = std::nullopt;
};

// Every word in one pass, each asked of the verb's option table (the first word's verb, or
// the install's): an option is "--" and its key, with its value behind "=" (a "=" after the
// first character) or in the next word when that does not begin with "--"; a switch's value
// must turn it on, and the value of a key the table does not know is held for the verb's own
// refusal of that key. The last occurrence of a key wins.
//
// What is refused (the first one): a first word that is neither a verb ("install",
// "uninstall", "retry-register") nor an option; a word that is neither an option nor an
// option's value (one dash, a slash, a stray word); a switch given a value other than one
// that turns it on. Each refusal names the word and the nearest verb or key. Values are named
// only where they look like an option, as a misplaced one may be a secret.
CommandLineReading ReadCommandLine(std::span<const std::string> args);

// Whether a switch's value turns it on: none given, or "true", "yes" or "1" (ignoring case
// and surrounding blanks). Every other value, "false" and "no" among them, is refused
// rather than read either way: a switch is on by its presence, so reading "no" as off
// would be a second meaning the program gives nowhere else, and reading it as on would
// do the opposite of what the operator wrote.
bool TurnsSwitchOn(std::string_view value);

}  // namespace morvantel::frontend
