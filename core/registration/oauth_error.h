#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvantel::core::registration {

// A text from a peer squeezed into one line of a message: CR and LF as blanks, trimmed,
// and at most `length` characters followed by "..." when it was longer; every other control
// character shown escaped ("\x1B"), as an operator's text is.
std::string CompactForMessage(std::string_view text, std::size_t length);

// What a message may show of an identity service's answer: its OAuth 2.0 error (RFC 6749,
// section 5.2) as ": <error>", followed by " (<error_description>)" when the service gave
// one, each compacted to one short line; empty when the body names no error code (not
// JSON, no string "error"). Nothing else of the body is ever shown: the answers of these
// endpoints carry device codes and bearer tokens.
std::string OAuthErrorSuffix(std::string_view body);

}  // namespace morvantel::core::registration
