#include "core/net/retry_after.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "common/text/ascii_text.h"
#include "core/net/http_date.h"

namespace morvantel::core::net {

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

std::chrono::seconds ParseDelaySeconds(std::string_view digits) {
  std::chrono::seconds::rep count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error == std::errc::result_out_of_range) {
    return std::chrono::seconds{std::numeric_limits<std::chrono::seconds::rep>::max()};
  }
  return std::chrono::seconds{count};
}

}  // namespace

std::chrono::seconds RetryAfter::DelayFrom(std::chrono::sys_seconds now) const {
  return is_delay() ? delay() : date() - now;
}

std::optional<RetryAfter> ParseRetryAfter(std::string_view value) {
  // HTTP's optional white space around a field value: blank and tab only.
  const std::string_view text = common::text::TrimCharacters(value, " \t");
  if (AllDigits(text)) {
    return RetryAfter(ParseDelaySeconds(text));
  }
  if (auto date = ParseHttpDate(text)) {
    return RetryAfter(*date);
  }
  return std::nullopt;
}

std::optional<RetryAfter> RetryAfterOf(const HttpResponseHead& head) {
  const std::optional<std::string> value = head.headers.Find("Retry-After");
  return value ? ParseRetryAfter(*value) : std::nullopt;
}

}  // namespace morvantel::core::net
