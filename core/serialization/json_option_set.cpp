#include "core/serialization/json_option_set.h"

#include "common/json/json_value.h"
#include "common/text/ascii_text.h"

namespace morvantel::core::serialization {

common::json::WriteOptions JsonOptionSet::ToWriteOptions() const {
  common::json::WriteOptions options;
  options.escaping = common::json::Escaping::Default;
  options.indented = indented;
  options.max_depth = max_depth;
  return options;
}

common::json::ReadOptions JsonOptionSet::ToReadOptions() const {
  common::json::ReadOptions options;
  options.allow_comments = allow_comments;
  options.allow_trailing_commas = allow_trailing_commas;
  options.max_depth = max_depth;
  return options;
}

std::string MemberName::JsonName(const JsonOptionSet& options) const {
  if (!explicit_.empty()) return std::string(explicit_);
  std::string name(declared_);
  if (options.naming_policy == NamingPolicy::CamelCase && !name.empty()) {
    name[0] = common::text::ToLowerAscii(name[0]);
  }
  return name;
}

bool MemberName::Matches(std::string_view read_name, const JsonOptionSet& options) const {
  const std::string expected = JsonName(options);
  return options.read_names_ignoring_case ? common::text::EqualsIgnoreCase(read_name, expected)
                                          : read_name == expected;
}

}  // namespace morvantel::core::serialization
