#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::common::text {

// Byte-wise text operations where only the ASCII letters have a case: the product's
// "ignoring case" comparisons of names, keys and identifiers. Other bytes compare as they
// are, so UTF-8 text is never split or changed.

constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// Letters, digits and hexadecimal digits of ASCII only, as formats and names spell them.
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);
// Where the piece first stands in the text at or after `from`, ignoring case; npos when
// nowhere. An empty piece stands at `from`.
std::size_t FindIgnoreCase(std::string_view text, std::string_view piece, std::size_t from = 0);
bool ContainsIgnoreCase(std::string_view text, std::string_view piece);
// -1, 0 or 1, comparing the upper-cased bytes, so "_" sorts after every letter as the
// product's ordinal ignoring-case comparisons order names.
int CompareIgnoreCase(std::string_view a, std::string_view b);

// An ordering for sets and maps keyed ignoring case.
struct LessIgnoreCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return CompareIgnoreCase(a, b) < 0;
  }
};

// The white space of formats that define it as ASCII only (HTTP, JSON, Windows command
// lines, tool output): blank, tab, CR, LF, vertical tab and form feed. Operator input
// and other text use IsBlank and TrimWhiteSpace of unicode_text.h, which know every
// Unicode white-space character.
constexpr bool IsAsciiWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsAsciiBlank(std::string_view text);
std::string_view TrimAsciiWhiteSpace(std::string_view text);

// The lines of a text, split at line feeds, each without its carriage return; a last line
// without a line feed is a line, a text ending in a line feed has no empty line after it.
std::vector<std::string_view> SplitLines(std::string_view text);

// The pieces of the text between the separators, empty ones kept: "a;;b" gives "a", "",
// "b", "a;" gives "a" and "", and the empty text is one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator);

// The text without any of the given bytes at its start and end, or at its end only (for
// example the trailing "/" of a base URL, or the "/" and "\\" of a folder).
std::string_view TrimCharacters(std::string_view text, std::string_view characters);
std::string_view TrimTrailingCharacters(std::string_view text, std::string_view characters);

// The parts with the separator between them; empty for no parts.
template <class Range>
std::string Join(const Range& parts, std::string_view separator) {
  std::string joined;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) joined += separator;
    joined += std::string_view(part);
    first = false;
  }
  return joined;
}

// The text with "&", "<", ">" and the double quote written as their entities, so that it
// stands as itself in XML or HTML text and in a double-quoted attribute.
std::string EscapeMarkup(std::string_view text);

}  // namespace morvantel::common::text
