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

// Besides the help row's key, with its two dashes or alone: the short form the usage text
// shows beside it, and how Windows programs are asked for their help ("/?", "-?").
constexpr std::string_view kOtherHelpWords[] = {"-h", "/?", "-?"};

// A word that asks for the usage text wherever it stands, as an option's value too.
bool IsHelpWord(std::string_view argument) {
  const std::string_view word = IsKeyWord(argument) ? argument.substr(2) : argument;
  if (EqualsIgnoreCase(word, every_verb_option::kHelp.key)) return true;
  for (const std::string_view other : kOtherHelpWords) {
    if (EqualsIgnoreCase(argument, other)) return true;
  }
  return false;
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

namespace {

// The next word, taken. Each word is taken once: as the verb, an option, an option's value
// or a word the program refuses; a word that asks for help does so wherever it stands.
std::string_view TakeWord(std::span<const std::string> args, std::size_t& next,
                          CommandLineReading& reading) {
  const std::string_view word = args[next++];
  if (IsHelpWord(word)) reading.asks_for_help = true;
  return word;
}

// The first refusal stands; the words after it are still read, as help may be among them.
void Refuse(CommandLineReading& reading, std::string refusal) {
  if (!reading.refusal) reading.refusal = std::move(refusal);
}

void ReadFirstWord(std::string_view word, CommandLineReading& reading) {
  if (const VerbOptions* verb = FindVerb(word)) {
    reading.command_line.verb = verb;
  } else {
    Refuse(reading, RefuseFirstWord(word));
  }
}

// "--key=value", "--key value" or "--key" alone. The verb's table says what the key is: a
// switch, whose value must turn it on; an option that takes a value; or a key the verb does
// not know, left with its value to the verb's own refusal. The word after any key is its
// value unless it begins with "--": after a switch too, so that "--accept-eula no" is
// refused as the switch's value rather than read as on beside a stray word.
void ReadOption(std::string_view text, std::span<const std::string> args, std::size_t& next,
                CommandLineReading& reading) {
  std::string_view key = text;
  std::optional<std::string_view> value;
  const std::size_t equals = text.find('=');
  if (equals != std::string_view::npos && equals > 0) {
    key = text.substr(0, equals);
    value = text.substr(equals + 1);
  } else if (next < args.size() && !IsKeyWord(args[next])) {
    value = TakeWord(args, next, reading);
  }
  const VerbOptions& verb = *reading.command_line.verb;
  const OptionSpec* option = FindOption(verb, key);
  if (option != nullptr && !option->takes_value && value && !TurnsSwitchOn(*value)) {
    Refuse(reading, RefuseSwitchValue(verb, *option, *value));
  }
  if (option == &every_verb_option::kHelp && TurnsSwitchOn(value.value_or(""))) {
    reading.asks_for_help = true;
  }
  reading.command_line.options.Set(std::string(key), std::string(value.value_or("")));
}

}  // namespace

CommandLineReading ReadCommandLine(std::span<const std::string> args) {
  CommandLineReading reading{.command_line = {.verb = &InstallVerbOptions()}};
  std::size_t next = 0;
  if (!args.empty() && !IsKeyWord(args.front())) {
    ReadFirstWord(TakeWord(args, next, reading), reading);
  }
  while (next < args.size()) {
    const std::string_view word = TakeWord(args, next, reading);
    if (IsKeyWord(word)) {
      ReadOption(word.substr(2), args, next, reading);
    } else {
      Refuse(reading, RefuseStrayWord(*reading.command_line.verb, word));
    }
  }
  return reading;
}

}  // namespace morvantel::frontend
