/*
 * Checks the options given on a command line against a verb's tables, from both sides.
 * UnknownOptionRefusal turns down a key the verb does not name and suggests the nearest one;
 * ReadThrough makes the verb's own code fail when it reads a key its tables lack. Both rest on
 * FindOption, so they agree on what a verb knows.
 */
#include "frontend/verb_options.h"

#include <stdexcept>

#include "common/text/ascii_text.h"
#include "common/text/edit_distance.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"

namespace morvantel::frontend {

namespace {

const OptionSpec* FindIn(std::span<const OptionSpec* const> options, std::string_view name) {
  for (const OptionSpec* option : options) {
    // Headings have no key and are not options, so an empty name must not match them.
    if (option->key.empty()) continue;
    if (common::text::EqualsIgnoreCase(option->key, name)) return option;
    if (!option->alias.empty() && common::text::EqualsIgnoreCase(option->alias, name)) {
      return option;
    }
  }
  return nullptr;
}

}  // namespace

// Starting one above the limit lets the strict comparison in Consider accept exactly the distances
// within it: for "mian" the limit is 1 and best_ starts at 2.
NearestName::NearestName(std::string_view name) : name_(name), best_(NearEnough(name) + 1) {}

std::size_t NearestName::NearEnough(std::string_view name) {
  // With two edits allowed, a three-letter name would match any three-letter key sharing one
  // letter in place.
  return name.size() <= 4 ? 1 : 2;
}

void NearestName::Consider(std::string_view candidate) {
  // A one-letter name is one edit from an empty key or alias, which would otherwise be suggested.
  if (candidate.empty()) return;
  const std::size_t distance = common::text::EditDistanceIgnoreCase(name_, candidate);
  if (distance < best_) {
    best_ = distance;
    found_ = candidate;
  }
}

std::optional<std::string_view> NearestKey(const VerbOptions& verb, std::string_view name) {
  NearestName nearest(name);
  for (std::span<const OptionSpec* const> options : {verb.options, verb.every_verb}) {
    for (const OptionSpec* option : options) {
      nearest.Consider(option->key);
      nearest.Consider(option->alias);
    }
  }
  return nearest.Found();
}

const OptionSpec* FindOption(const VerbOptions& verb, std::string_view name) {
  if (const OptionSpec* option = FindIn(verb.options, name)) return option;
  return FindIn(verb.every_verb, name);
}

std::optional<core::errors::Refusal> UnknownOptionRefusal(const OptionTable& given,
                                                          const VerbOptions& verb) {
  for (const auto& [name, value] : given) {
    if (FindOption(verb, name) != nullptr) continue;
    // Only the name is quoted, never the value, which may hold a password.
    std::string refusal = "Unknown option '--" + common::text::EscapeControlCharacters(name) +
                          "' for " + std::string(verb.verb) + ".";
    if (const std::optional<std::string_view> nearest = NearestKey(verb, name)) {
      refusal += " Did you mean '--" + std::string(*nearest) + "'?";
    } else {
      refusal += " Run with --help to see the options.";
    }
    return core::errors::Refusal::Of(core::errors::result_codes::kInvalidArgument,
                                     std::move(refusal));
  }
  return std::nullopt;
}

OptionTable ReadThrough(const OptionTable& given, const VerbOptions& verb) {
  OptionTable read = given;
  read.CheckReads([&verb](const OptionSpec& option) {
    // UnknownOptionRefusal refuses such a key when a user gives it, so a read of it is a
    // programming error, not bad input.
    if (FindOption(verb, option.key) == nullptr) {
      throw std::logic_error("The " + std::string(verb.verb) + " verb reads --" +
                             std::string(option.key) + ", which its option table does not name.");
    }
  });
  return read;
}

}  // namespace morvantel::frontend
