#include "common/json/json_writer.h"

#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "tests/support/param_names.h"

namespace morvantel::common::json {
namespace {

struct EscapeCase {
  std::string input;
  std::string default_form;
  std::string relaxed_form;

  friend void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.input);
  }
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, DefaultAndRelaxedEncoders) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(QuoteString(c.input, Escaping::Default), c.default_form);
  EXPECT_EQ(QuoteString(c.input, Escaping::Relaxed), c.relaxed_form);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, EscapeTest,
    ::testing::Values(
        EscapeCase{"plain text/path", "\"plain text/path\"", "\"plain text/path\""},
        EscapeCase{"say \"hi\"", "\"say \\u0022hi\\u0022\"", "\"say \\\"hi\\\"\""},
        EscapeCase{"C:\\Morvantel", "\"C:\\\\Morvantel\"", "\"C:\\\\Morvantel\""},
        EscapeCase{"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"", "\"\\b\\t\\n\\f\\r\""},
        EscapeCase{std::string("\x01\x1f", 2), "\"\\u0001\\u001F\"", "\"\\u0001\\u001F\""},
        EscapeCase{std::string("\0", 1), "\"\\u0000\"", "\"\\u0000\""},
        EscapeCase{"\x7f", "\"\\u007F\"", "\"\x7f\""},
        EscapeCase{"a&b'c+d<e>f`g", "\"a\\u0026b\\u0027c\\u002Bd\\u003Ce\\u003Ef\\u0060g\"",
                   "\"a&b'c+d<e>f`g\""},
        EscapeCase{"caf\xC3\xA9", "\"caf\\u00E9\"", "\"caf\xC3\xA9\""},
        EscapeCase{"\xE2\x80\x94", "\"\\u2014\"", "\"\xE2\x80\x94\""},
        EscapeCase{"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
        EscapeCase{"bad\xFFutf8", "\"bad\\uFFFDutf8\"", "\"bad\xEF\xBF\xBDutf8\""},
        EscapeCase{"\xC0\x80", "\"\\uFFFD\\uFFFD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    morvantel::test_names::NamedByText([](const EscapeCase& c) {
      return ::testing::PrintToString(c.input);
    }));

Value Sample() {
  Value root = Value::Object();
  root.Append("Name", Value::String("x"));
  Value list = Value::Array();
  list.PushBack(Value::Integer(1));
  list.PushBack(Value::Object());
  list.PushBack(Value::Array());
  root.Append("List", std::move(list));
  root.Append("Empty", Value::Object());
  root.Append("Flag", Value::Bool(true));
  root.Append("None", Value::Null());
  return root;
}

TEST(JsonWriter, CompactWritesNoWhitespace) {
  EXPECT_EQ(Write(Sample()), R"({"Name":"x","List":[1,{},[]],"Empty":{},"Flag":true,"None":null})");
}

TEST(JsonWriter, IndentedUsesCrLfTwoBlanksAndNoFinalLineBreak) {
  WriteOptions options;
  options.indented = true;
  EXPECT_EQ(Write(Sample(), options),
            "{\r\n"
            "  \"Name\": \"x\",\r\n"
            "  \"List\": [\r\n"
            "    1,\r\n"
            "    {},\r\n"
            "    []\r\n"
            "  ],\r\n"
            "  \"Empty\": {},\r\n"
            "  \"Flag\": true,\r\n"
            "  \"None\": null\r\n"
            "}");
}

TEST(JsonWriter, KeepsNumberSpellingAndDuplicateMembers) {
  const Value value = Parse(R"({"a":1.50,"a":-0,"b":1E+3,"c":12345678901234567890123})");
  EXPECT_EQ(Write(value), R"({"a":1.50,"a":-0,"b":1E+3,"c":12345678901234567890123})");
}

Value Nested(int depth) {
  Value v = Value::Array();
  for (int i = 1; i < depth; ++i) {
    Value outer = Value::Array();
    outer.PushBack(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JsonWriter, DepthLimitAllowsSixtyFourLevels) {
  EXPECT_NO_THROW(Write(Nested(64)));
  EXPECT_THROW(Write(Nested(65)), WriteError);
}

}  // namespace
}  // namespace morvantel::common::json

namespace morvantel::common::json {
namespace {

TEST(JsonWriter, VerbatimStringsBypassTheEncoder) {
  Value v = Value::Array();
  v.PushBack(Value::VerbatimString("2026-03-01T08:15:00+00:00"));
  v.PushBack(Value::String("2026-03-01T08:15:00+00:00"));
  EXPECT_EQ(Write(v), R"(["2026-03-01T08:15:00+00:00","2026-03-01T08:15:00\u002B00:00"])");
}

}  // namespace
}  // namespace morvantel::common::json
