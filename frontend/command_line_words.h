#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::frontend {

// One word of the command line as the option table reads it: an option, "--" and its key,
// with its value behind "=" (a "=" after the first character) or in the next word when that
// does not begin with "--"; or a word that is no option and no option's value (a verb, one
// dash, a slash, a stray word). The one reading of the words that the option table
// (Program::ArgsToDict) and the refusal of unread words share.
struct CommandLineWord {
  std::string_view word;                                 // as typed
  std::optional<std::string_view> key = std::nullopt;    // nothing for a word that is no option
  std::optional<std::string_view> value = std::nullopt;  // nothing for an option without one
};
std::vector<CommandLineWord> ReadCommandLineWords(std::span<const std::string> args);

// Whether a switch's value turns it on: none given, or "true", "yes" or "1" (ignoring case
// and surrounding blanks). Every other value, "false" and "no" among them, is refused
// rather than read either way: a switch is on by its presence, so reading "no" as off
// would be a second meaning the program gives nowhere else, and reading it as on would
// do the opposite of what the operator wrote.
bool TurnsSwitchOn(std::string_view value);

// Every word of the command line read as the verb's option table reads it, or the refusal
// of the first one the program would otherwise drop unread: a first word that is neither
// a verb ("install", "uninstall", "retry-register") nor an option; a word that is neither
// an option nor an option's value (one dash, a slash, a stray word); a switch given a
// value other than one that turns it on. Each refusal names the word and the nearest verb
// or key. A value is the word behind "=" or the word after a key that does not begin
// with "--", as the option table is built; a key the verb does not know is left to the
// verb's own refusal. Values are named only where they look like an option, as a
// misplaced one may be a secret.
std::optional<std::string> RefuseUnreadWords(std::span<const std::string> args);

}  // namespace morvantel::frontend
