/*
 * Stores option values by name and answers reads made through an option's row. Find tries the
 * row's key, then its alias, and Present builds on it. Given does its own lookup, because a blank
 * value does not count there.
 */
#include "frontend/option_table.h"

#include <utility>

#include "common/text/unicode_text.h"

namespace morvantel::frontend {

using common::text::IsBlank;

void OptionTable::Set(std::string name, std::string value) {
  auto found = entries_.find(name);
  if (found != entries_.end()) {
    // Only the value is replaced, so the entry keeps its first spelling: Install-Dir=a followed by
    // install-dir=b leaves Install-Dir=b.
    found->second = std::move(value);
    return;
  }
  entries_.emplace(std::move(name), std::move(value));
}

const std::string* OptionTable::Value(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::optional<OptionTable::Read> OptionTable::Find(const OptionSpec& option) const {
  if (check_read_) check_read_(option);
  if (const std::string* value = Value(option.key)) return Read{option.key, *value};
  if (option.alias.empty()) return std::nullopt;
  if (const std::string* value = Value(option.alias)) return Read{option.alias, *value};
  return std::nullopt;
}

std::optional<std::string> OptionTable::Present(const OptionSpec& option) const {
  const std::optional<Read> read = Find(option);
  return read ? std::optional<std::string>(read->value) : std::nullopt;
}

std::optional<std::string> OptionTable::Given(const OptionSpec& option) const {
  if (check_read_) check_read_(option);
  for (const std::string_view name : {option.key, option.alias}) {
    if (name.empty()) continue;
    const std::string* value = Value(name);
    // A blank key does not hide the alias: with key " " and alias "x" this returns "x", where Find
    // stops at the key.
    if (value != nullptr && !IsBlank(*value)) return *value;
  }
  return std::nullopt;
}

}  // namespace morvantel::frontend
