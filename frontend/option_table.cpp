#include "frontend/option_table.h"

#include <utility>

#include "common/text/unicode_text.h"

namespace morvantel::frontend {

using common::text::IsBlank;

void OptionTable::Set(std::string name, std::string value) {
  auto found = entries_.find(name);
  if (found != entries_.end()) {
    found->second = std::move(value);
    return;
  }
  entries_.emplace(std::move(name), std::move(value));
}

bool OptionTable::Contains(std::string_view name) const {
  return Find(name) != nullptr;
}

bool OptionTable::IsGiven(std::string_view name) const {
  const std::string* value = Find(name);
  return value != nullptr && !IsBlank(*value);
}

const std::string* OptionTable::Find(std::string_view name) const {
  if (check_read_) check_read_(name);
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace morvantel::frontend
