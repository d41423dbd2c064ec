#include "core/net/response_head_parser.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::net {

namespace {

// HTTP's optional white space between a field's parts: blank and tab only.
constexpr std::string_view kOptionalWhiteSpace = " \t";

bool IsBlank(char c) {
  return kOptionalWhiteSpace.find(c) != std::string_view::npos;
}

std::string_view TrimLineEnd(std::string_view line) {
  return common::text::TrimTrailingCharacters(line, "\r\n");
}

std::string_view Trim(std::string_view text) {
  return common::text::TrimCharacters(text, kOptionalWhiteSpace);
}

// "HTTP/1.1 200 OK", "HTTP/1.1 200" or "HTTP/2 200".
int ParseStatusCode(std::string_view status_line) {
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) {
    return 0;
  }
  std::string_view rest = status_line.substr(space + 1);
  int code = 0;
  std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
  return code;
}

std::string_view ReasonPhraseOf(std::string_view status_line) {
  const std::size_t first_space = status_line.find(' ');
  if (first_space == std::string_view::npos) {
    return {};
  }
  const std::size_t second_space = status_line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) {
    return {};
  }
  return Trim(status_line.substr(second_space + 1));
}

}  // namespace

bool ResponseHeadParser::FeedLine(std::string_view raw_line) {
  if (complete_) {
    return false;
  }
  // A CR that does not end the line is read as a blank, as HTTP/1.1 asks of a recipient;
  // so no value keeps one, and blanks around it are trimmed like any others.
  std::string line(TrimLineEnd(raw_line));
  std::replace(line.begin(), line.end(), '\r', ' ');
  if (line.starts_with("HTTP/")) {
    StartBlock(line);
    return false;
  }
  if (!in_block_) {
    return false;
  }
  if (line.empty()) {
    in_block_ = false;
    // 1xx answers are interim; the real answer follows in a block of its own.
    complete_ = head_.status_code >= 200;
    if (complete_) {
      for (HttpHeader& field : fields_) {
        head_.headers.Add(std::move(field.name), std::move(field.value));
      }
    }
    return complete_;
  }
  if (IsBlank(line.front())) {
    ContinueLastField(line);
  } else {
    AddField(line);
  }
  return false;
}

void ResponseHeadParser::StartBlock(std::string_view status_line) {
  head_ = HttpResponseHead{};
  head_.status_code = ParseStatusCode(status_line);
  // The peer's words, shown in errors as they are: never a control character that acts.
  head_.reason_phrase = common::text::EscapeControlCharacters(ReasonPhraseOf(status_line));
  fields_.clear();
  in_block_ = true;
}

void ResponseHeadParser::AddField(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  fields_.push_back(
      {std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
}

// An obsolete folded line continues the previous field's value, one blank between the
// parts; a blank line adds nothing, so that a value never begins or ends in white space.
void ResponseHeadParser::ContinueLastField(std::string_view line) {
  const std::string_view continuation = Trim(line);
  if (fields_.empty() || continuation.empty()) return;
  std::string& value = fields_.back().value;
  if (!value.empty()) value += " ";
  value += continuation;
}

}  // namespace morvantel::core::net
