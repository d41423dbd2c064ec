// Feeds the fuzzer's text, line by line, to the parser of an answer's head as libcurl hands
// it over, and reads the whole text and every field value as a Retry-After value and as an
// HTTP date. Oracles: a head that the parser completed, written out again as the lines of
// one final block, parses to the same head; an HTTP date read, written in the preferred
// form, reads as the same moment; a delay read reads back the same from its digits.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <date/date.h>

#include "core/net/http_date.h"
#include "core/net/response_head_parser.h"
#include "core/net/retry_after.h"
#include "fuzz/fuzz_support.h"

namespace net = morvantel::core::net;
using morvantel::fuzz::Require;

namespace {

void CheckDate(std::string_view text) {
  const auto moment = net::ParseHttpDate(text);
  if (!moment) return;
  const std::string preferred = date::format("%a, %d %b %Y %H:%M:%S GMT", *moment);
  Require(net::ParseHttpDate(preferred) == moment,
          "an HTTP date written in the preferred form reads as another moment");
}

void CheckRetryAfter(std::string_view text) {
  CheckDate(text);
  const auto value = net::ParseRetryAfter(text);
  if (!value || !value->is_delay()) return;
  const auto delay = value->delay();
  Require(delay.count() >= 0, "a Retry-After delay is negative");
  Require(net::ParseRetryAfter(std::to_string(delay.count())) == value,
          "a Retry-After delay does not read back from its digits");
}

bool SameHead(const net::HttpResponseHead& a, const net::HttpResponseHead& b) {
  if (a.status_code != b.status_code || a.reason_phrase != b.reason_phrase) return false;
  const auto& x = a.headers.entries();
  const auto& y = b.headers.entries();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].name != y[i].name || x[i].value != y[i].value) return false;
  }
  return true;
}

// The head as one final block of lines, as a server that sent it plainly would have.
net::HttpResponseHead Reparse(const net::HttpResponseHead& head) {
  net::ResponseHeadParser parser;
  std::string status = "HTTP/1.1 " + std::to_string(head.status_code);
  if (!head.reason_phrase.empty()) status += " " + head.reason_phrase;
  parser.FeedLine(status + "\r\n");
  for (const auto& field : head.headers.entries()) {
    parser.FeedLine(field.name + ": " + field.value + "\r\n");
  }
  Require(parser.FeedLine("\r\n"), "a completed head written out again does not complete");
  return parser.head();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = morvantel::fuzz::AsText(data, size);
  CheckRetryAfter(text);

  net::ResponseHeadParser parser;
  for (const std::string_view line : morvantel::fuzz::SplitAll(text, "\n")) {
    parser.FeedLine(std::string(line) + "\n");
  }
  if (!parser.complete()) return 0;
  const net::HttpResponseHead& head = parser.head();
  Require(head.status_code >= 200 && head.status_code <= 999,
          "a completed head has a status outside 200-999");
  for (const auto& field : head.headers.entries()) CheckRetryAfter(field.value);
  net::RetryAfterOf(head);
  Require(SameHead(Reparse(head), head), "a completed head reads otherwise when written out again");
  return 0;
}
