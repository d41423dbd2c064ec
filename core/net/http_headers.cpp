#include "core/net/http_headers.h"

#include <algorithm>

#include "common/text/ascii_text.h"

namespace morvantel::core::net {

bool HeaderNamesEqual(std::string_view a, std::string_view b) {
  return common::text::EqualsIgnoreCase(a, b);
}

void HttpHeaders::Add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

std::size_t HttpHeaders::Remove(std::string_view name) {
  return std::erase_if(
      entries_, [&](const HttpHeader& header) { return HeaderNamesEqual(header.name, name); });
}

bool HttpHeaders::Contains(std::string_view name) const {
  return Find(name).has_value();
}

std::optional<std::string> HttpHeaders::Find(std::string_view name) const {
  auto found = std::ranges::find_if(
      entries_, [&](const HttpHeader& header) { return HeaderNamesEqual(header.name, name); });
  if (found == entries_.end()) {
    return std::nullopt;
  }
  return found->value;
}

std::vector<std::string> HttpHeaders::FindAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const HttpHeader& header : entries_) {
    if (HeaderNamesEqual(header.name, name)) {
      values.push_back(header.value);
    }
  }
  return values;
}

}  // namespace morvantel::core::net
