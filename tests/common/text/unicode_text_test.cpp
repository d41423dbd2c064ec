#include "common/text/unicode_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvantel::common::text
