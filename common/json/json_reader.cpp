#include "common/json/json_reader.h"

#include <boost/json/basic_parser_impl.hpp>
#include <vector>

namespace morvantel::common::json {

namespace {

namespace bj = boost::json;

// Builds our own DOM from the parser's events. Object members are appended as they
// come, so duplicates and their order survive; numbers keep their spelling.
class DomBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code&) { return Open(Value::Array()); }
  bool on_array_end(std::size_t, bj::error_code&) { return Close(); }
  bool on_object_begin(bj::error_code&) { return Open(Value::Object()); }
  bool on_object_end(std::size_t, bj::error_code&) { return Close(); }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return Add(Value::String(std::exchange(text_, {})));
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    keys_.push_back(std::exchange(key_, {}));
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_double(double, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_bool(bool b, bj::error_code&) { return Add(Value::Bool(b)); }
  bool on_null(bj::error_code&) { return Add(Value::Null()); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  Value Take() { return std::move(root_); }

 private:
  bool Number(bj::string_view last_part) {
    number_.append(last_part.data(), last_part.size());
    return Add(Value::NumberText(std::exchange(number_, {})));
  }

  bool Open(Value container) {
    open_.push_back(std::move(container));
    return true;
  }

  bool Close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    return Add(std::move(done));
  }

  bool Add(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().is_array()) {
      open_.back().PushBack(std::move(value));
    } else {
      open_.back().Append(std::move(keys_.back()), std::move(value));
      keys_.pop_back();
    }
    return true;
  }

  std::vector<Value> open_;
  std::vector<std::string> keys_;
  std::string text_, key_, number_;
  Value root_;
};

ParseError MakeError(std::string_view text, std::size_t offset, const std::string& reason) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return ParseError(reason, offset, line, offset - line_start + 1);
}

}  // namespace

ParseError::ParseError(const std::string& reason, std::size_t byte_offset, std::size_t line,
                       std::size_t column)
    : std::runtime_error("Invalid JSON at line " + std::to_string(line) + ", byte " +
                         std::to_string(column) + ": " + reason),
      reason_(reason),
      byte_offset_(byte_offset),
      line_(line),
      column_(column) {}

Value Parse(std::string_view text, const ReadOptions& options) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw MakeError(text, text.size(), "the document is empty");
  }
  bj::parse_options parse_options;
  parse_options.allow_comments = options.allow_comments;
  parse_options.allow_trailing_commas = options.allow_trailing_commas;
  parse_options.allow_invalid_utf8 = false;
  parse_options.max_depth = options.max_depth;

  bj::basic_parser<DomBuilder> parser(parse_options);
  bj::error_code ec;
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && consumed < text.size()) {
    throw MakeError(text, consumed, "unexpected text after the JSON value");
  }
  if (ec) throw MakeError(text, consumed, ec.message());
  return parser.handler().Take();
}

}  // namespace morvantel::common::json
