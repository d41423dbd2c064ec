#include "common/text/unicode_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvantel::common::text {
namespace {

struct TrimCase {
  std::string input;
  std::string trimmed;
};

TEST(UnicodeTextTest, TrimsUnicodeWhiteSpaceOnly) {
  const TrimCase cases[] = {
      {"  abc\t\r\n", "abc"}, {"\xC2\xA0x\xE2\x80\x83", "x"},  // no-break space and em space
      {"a b", "a b"},         {"", ""},
      {" \xE3\x80\x80 ", ""},  // ideographic space
      {" \xFF ", "\xFF"},      // an invalid byte counts as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimWhiteSpace(c.input), c.trimmed) << c.input;
    EXPECT_EQ(IsBlank(c.input), c.trimmed.empty()) << c.input;
  }
}

TEST(UnicodeTextTest, UpperCasesAndComparesByTheSimpleInvariantMapping) {
  EXPECT_EQ(ToUpperInvariant("utc \xC3\xA9t\xC3\xA9 \xFF"), "UTC \xC3\x89T\xC3\x89 \xFF");
  EXPECT_TRUE(EqualsIgnoreCaseInvariant("ServerLocal", "SERVERLOCAL"));
  EXPECT_TRUE(EqualsIgnoreCaseInvariant("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(EqualsIgnoreCaseInvariant("Utc", "Utc "));
}

// A text of ASCII alone is mapped as each of its characters is inside any other text.
TEST(UnicodeTextTest, AnAsciiTextIsUpperCasedAsItsCharactersAreAmongOthers) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::string among_others = ToUpperInvariant(ascii + "\xC3\xA9");
  EXPECT_EQ(ToUpperInvariant(ascii), among_others.substr(0, ascii.size()));
  EXPECT_EQ(ToUpperInvariant("Web.config"), "WEB.CONFIG");
}

TEST(UnicodeTextTest, OnlyALeadingByteOrderMarkIsStripped) {
  EXPECT_EQ(StripUtf8Bom("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(StripUtf8Bom("{}"), "{}");
  EXPECT_EQ(StripUtf8Bom("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
  EXPECT_EQ(StripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(UnicodeTextTest, NoTextCountsAsBlank) {
  EXPECT_TRUE(IsMissingOrBlank(std::nullopt));
  EXPECT_TRUE(IsMissingOrBlank(std::string("\xC2\xA0")));
  EXPECT_FALSE(IsMissingOrBlank(std::string(" x ")));
}

TEST(UnicodeTextTest, LowerCasesCodePointByCodePoint) {
  EXPECT_EQ(ToLowerInvariant("IIS \xC3\x89T\xC3\x89"), "iis \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(ToLowerInvariant("A\xFFZ"), "a\xFFz");
}

TEST(UnicodeTextTest, ReplaceInvalidUtf8GivesEachStrayByteTheReplacementCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"caf\u00E9 \U0001F600", "caf\u00E9 \U0001F600"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\x80", "\uFFFD"},
      {"cut \xE2\x82", "cut \uFFFD\uFFFD"},
      {"overlong \xC0\xAF", "overlong \uFFFD\uFFFD"},
      {"surrogate \xED\xA0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(ReplaceInvalidUtf8(text), valid) << text;
  }
}

struct ShownCase {
  const char* label;
  std::string text;
  std::string shown;
};

class EscapeControlCharactersTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(EscapeControlCharactersTest, ShowsEachControlCharacterByItsCodePointAndNoStrayByte) {
  const ShownCase& c = GetParam();
  const std::string shown = EscapeControlCharacters(c.text);
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(FirstControlCharacter(shown), std::nullopt) << "no control character is left";
  EXPECT_EQ(ReplaceInvalidUtf8(shown), shown) << "the shown text is whole UTF-8";
  EXPECT_EQ(EscapeControlCharacters(shown), shown) << "shown twice, shown the same";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlCharactersTest,
    ::testing::Values(ShownCase{"Empty", "", ""},
                      ShownCase{"PlainText", "C:\\Morvantel\\Plant 7", "C:\\Morvantel\\Plant 7"},
                      ShownCase{"LettersOfOtherScripts", "Caf\u00E9 \u0394 \U0001F600",
                                "Caf\u00E9 \u0394 \U0001F600"},
                      ShownCase{"Escape", "Al\x1b[31mpha", "Al\\x1B[31mpha"},
                      ShownCase{"Null", std::string("a\0b", 3), "a\\x00b"},
                      ShownCase{"TabLineFeedReturn", "a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
                      ShownCase{"LastOfC0", "\x1f", "\\x1F"},
                      ShownCase{"Delete", "Mor\x7fvantel", "Mor\\x7Fvantel"},
                      ShownCase{"FirstOfC1", "\xC2\x80", "\\x80"},
                      ShownCase{"ControlSequenceIntroducer",
                                "a\xC2\x9B"
                                "31mb",
                                "a\\x9B31mb"},
                      ShownCase{"LastOfC1", "\xC2\x9F", "\\x9F"},
                      ShownCase{"NoBreakSpaceIsNoControl", "\xC2\xA0", "\xC2\xA0"},
                      ShownCase{"TildeIsNoControl", "~", "~"},
                      ShownCase{"StrayByte",
                                "a\xFF"
                                "b",
                                "a\uFFFD"
                                "b"},
                      ShownCase{"StrayC1Byte",
                                "a\x9B"
                                "b",
                                "a\uFFFD"
                                "b"},
                      ShownCase{"CutSequenceBeforeAnEscape", "\xE2\x82\x1b", "\uFFFD\uFFFD\\x1B"},
                      ShownCase{"WrittenReplacementCharacter", "\uFFFD", "\uFFFD"},
                      ShownCase{"EscapeTextAsTyped", "\\x1B", "\\x1B"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnicodeTextTest, ControlCharactersAreC0DeleteAndC1) {
  for (char32_t c = 0; c <= 0x1F; ++c) EXPECT_TRUE(IsControlCharacter(c)) << unsigned{c};
  for (char32_t c = 0x7F; c <= 0x9F; ++c) EXPECT_TRUE(IsControlCharacter(c)) << unsigned{c};
  for (char32_t c : {U' ', U'~', U'\u00A0', U'\u2028', U'\uFFFD'}) {
    EXPECT_FALSE(IsControlCharacter(c)) << unsigned{c};
  }
  EXPECT_EQ(FirstControlCharacter("Plant 7"), std::nullopt);
  EXPECT_EQ(FirstControlCharacter("Pl\xC2\x9B"
                                  "a\x1b"),
            U'\u009B');
  EXPECT_EQ(FirstControlCharacter("\xFF\x9B"), std::nullopt) << "stray bytes are no characters";
}

}  // namespace
}  // namespace morvantel::common::text
