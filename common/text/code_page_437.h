#pragma once

#include <string>
#include <string_view>

namespace morvantel::common::text {

// The bytes read as code page 437 (the OEM code page of an English Windows, and what a ZIP
// entry name without the archive's UTF-8 flag is written in), as UTF-8. Bytes 0x80 to 0xFF
// are the code page's letters, symbols and box-drawing characters ("\x82" is "é", "\xB3" is
// "│"); bytes below 0x80 are the ASCII characters they are, the control characters 0x00 to
// 0x1F and 0x7F included: the glyphs a DOS screen drew for them (0x01 as "☺") are no
// characters of a name, and a name that holds one is judged for the control character it
// holds. Every byte is one character, so no text fails to decode.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace morvantel::common::text
