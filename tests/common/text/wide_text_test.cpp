// Text between the program's UTF-8 and the system's wide characters.
#include "common/text/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace morvantel::common::text {
namespace {

struct WideCase {
  const char* name;
  std::string utf8;
};

class WideTextRoundTripTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideTextRoundTripTest, ValidTextComesBackAsItWas) {
  const std::string& utf8 = GetParam().utf8;
  EXPECT_EQ(Utf8FromWide(WideFromUtf8(utf8)), utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, WideTextRoundTripTest,
                         ::testing::Values(WideCase{"Empty", ""},
                                           WideCase{"Ascii", "C:\\Morvantel\\Setup"},
                                           WideCase{"Latin", "Morvantel.\xC3\x84x.X"},
                                           WideCase{"ThreeBytes", "\xE2\x82\xAC 5"},
                                           WideCase{"BeyondTheBasicPlane", "a\xF0\x9F\x98\x80z"},
                                           WideCase{"Nul", std::string("a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WideTextTest, ACharacterBeyondTheBasicPlaneTakesTheUnitsOfTheSystemsWideText) {
  const std::wstring wide = WideFromUtf8("\xF0\x9F\x98\x80");
  if (sizeof(wchar_t) == 2) {
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(static_cast<unsigned>(wide[0]), 0xD83Du);
    EXPECT_EQ(static_cast<unsigned>(wide[1]), 0xDE00u);
  } else {
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(static_cast<unsigned>(wide[0]), 0x1F600u);
  }
}

TEST(WideTextTest, AByteThatStartsNoSequenceBecomesTheReplacementCharacter) {
  EXPECT_EQ(WideFromUtf8("a\xFF"
                         "b"),
            std::wstring(L"a\uFFFDb"));
  EXPECT_EQ(WideFromUtf8("\xC3"), std::wstring(L"\uFFFD"));
}

TEST(WideTextTest, ALoneSurrogateIsWrittenAsTheBytesOfItsCodePoint) {
  const std::wstring lone(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(Utf8FromWide(lone), "\xED\xA0\x80");
  if (sizeof(wchar_t) == 2) {
    EXPECT_EQ(WideFromUtf8("\xED\xA0\x80"), lone);
  }
}

}  // namespace
}  // namespace morvantel::common::text
