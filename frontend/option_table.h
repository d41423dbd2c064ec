#pragma once

#include <cstddef>
#include <functional>
#include <map>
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
// Values may be secrets (a client secret, a connection string), so the table has no
// printed form.
class OptionTable {
 public:
  // Adds the option, or replaces the value of an option of that name in any case.
  void Set(std::string name, std::string value);

  // Present: in the table, whatever its value.
  bool Contains(std::string_view name) const;
  // Given: present with a value that is neither empty nor white space only.
  bool IsGiven(std::string_view name) const;
  // The value of a present option; nullptr when absent.
  const std::string* Find(std::string_view name) const;

  // The same, for the option a row of a verb's table names (by its key; a row's alias is
  // read by its own name, where the verb says which of the two wins).
  bool Contains(const OptionSpec& option) const { return Contains(option.key); }
  bool IsGiven(const OptionSpec& option) const { return IsGiven(option.key); }
  const std::string* Find(const OptionSpec& option) const { return Find(option.key); }

  // Called with the name of every later lookup (Contains, IsGiven, Find), so that a reader
  // can be held to the names it may read; the check throws to refuse one.
  void CheckReads(std::function<void(std::string_view name)> check) {
    check_read_ = std::move(check);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // In name order, ignoring case; for callers that need to walk every option.
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::map<std::string, std::string, common::text::LessIgnoreCase> entries_;
  std::function<void(std::string_view name)> check_read_;
};

}  // namespace morvantel::frontend
