/*
 * Turns text into a framework category by trimming it, trying it as a name and only then as a
 * number; text that fits neither yields nothing.
 */
#include "common/instance_layout/framework_category_kind.h"

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::common::instance_layout {

namespace {

std::optional<FrameworkCategoryKind> CategoryNamed(std::string_view name) {
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    if (text::EqualsIgnoreCase(FrameworkCategoryName(kind), name)) return kind;
  }
  return std::nullopt;
}

// An optional sign and decimal digits; "-0" is zero.
std::optional<FrameworkCategoryKind> CategoryNumbered(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (char c : text) {
    // A second sign, as in "+-1", or a blank after the sign ends here.
    if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros add nothing, so "003" is 3; "12" reaches 12 at its second digit and is refused
    // below.
    number = number * 10 + (c - '0');
    if (number > 3) return std::nullopt;  // beyond every category; also stops an overflow
  }
  // "-0" passes as Framework, but "-3" names nothing although 3 is a category.
  if (negative && number != 0) return std::nullopt;
  return FrameworkCategoryFromNumber(static_cast<std::int32_t>(number));
}

}  // namespace

std::optional<FrameworkCategoryKind> ParseFrameworkCategory(std::string_view text) {
  text = text::TrimWhiteSpace(text);
  if (text.empty()) return std::nullopt;
  if (const auto named = CategoryNamed(text)) return named;
  return CategoryNumbered(text);
}

}  // namespace morvantel::common::instance_layout
