#include "core/serialization/json_read_error.h"

#include "common/text/unicode_text.h"

namespace morvantel::core::serialization {

namespace {

std::string Describe(const std::string& path, const std::string& reason,
                     std::optional<std::size_t> line, std::optional<std::size_t> byte) {
  std::string text = "The JSON value could not be read at " + path;
  if (line && byte) {
    text += " (line " + std::to_string(*line) + ", byte " + std::to_string(*byte) + ")";
  }
  // The path names members and the reason quotes values of a document that may come from a
  // peer: shown as operator text is, no control character gets to act on a terminal.
  return common::text::EscapeControlCharacters(text + ": " + reason);
}

}  // namespace

JsonReadError::JsonReadError(std::string path, const std::string& reason,
                             std::optional<std::size_t> line,
                             std::optional<std::size_t> byte_in_line)
    : std::runtime_error(Describe(path, reason, line, byte_in_line)),
      path_(std::move(path)),
      reason_(reason),
      line_(line),
      byte_(byte_in_line) {}

}  // namespace morvantel::core::serialization
