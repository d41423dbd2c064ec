#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/text/ascii_text.h"
#include "frontend/option_spec.h"

namespace morvantel::frontend {

// The command line's options: option name (without its leading "--") to value. Names are
// compared ignoring ASCII letter case ("Install-Dir" and "install-dir" are the same
// option); a value is never absent, an option given without one maps to the empty text.
// The table keeps no order of the command line.
//
// An option is read only through its row of a verb's table (verb_option_tables.h), never by
// a name: a name the tables do not spell cannot be read, and the row says which of its key
// and alias wins when both are given (the key).
//
// Values may be secrets (a client secret, a connection string), so the table has no
// printed form.
class OptionTable {
 public:
  // Adds the option, or replaces the value of an option of that name in any case.
  void Set(std::string name, std::string value);

  // An option as the command line has it: the name it was read by, as its row spells it
  // (the key, or the alias when the key is absent), and its value.
  struct Read {
    std::string_view name;
    const std::string& value;
  };

  // The row's key when present, whatever its value; else its alias when present.
  std::optional<Read> Find(const OptionSpec& option) const;
  // Present: the key or the alias in the table, whatever its value.
  bool Contains(const OptionSpec& option) const { return Find(option).has_value(); }
  // The value Find reads; nothing when neither is present.
  std::optional<std::string> Present(const OptionSpec& option) const;
  // Given: the key's value when it is neither empty nor white space only, else the alias's
  // when that is; nothing when neither is given.
  std::optional<std::string> Given(const OptionSpec& option) const;
  bool IsGiven(const OptionSpec& option) const { return Given(option).has_value(); }

  // Called with the row of every later read, so that a reader can be held to the rows its
  // verb's table names; the check throws to refuse one.
  void CheckReads(std::function<void(const OptionSpec& option)> check) {
    check_read_ = std::move(check);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // In name order, ignoring case; for callers that need to walk every option.
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  const std::string* Value(std::string_view name) const;

  std::map<std::string, std::string, common::text::LessIgnoreCase> entries_;
  std::function<void(const OptionSpec& option)> check_read_;
};

}  // namespace morvantel::frontend
