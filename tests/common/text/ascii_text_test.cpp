#include "common/text/ascii_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace morvantel::common::text {
namespace {

TEST(AsciiTextTest, OnlyAsciiLettersChangeCase) {
  EXPECT_EQ(ToLowerAscii("Apps\\Instance\\DÉFAULT_1"), "apps\\instance\\dÉfault_1");
  EXPECT_EQ(ToUpperAscii("staging-é"), "STAGING-é");
}

TEST(AsciiTextTest, ComparisonsIgnoreTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoreCase("Morvantel.Application.Service", "MORVANTEL.application.SERVICE"));
  EXPECT_FALSE(EqualsIgnoreCase("É", "é"));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_TRUE(StartsWithIgnoreCase("Instance-Main.json", "INSTANCE-"));
  EXPECT_TRUE(EndsWithIgnoreCase("Instance-Main.JSON", ".json"));
  EXPECT_FALSE(EndsWithIgnoreCase("json", ".json"));
}

TEST(AsciiTextTest, FindingIgnoresCaseAndStartsWhereAsked) {
  EXPECT_EQ(FindIgnoreCase("C:\\Apps\\SERVICES\\x", "\\services\\"), 7u);
  EXPECT_EQ(FindIgnoreCase("a\\x20b\\X20c", "\\x20", 2), 6u);
  EXPECT_EQ(FindIgnoreCase("short", "longer text"), std::string_view::npos);
  EXPECT_TRUE(ContainsIgnoreCase("Bearer error=\"INVALID_token\"", "invalid_token"));
  EXPECT_FALSE(ContainsIgnoreCase("Kestrel", "Kestrels"));
}

TEST(AsciiTextTest, OrderingUpperCasesSoTheUnderscoreSortsAfterLetters) {
  EXPECT_LT(CompareIgnoreCase("a", "_"), 0);
  EXPECT_EQ(CompareIgnoreCase("ABC", "abc"), 0);
  EXPECT_LT(CompareIgnoreCase("ab", "ABC"), 0);
  const std::set<std::string, LessIgnoreCase> names{"Web", "web", "Apps"};
  EXPECT_EQ(names.size(), 2u);
}

TEST(AsciiTextTest, AsciiBlankKnowsOnlyAsciiWhiteSpace) {
  EXPECT_TRUE(IsAsciiBlank(""));
  EXPECT_TRUE(IsAsciiBlank(" \t\r\n\v\f"));
  EXPECT_FALSE(IsAsciiBlank("\xC2\xA0"));  // U+00A0 is text to an ASCII format
  EXPECT_EQ(TrimAsciiWhiteSpace("\t value \r\n"), "value");
}

TEST(AsciiTextTest, TrimmingCharactersTakesOnlyTheGivenBytes) {
  EXPECT_EQ(TrimCharacters("//Apps/Web//", "/"), "Apps/Web");
  EXPECT_EQ(TrimCharacters("///", "/"), "");
  EXPECT_EQ(TrimTrailingCharacters("C:\\Morvantel\\/", "/\\"), "C:\\Morvantel");
  EXPECT_EQ(TrimTrailingCharacters("/https://store/", "/"), "/https://store");
}

TEST(AsciiTextTest, JoinPutsTheSeparatorBetweenParts) {
  EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(Join(std::vector<std::string>{"a"}, ", "), "a");
  EXPECT_EQ(Join(std::vector<std::string_view>{"a", "b", "c"}, ", "), "a, b, c");
}

TEST(AsciiTextTest, EscapeMarkupWritesTheFourMarkupCharactersAsEntities) {
  EXPECT_EQ(EscapeMarkup(R"(a<b>&"c"'d')"), "a&lt;b&gt;&amp;&quot;c&quot;'d'");
  EXPECT_EQ(EscapeMarkup("&amp;"), "&amp;amp;");
  EXPECT_EQ(EscapeMarkup(""), "");
}

TEST(AsciiTextTest, SplitLinesCutsAtLineFeedsAndDropsTheirCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(SplitLines("a\r\nb\nc"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(SplitLines("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("\n"), (Lines{""}));
}

TEST(AsciiTextTest, SplitKeepsEveryPieceBetweenSeparators) {
  using Pieces = std::vector<std::string_view>;
  const struct {
    std::string_view text;
    char separator;
    Pieces pieces;
  } cases[] = {
      {"Host=h;Database=d", ';', {"Host=h", "Database=d"}},
      {"a;;b", ';', {"a", "", "b"}},
      {"a;", ';', {"a", ""}},
      {";a", ';', {"", "a"}},
      {";", ';', {"", ""}},
      {"", ';', {""}},
      {"no separator", ';', {"no separator"}},
      {"1.2.3", '.', {"1", "2", "3"}},
      {"/usr/bin::/bin", ':', {"/usr/bin", "", "/bin"}},
      {"a\r\nb\n", '\n', {"a\r", "b", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.separator), c.pieces) << c.text;
}

}  // namespace
}  // namespace morvantel::common::text
