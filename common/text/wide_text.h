#pragma once

#include <string>
#include <string_view>

namespace morvantel::common::text {

// Text between the program's UTF-8 and the system's wide characters (UTF-16 on Windows,
// whose API takes and gives wide text; UTF-32 where wchar_t is 32 bits).
//
// A byte of the UTF-8 that starts no valid sequence becomes U+FFFD. A lone surrogate in the
// wide text (Windows names may hold one) is written as the three bytes its code point would
// take, so that a name read from the system and given back reaches the same entry.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace morvantel::common::text
