#include "core/registration/oauth_error.h"

#include <algorithm>
#include <exception>

#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::registration {
namespace {

// Long enough for any error code or description a service writes for people.
constexpr std::size_t kShownLength = 160;

std::string StringMember(const common::json::Value& root, std::string_view name) {
  const common::json::Value* member = root.FindFirstExact(name);
  if (member == nullptr || !member->is_string()) return {};
  return CompactForMessage(member->as_string(), kShownLength);
}

}  // namespace

std::string CompactForMessage(std::string_view text, std::size_t length) {
  std::string one_line(text);
  std::replace_if(
      one_line.begin(), one_line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  const std::string_view trimmed = common::text::TrimWhiteSpace(one_line);
  // The service's text is shown as an operator's is: cut first, so that a cut never splits
  // an escape, then every other control character escaped.
  return common::text::ShownInputText(trimmed, length);
}

std::string OAuthErrorSuffix(std::string_view body) {
  try {
    const common::json::Value root = common::json::Parse(common::text::StripUtf8Bom(body));
    if (!root.is_object()) return {};
    const std::string error = StringMember(root, "error");
    if (error.empty()) return {};
    const std::string description = StringMember(root, "error_description");
    return ": " + error + (description.empty() ? "" : " (" + description + ")");
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace morvantel::core::registration
