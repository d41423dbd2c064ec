#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json/json_value.h"

namespace morvantel::common::json {

struct ReadOptions {
  bool allow_comments = false;         // "//" and "/* */" skipped
  bool allow_trailing_commas = false;  // "[1,]" and {"a":1,} accepted
  std::size_t max_depth = 64;          // arrays and objects nested deeper fail
};

// A document that could not be read. Tells where reading stopped.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& reason, std::size_t byte_offset, std::size_t line,
             std::size_t column);
  const std::string& reason() const { return reason_; }
  std::size_t byte_offset() const { return byte_offset_; }  // 0-based
  std::size_t line() const { return line_; }                // 1-based
  std::size_t column() const { return column_; }            // 1-based, in bytes

 private:
  std::string reason_;
  std::size_t byte_offset_, line_, column_;
};

// Reads exactly one JSON value with optional whitespace around it. Empty input, text
// after the value, invalid UTF-8, a bad escape or too deep nesting throw ParseError. A
// leading UTF-8 byte-order mark is not skipped here: callers that accept one strip it
// (common::text::StripUtf8Bom).
Value Parse(std::string_view text, const ReadOptions& options = {});

}  // namespace morvantel::common::json
