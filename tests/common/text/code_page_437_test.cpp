#include "common/text/code_page_437.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::text {
namespace {

struct Cp437Case {
  std::string bytes;
  std::string text;  // UTF-8
};

class Cp437DecodeTest : public ::testing::TestWithParam<Cp437Case> {};

TEST_P(Cp437DecodeTest, ReadsEachByteAsItsCharacter) {
  EXPECT_EQ(Cp437ToUtf8(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Cp437DecodeTest,
    ::testing::Values(
        // ASCII stays.
        Cp437Case{"Morvantel.Application.Service.exe", "Morvantel.Application.Service.exe"},
        Cp437Case{"", ""},
        // The high half: letters, symbols, box drawing, Greek, the last byte a no-break space.
        Cp437Case{"caf\x82.txt", "caf\u00E9.txt"}, Cp437Case{"\x80\x81", "\u00C7\u00FC"},
        Cp437Case{"\x9E", "\u20A7"}, Cp437Case{"\xB3\xC4\xDB", "\u2502\u2500\u2588"},
        Cp437Case{"\xE1\xE3", "\u00DF\u03C0"}, Cp437Case{"\xFF", "\u00A0"},
        // Bytes that look like UTF-8 are code page 437 all the same.
        Cp437Case{"caf\xC3\xA9", "caf\u251C\u2310"},
        // Control bytes are the control characters, never the DOS screen's glyphs (0x01 "☺",
        // 0x1B "←", 0x7F "⌂").
        Cp437Case{"a\x01"
                  "b.txt",
                  "a\x01"
                  "b.txt"},
        Cp437Case{"\x1B[2J", "\x1B[2J"}, Cp437Case{"del\x7F", "del\x7F"},
        Cp437Case{std::string("a\0b", 3), std::string("a\0b", 3)}, Cp437Case{"\x1F", "\x1F"}),
    [](const ::testing::TestParamInfo<Cp437Case>& info) {
      return "Case" + std::to_string(info.index);
    });

}  // namespace
}  // namespace morvantel::common::text
