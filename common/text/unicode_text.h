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

}  // namespace morvantel::common::text
