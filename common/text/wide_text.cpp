/*
 * Converts text between UTF-8 and wide strings in both directions, one character at a time,
 * through the shared UTF-8 decoder and encoder. Where wchar_t has 16 bits, characters above U+FFFF
 * are split into surrogate pairs and joined again. Lone surrogates take a path of their own, so
 * that with 16-bit units a wide string holding one survives the trip to UTF-8 and back.
 */
#include "common/text/wide_text.h"

#include "common/text/utf8_codec.h"

namespace morvantel::common::text {

namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendWide(std::wstring& out, char32_t code_point) {
  if (kWideIsUtf16 && code_point >= 0x10000) {
    // U+1F600 leaves 0xF600 here: its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
    // give DE00.
    const char32_t above = code_point - 0x10000;
    out += static_cast<wchar_t>(0xD800 + (above >> 10));
    out += static_cast<wchar_t>(0xDC00 + (above & 0x3FF));
    return;
  }
  out += static_cast<wchar_t>(code_point);
}

// The three bytes of a surrogate's code point, as generalised UTF-8 writes it.
void AppendLoneSurrogate(std::string& out, char32_t unit) {
  out += static_cast<char>(0xE0 | (unit >> 12));
  out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (unit & 0x3F));
}

// A lone surrogate written as Utf8FromWide writes it: ED A0..BF xx.
bool LoneSurrogateAt(std::string_view text, std::size_t at, char32_t& unit) {
  if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xED) return false;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  if (second < 0xA0 || second > 0xBF || !IsUtf8Continuation(third)) return false;
  // ED A0 80 gives D800 and ED BF BF gives DFFF, the two ends of the surrogate range.
  unit = 0xD000 | ((second & 0x3F) << 6) | (third & 0x3F);
  return true;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t unit = 0;
    // This test must come before DecodeUtf8At, which refuses surrogates and would turn the three
    // bytes into three U+FFFD.
    if (kWideIsUtf16 && LoneSurrogateAt(text, at, unit)) {
      wide += static_cast<wchar_t>(unit);
      at += 3;
      continue;
    }
    const Utf8Character character = DecodeUtf8At(text, at);
    AppendWide(wide, character.code_point);
    at += character.length;
  }
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto unit = static_cast<char32_t>(text[at]);
    if (kWideIsUtf16 && IsHighSurrogate(unit) && at + 1 < text.size() &&
        IsLowSurrogate(static_cast<char32_t>(text[at + 1]))) {
      // Stepping past the low half here keeps the loop from writing it again as a lone surrogate.
      const auto low = static_cast<char32_t>(text[++at]);
      AppendUtf8Character(utf8, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendLoneSurrogate(utf8, unit);
    } else if (unit > 0x10FFFF) {
      AppendUtf8Character(utf8, kReplacementCharacter);
    } else {
      AppendUtf8Character(utf8, unit);
    }
  }
  return utf8;
}

}  // namespace morvantel::common::text
