#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::text {

// Unicode-aware text operations over UTF-8 text. A byte that
// does not start a valid sequence counts as one character of its own, so no input is
// rejected and no sequence is ever split.

// The White_Space characters: tab to carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsWhiteSpace(char32_t code_point);

// True for the empty text and for text made only of white space.
bool IsBlank(std::string_view text);
// True for no text at all, and for a blank text.
bool IsMissingOrBlank(const std::optional<std::string>& text);

// The text without leading and trailing white space.
std::string_view TrimWhiteSpace(std::string_view text);

// The text without a leading UTF-8 byte-order mark, which editors on Windows put before
// JSON, XML and plain text alike; a text without one is returned as it is.
std::string_view StripUtf8Bom(std::string_view text);

std::size_t CharacterCount(std::string_view text);
// The length as Windows counts it, in UTF-16 units: a character beyond U+FFFF counts two.
std::size_t Utf16Length(std::string_view text);

// Each character lower-cased by its simple Unicode mapping, as the invariant culture does
// ("STAGİNG" gives "staging"); a byte that starts no valid sequence is kept as it is.
std::string ToLowerInvariant(std::string_view text);
// The same with the simple upper-case mapping ("staging" gives "STAGING", "ı" gives "I").
std::string ToUpperInvariant(std::string_view text);
// Equal after upper-casing both by the invariant rules: the product's ordinal comparison
// ignoring case for texts that are not ASCII-only names (culture, zone and storage
// names, a peer's product and role words). It is also how Windows compares the names it
// keeps, services and registry keys among them: each character through its simple
// upper-case mapping, over the whole of Unicode ("Morvantel.Äx.X" and "Morvantel.äx.X" are
// one service). WindowsNameKey is the form that comparison sees.
bool EqualsIgnoreCaseInvariant(std::string_view a, std::string_view b);
// The name as Windows' comparison of names sees it (ToUpperInvariant): two names are one
// name to Windows exactly when their keys are equal, so a store keyed by it holds one
// entry per name as Windows counts them.
std::string WindowsNameKey(std::string_view name);

// The first `count` characters (all of them when there are fewer).
std::string_view FirstCharacters(std::string_view text, std::size_t count);

// The text as valid UTF-8: each byte that starts no valid sequence (a stray continuation
// byte, a cut, overlong or surrogate sequence) becomes U+FFFD, as a decoder reads it.
// Valid text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);
// Whether every byte of the text belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The control characters: C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to U+009F).
// A terminal acts on them rather than showing them (ESC and the one-character CSI, U+009B,
// start colour and cursor sequences), and they have no place in a name.
constexpr bool IsControlCharacter(char32_t code_point) {
  return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
}

// The first control character of the text; nothing when it holds none. A byte that starts
// no valid sequence is no character, so no control character either.
std::optional<char32_t> FirstControlCharacter(std::string_view text);

// The text as a line may show it to a person, whoever gave it: each control character as
// "\x" and the two upper-case hexadecimal digits of its code point ("\x1B", "\x7F",
// "\x9B"), and each byte that starts no valid sequence as U+FFFD, as ReplaceInvalidUtf8
// gives it ("\x" always names a code point; a stray byte has none, and its "\xE9" would
// read as U+00E9). The result holds neither, so a console, a log file and a JSON record
// all show the same text, and none of them carries what a terminal would act on. Text
// without either comes back unchanged, and text shown once is shown again as it is.
std::string EscapeControlCharacters(std::string_view text);

// An operator's text as a message may show it: EscapeControlCharacters, and a text of more
// than `most` characters cut there and ending in "...".
std::string ShownInputText(std::string_view text, std::size_t most = std::string_view::npos);

}  // namespace morvantel::common::text
