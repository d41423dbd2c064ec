#include "common/text/unicode_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "common/text/utf8_codec.h"

namespace morvantel::common::text {

namespace {

// Whether the character decoded at `at` is a byte that starts no valid sequence (rather than
// a U+FFFD written in the text).
bool IsStrayByte(std::string_view text, std::size_t at, const Utf8Character& decoded) {
  return decoded.code_point == kReplacementCharacter && decoded.length == 1 &&
         static_cast<unsigned char>(text[at]) >= 0x80;
}

// Each character through its simple case mapping; a byte that starts no valid sequence is
// kept as the byte it is.
std::string MapEachCharacter(std::string_view text, UChar32 (*map)(UChar32)) {
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    if (IsStrayByte(text, at, decoded)) {
      mapped += text[at];
    } else {
      AppendUtf8Character(mapped,
                          static_cast<char32_t>(map(static_cast<UChar32>(decoded.code_point))));
    }
    at += decoded.length;
  }
  return mapped;
}

}  // namespace

std::string ToLowerInvariant(std::string_view text) {
  return MapEachCharacter(text, u_tolower);
}

std::string ToUpperInvariant(std::string_view text) {
  // Most names are ASCII, whose simple mapping is A-Z for a-z and nothing else: a path of
  // thousands of files asks for thousands of them.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string upper(text);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
  return MapEachCharacter(text, u_toupper);
}

bool EqualsIgnoreCaseInvariant(std::string_view a, std::string_view b) {
  return WindowsNameKey(a) == WindowsNameKey(b);
}

std::string WindowsNameKey(std::string_view name) {
  return ToUpperInvariant(name);
}

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool IsBlank(std::string_view text) {
  // The first character that is not white space decides: a path of thousands of files asks
  // this of each, and its first character answers.
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    if (!IsWhiteSpace(decoded.code_point)) return false;
    at += decoded.length;
  }
  return true;
}

bool IsMissingOrBlank(const std::optional<std::string>& text) {
  return !text || IsBlank(*text);
}

std::string_view TrimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen_text = false;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    if (!IsWhiteSpace(decoded.code_point)) {
      if (!seen_text) begin = at;
      seen_text = true;
      end = at + decoded.length;
    }
    at += decoded.length;
  }
  return seen_text ? text.substr(begin, end - begin) : std::string_view();
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += DecodeUtf8At(text, at).length;
  return count;
}

std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    units += decoded.code_point > 0xFFFF ? 2 : 1;
    at += decoded.length;
  }
  return units;
}

std::string_view FirstCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at += DecodeUtf8At(text, at).length;
  }
  return text.substr(0, at);
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    if (IsStrayByte(text, at, decoded)) {
      AppendUtf8Character(valid, kReplacementCharacter);
    } else {
      valid.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return valid;
}

std::optional<char32_t> FirstControlCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    if (IsControlCharacter(decoded.code_point)) return decoded.code_point;
    at += decoded.length;
  }
  return std::nullopt;
}

std::string EscapeControlCharacters(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character decoded = DecodeUtf8At(text, at);
    if (IsStrayByte(text, at, decoded)) {
      AppendUtf8Character(shown, kReplacementCharacter);
    } else if (IsControlCharacter(decoded.code_point)) {
      shown += "\\x";
      shown += kHexDigits[decoded.code_point >> 4];
      shown += kHexDigits[decoded.code_point & 0xF];
    } else {
      shown.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return shown;
}

std::string_view StripUtf8Bom(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool IsValidUtf8(std::string_view text) {
  return ReplaceInvalidUtf8(text) == text;
}

std::string ShownInputText(std::string_view text, std::size_t most) {
  if (most == std::string_view::npos || CharacterCount(text) <= most) {
    return EscapeControlCharacters(text);
  }
  // Cut before escaping, so that a cut never splits an escape.
  return EscapeControlCharacters(FirstCharacters(text, most)) + "...";
}

}  // namespace morvantel::common::text
