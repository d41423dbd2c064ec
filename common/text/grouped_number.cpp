#include "common/text/grouped_number.h"

namespace morvantel::common::text {

std::string GroupedNumber(std::int64_t value) {
  const std::string digits = value < 0 ? std::to_string(value).substr(1) : std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return value < 0 ? "-" + text : text;
}

}  // namespace morvantel::common::text
