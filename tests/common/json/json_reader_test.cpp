#include "common/json/json_reader.h"
#include "common/text/unicode_text.h"

#include <gtest/gtest.h>

namespace morvantel::common::json {
namespace {

std::string Brackets(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, BuildsOrderedMembersWithDuplicates) {
  const Value v = Parse(R"( {"b":1,"a":"x","b":[true,null,{"k":"v"}]} )");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].name, "b");
  EXPECT_EQ(v.members()[1].name, "a");
  EXPECT_EQ(v.FindFirstExact("b")->number_text(), "1");
  EXPECT_TRUE(v.FindLastExact("b")->is_array());
  EXPECT_EQ(v.FindLastExact("b")->items()[2].FindLastExact("k")->as_string(), "v");
}

TEST(JsonReader, DecodesEscapesAndKeepsUtf8) {
  const Value v = Parse(R"(["\u00e9\u0022\\\/\n\uD83D\uDE00", "caf)"
                        "\xC3\xA9"
                        R"("])");
  EXPECT_EQ(v.items()[0].as_string(), "\xC3\xA9\"\\/\n\xF0\x9F\x98\x80");
  EXPECT_EQ(v.items()[1].as_string(), "caf\xC3\xA9");
}

TEST(JsonReader, DepthSixtyFourPassesAndSixtyFiveFails) {
  EXPECT_NO_THROW(Parse(Brackets(64)));
  EXPECT_THROW(Parse(Brackets(65)), ParseError);
  ReadOptions deeper;
  deeper.max_depth = 65;
  EXPECT_NO_THROW(Parse(Brackets(65), deeper));
}

struct RefusalCase {
  const char* name;
  std::string text;

  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class JsonReaderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JsonReaderRefusal, ThrowsParseError) {
  EXPECT_THROW(Parse(GetParam().text), ParseError);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonReaderRefusal,
    ::testing::Values(RefusalCase{"empty", ""}, RefusalCase{"blank", "  \r\n "},
                      RefusalCase{"after_value", "{} {}"}, RefusalCase{"two_values", "1 2"},
                      RefusalCase{"comment", "{/* c */}"},
                      RefusalCase{"line_comment", "[1 // c\n]"},
                      RefusalCase{"trailing_comma_array", "[1,]"},
                      RefusalCase{"trailing_comma_object", "{\"a\":1,}"},
                      RefusalCase{"bad_escape", R"(["\x"])"},
                      RefusalCase{"invalid_utf8", "[\"\xFF\"]"},
                      RefusalCase{"lone_surrogate_bytes", "[\"\xED\xA0\x80\"]"},
                      RefusalCase{"single_quotes", "['a']"}, RefusalCase{"nan", "[NaN]"},
                      RefusalCase{"leading_zero", "[01]"}, RefusalCase{"bom", "\xEF\xBB\xBF{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, LenientOptionsSkipCommentsAndTrailingCommas) {
  ReadOptions lenient;
  lenient.allow_comments = true;
  lenient.allow_trailing_commas = true;
  const Value v = Parse("{ // note\n \"a\": [1, 2,], /* x */ \"b\": true, }", lenient);
  EXPECT_EQ(v.FindLastExact("a")->items().size(), 2u);
  EXPECT_TRUE(v.FindLastExact("b")->as_bool());
}

TEST(JsonReader, ErrorTellsLineAndByte) {
  try {
    Parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
    FAIL() << "expected a parse error";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.column(), 7u);
  }
}

TEST(JsonReader, BomIsStrippedOnlyOnRequest) {
  EXPECT_THROW(Parse("\xEF\xBB\xBF{}"), ParseError);
  EXPECT_TRUE(Parse(common::text::StripUtf8Bom("\xEF\xBB\xBF{}")).is_object());
}

struct IntegerCase {
  std::string spelling;
  std::optional<std::int64_t> value;
};

TEST(JsonValue, IntegerOnlyFromIntegerSpelling) {
  const IntegerCase cases[] = {{"1", 1},
                               {"-42", -42},
                               {"1.0", std::nullopt},
                               {"1e0", std::nullopt},
                               {"9223372036854775807", INT64_MAX},
                               {"9223372036854775808", std::nullopt},
                               {"-0", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Parse("[" + c.spelling + "]").items()[0].as_int64(), c.value) << c.spelling;
  }
}

TEST(JsonValue, LookupsStayApart) {
  const Value v = Parse(R"({"Name":1,"name":2,"NAME":3,"name":4})");
  EXPECT_EQ(v.FindFirstExact("name")->number_text(), "2");
  EXPECT_EQ(v.FindLastExact("name")->number_text(), "4");
  EXPECT_EQ(v.FindFirstIgnoringCase("nAmE")->number_text(), "1");
  EXPECT_EQ(v.FindLastIgnoringCase("nAmE")->number_text(), "4");
  EXPECT_EQ(v.FindExactThenIgnoringCase("NAME")->number_text(), "3");
  EXPECT_EQ(v.FindExactThenIgnoringCase("naME")->number_text(), "1");
  EXPECT_EQ(v.FindLastExact("missing"), nullptr);
}

TEST(JsonValue, SetReplacesInPlaceAndAppendsNewKeysLast) {
  Value v = Parse(R"({"a":1,"b":2})");
  v.Set("a", Value::String("x"));
  v.Set("c", Value::Bool(false));
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].name, "a");
  EXPECT_EQ(v.members()[0].value.as_string(), "x");
  EXPECT_EQ(v.members()[2].name, "c");
  EXPECT_EQ(v.Remove("b"), 1u);
}

}  // namespace
}  // namespace morvantel::common::json
