#include "frontend/command_line_words.h"

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "frontend/command_line_options.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {

namespace {

using common::text::EqualsIgnoreCase;
using option_messages::Quoted;

constexpr std::string_view kSeeTheOptions = " Run with --help to see the options.";

bool IsKeyWord(std::string_view word) {
  return word.starts_with("--");
}

// "-name" and "/name": an option written the way other programs take them.
bool LooksLikeAnOption(std::string_view word) {
  return word.size() > 1 && (word.front() == '-' || word.front() == '/');
}

std::string_view WithoutLeadingMarks(std::string_view word) {
  while (!word.empty() && (word.front() == '-' || word.front() == '/')) word.remove_prefix(1);
  return word;
}

// " Did you mean '--key'?" for an option-like word, or the help hint.
std::string NearestKeyHint(const VerbOptions& verb, std::string_view word) {
  if (const std::optional<std::string_view> key = NearestKey(verb, WithoutLeadingMarks(word))) {
    return " Did you mean '--" + std::string(*key) + "'?";
  }
  return std::string(kSeeTheOptions);
}

std::string RefuseOptionLikeWord(const VerbOptions& verb, std::string_view word) {
  return "Unknown option " + Quoted(word) + " for " + std::string(verb.verb) +
         ": options begin with two dashes." + NearestKeyHint(verb, word);
}

std::optional<std::string_view> NearestVerb(std::string_view word) {
  NearestName nearest(word);
  for (const VerbOptions* verb : Verbs()) nearest.Consider(verb->verb);
  return nearest.Found();
}

std::string RefuseFirstWord(std::string_view word) {
  if (LooksLikeAnOption(word)) return RefuseOptionLikeWord(InstallVerbOptions(), word);
  std::string refusal = "Unknown command " + Quoted(word) +
                        ": the first word is a verb (install, uninstall, retry-register) or an "
                        "option.";
  if (const std::optional<std::string_view> verb = NearestVerb(word)) {
    return refusal + " Did you mean '" + std::string(*verb) + "'?";
  }
  if (const std::optional<std::string_view> key = NearestKey(InstallVerbOptions(), word)) {
    return refusal + " Did you mean '--" + std::string(*key) + "'?";
  }
  return refusal + std::string(kSeeTheOptions);
}

std::string RefuseStrayWord(const VerbOptions& verb, std::string_view word) {
  if (LooksLikeAnOption(word)) return RefuseOptionLikeWord(verb, word);
  std::string refusal = "Unexpected word " + Quoted(word) + " for " + std::string(verb.verb) +
                        ": every word is the verb, an option or an option's value.";
  if (const std::optional<std::string_view> key = NearestKey(verb, word)) {
    return refusal + " Did you mean '--" + std::string(*key) + "'?";
  }
  if (const std::optional<std::string_view> named = NearestVerb(word)) {
    return refusal + " Did you mean the verb '" + std::string(*named) +
           "'? A verb is the first word.";
  }
  return refusal + std::string(kSeeTheOptions);
}

std::string RefuseSwitchValue(const VerbOptions& verb, const OptionSpec& option,
                              std::string_view value) {
  std::string refusal = "Option '--" + std::string(option.key) +
                        "' is a switch and takes no value: give it alone to turn it on, leave "
                        "it out to keep it off. Any value but true, yes or 1 is refused, so "
                        "that 'no' or 'false' is never read as on.";
  if (LooksLikeAnOption(value)) {
    refusal += " The word after it, " + Quoted(value) +
               ", was read as its value: options begin with two dashes." +
               NearestKeyHint(verb, value);
  }
  return refusal;
}

}  // namespace

bool TurnsSwitchOn(std::string_view value) {
  const std::string_view trimmed = common::text::TrimWhiteSpace(value);
  return trimmed.empty() || EqualsIgnoreCase(trimmed, "true") || EqualsIgnoreCase(trimmed, "yes") ||
         trimmed == "1";
}

std::vector<CommandLineWord> ReadCommandLineWords(std::span<const std::string> args) {
  std::vector<CommandLineWord> words;
  for (std::size_t next = 0; next < args.size();) {
    const std::string_view word = args[next++];
    if (!IsKeyWord(word)) {
      words.push_back({.word = word});
      continue;
    }
    const std::string_view text = word.substr(2);
    const std::size_t equals = text.find('=');
    CommandLineWord option{.word = word, .key = text};
    if (equals != std::string_view::npos && equals > 0) {
      option.key = text.substr(0, equals);
      option.value = text.substr(equals + 1);
    } else if (next < args.size() && !IsKeyWord(args[next])) {
      option.value = args[next++];
    }
    words.push_back(option);
  }
  return words;
}

std::optional<std::string> RefuseUnreadWords(std::span<const std::string> args) {
  const std::vector<CommandLineWord> words = ReadCommandLineWords(args);
  if (words.empty()) return std::nullopt;
  const VerbOptions* verb = &InstallVerbOptions();
  std::size_t next = 0;
  if (!words.front().key) {
    verb = FindVerb(words.front().word);
    if (verb == nullptr) return RefuseFirstWord(words.front().word);
    next = 1;
  }
  for (; next < words.size(); ++next) {
    const CommandLineWord& word = words[next];
    if (!word.key) return RefuseStrayWord(*verb, word.word);
    // The table says whether the key is the verb's, and whether it takes a value; a key the
    // verb does not know is left to the verb's own refusal.
    const OptionSpec* option = FindOption(*verb, *word.key);
    if (option != nullptr && !option->takes_value && word.value && !TurnsSwitchOn(*word.value)) {
      return RefuseSwitchValue(*verb, *option, *word.value);
    }
  }
  return std::nullopt;
}

}  // namespace morvantel::frontend
