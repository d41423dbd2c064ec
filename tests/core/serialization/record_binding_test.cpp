/*
 * Exercises the member forms that ordinary records seldom need: a record built with the reading's
 * clock, lists with null elements, members passed through a converter, and members that tolerate a
 * wrong kind. Each form has a small record and a JsonRecord specialization, with the helper
 * functions placed before the specializations that use them. Most tests go from text through
 * Deserialize with a fake clock. Those for loose members and for reading without a clock parse the
 * text themselves and call DecodeRecord with a ReadContext.
 */
#include "core/serialization/record_binding.h"

#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/time/fake_clock.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "tests/support/civil_ticks.h"

namespace morvantel::core::serialization {

// Records of the tests' own for the binding's less common member forms.
struct BindingItem {
  std::int32_t N = 0;
  friend bool operator==(const BindingItem&, const BindingItem&) = default;
};

// Items is optional at two levels: the outer one is a list that is absent or null, the inner one a
// null element inside a list that is there.
struct BindingStamped {
  common::time::DateTimeOffset Made{};
  std::optional<std::string> Tag;
  std::optional<std::vector<std::optional<BindingItem>>> Items;
  std::optional<std::string> Shouted;  // read and written through a converter
  friend bool operator==(const BindingStamped&, const BindingStamped&) = default;
};

// A record of a file kept by hand: its text member counts only when it is a text, and
// null reads as the text "null".
struct BindingLoose {
  std::optional<std::string> Name;
};

namespace {

// Returning no value is not a failure here. It replaces what an earlier member of the same name
// had set, so the last one decides even when it is of the wrong kind.
std::optional<std::string> LooseName(const common::json::Value& v, const ReadContext&) {
  if (v.is_null()) return "null";
  return v.is_string() ? std::optional(v.as_string()) : std::nullopt;
}

// Upper-cases what it reads from a string and takes a number as its digits.
std::string DecodeShouted(const common::json::Value& v, const ReadContext& at) {
  if (v.is_string()) {
    return common::text::ToUpperAscii(v.as_string());
  }
  // Uses the number as it was spelled, so 12 gives the text 12 and nothing is rounded.
  if (v.is_number()) return v.number_text();
  // Fail throws and does not come back, which is why no return follows it. The context adds the
  // path, so the message itself only has to name the token.
  at.Fail("Unexpected token " + std::string(codec::TokenKindName(v)) + " for shouted field.");
}

}  // namespace

template <>
struct JsonRecord<BindingItem> {
  static constexpr std::string_view kTypeName = "BindingItem";
  static void Write(RecordWriter& w, const BindingItem& r) { w.Int32("N", r.N); }
  static bool Read(MemberReader& m, BindingItem& r) { return m.Int32("N", r.N); }
};

template <>
struct JsonRecord<BindingStamped> {
  static constexpr std::string_view kTypeName = "BindingStamped";
  // The two directions are not inverses: the field a is written as !a, and reading that gives !A.
  // This makes it plain in a test which of the two functions ran.
  static constexpr MemberConverter<std::string> kShout{
      [](const std::string& text) { return common::json::Value::String("!" + text); },
      [](const common::json::Value& v, const ReadContext& at) { return DecodeShouted(v, at); }};
  // Supplies the starting record before its members are read, so Made has the current time unless
  // the document gives another. Because it asks for the clock, this record cannot be read in a
  // context without one.
  static BindingStamped Create(const ReadContext& at) {
    BindingStamped record;
    record.Made = at.clock().UtcNow();
    return record;
  }
  static void Write(RecordWriter& w, const BindingStamped& r) {
    w.DateTimeOffset("Made", r.Made);
    w.Text("Tag", r.Tag);
    w.List("Items", r.Items);
    w.Converted("Shouted", r.Shouted, kShout);
  }
  static bool Read(MemberReader& m, BindingStamped& r) {
    return m.DateTimeOffset("Made", r.Made) || m.Text("Tag", r.Tag) || m.List("Items", r.Items) ||
           m.Converted("Shouted", r.Shouted, kShout);
  }
};

// There is no Write, so this record can be decoded but not serialized.
template <>
struct JsonRecord<BindingLoose> {
  static constexpr std::string_view kTypeName = "BindingLoose";
  static bool Read(MemberReader& m, BindingLoose& r) { return m.Loose("Name", r.Name, LooseName); }
};

namespace {

// The static context keeps the returned reference valid after the call. BindingLoose is not
// listed, and its test decodes it directly with DecodeRecord.
const JsonOptionSet& BindingOptions() {
  static const SetupJsonContext context(
      {{"BindingItem", TypeCategory::Record}, {"BindingStamped", TypeCategory::Record}});
  return context.Options();
}

using ::morvantel::testing::Ticks;

// Without Made in the text the record carries the clock's time at offset 0. When Made is given it
// wins, and its offset of +02:00 is kept as 120 minutes and not turned into UTC.
TEST(RecordBindingTest, ReadingConstructsTheRecordWithTheReadingsClock) {
  const common::time::FakeClock clock(Ticks(2026, 3, 1, 8, 0, 0));
  const auto record = Deserialize<BindingStamped>(R"({"Tag":"t"})", BindingOptions(), clock);
  EXPECT_EQ(record->Made, (common::time::DateTimeOffset{Ticks(2026, 3, 1, 8, 0, 0), 0}));
  const auto given = Deserialize<BindingStamped>(R"({"Made":"2020-01-01T00:00:00+02:00"})",
                                                 BindingOptions(), clock);
  EXPECT_EQ(given->Made, (common::time::DateTimeOffset{Ticks(2020, 1, 1, 0, 0, 0), 120}));
}

// The null stays at index 1, so the third item is not moved forward, and it is written again as
// null. A number in that place is neither an item nor null, so the whole read fails.
TEST(RecordBindingTest, NullableListElementsComeBackInTheirPlace) {
  const common::time::FakeClock clock;
  const auto record =
      Deserialize<BindingStamped>(R"({"Items":[{"N":1},null,{"N":3}]})", BindingOptions(), clock);
  const std::vector<std::optional<BindingItem>> expected{BindingItem{1}, std::nullopt,
                                                         BindingItem{3}};
  EXPECT_EQ(record->Items, expected);
  EXPECT_NE(Serialize(*record, BindingOptions()).find(R"("Items":[{"N":1},null,{"N":3}])"),
            std::string::npos);
  EXPECT_THROW(Deserialize<BindingStamped>(R"({"Items":[1]})", BindingOptions(), clock),
               JsonReadError);
}

TEST(RecordBindingTest, ConverterSeesEveryTokenButNull) {
  const common::time::FakeClock clock;
  EXPECT_EQ(Deserialize<BindingStamped>(R"({"Shouted":"hi"})", BindingOptions(), clock)->Shouted,
            "HI");
  EXPECT_EQ(Deserialize<BindingStamped>(R"({"Shouted":12})", BindingOptions(), clock)->Shouted,
            "12");
  // The null clears the value from the first Shouted without reaching the converter, which would
  // have failed on a Null token.
  EXPECT_EQ(
      Deserialize<BindingStamped>(R"({"Shouted":"x","Shouted":null})", BindingOptions(), clock)
          ->Shouted,
      std::nullopt);
  try {
    Deserialize<BindingStamped>(R"({"Shouted":[]})", BindingOptions(), clock);
    FAIL() << "expected a read failure";
  } catch (const JsonReadError& e) {
    // The reason is the converter's own text, and the path is held apart from it.
    EXPECT_EQ(e.reason(), "Unexpected token StartArray for shouted field.");
    EXPECT_EQ(e.path(), "$.Shouted");
  }
  BindingStamped record;
  // An absent field is written as null and not passed to the converter, so no exclamation mark
  // appears.
  EXPECT_NE(Serialize(record, BindingOptions()).find(R"("Shouted":null)"), std::string::npos);
  record.Shouted = "a";
  EXPECT_NE(Serialize(record, BindingOptions()).find(R"("Shouted":"!a")"), std::string::npos);
}

TEST(RecordBindingTest, ALooseMemberOfAnotherKindReadsAsAbsent) {
  // The braces pass default reader options, and the context has no clock, which this record never
  // asks for.
  const auto read = [](const char* text) {
    return DecodeRecord<BindingLoose>(common::json::Parse(text, {}),
                                      ReadContext::WithoutClock(BindingOptions()))
        .Name;
  };
  EXPECT_EQ(read(R"({"Name":"a"})"), "a");
  EXPECT_EQ(read(R"({"Name":1})"), std::nullopt);
  // This pair shows that order decides: a text followed by an array ends up absent, while a number
  // followed by a text ends up as the text.
  EXPECT_EQ(read(R"({"Name":"a","Name":[]})"), std::nullopt);
  EXPECT_EQ(read(R"({"Name":1,"Name":"b"})"), "b");
  EXPECT_EQ(read(R"({"Name":null})"), "null");
  // A loose value does not mean a loose name: letter case still counts under these options.
  EXPECT_EQ(read(R"({"name":"a"})"), std::nullopt);
}

// BindingItem has no Create and reads normally, even through a member context. BindingStamped
// fails on an empty object, before any member is involved. The error is a logic_error and not a
// JsonReadError, because the caller is at fault and not the document.
TEST(RecordBindingTest, ARecordReadWithoutAClockMustNotAskTheTime) {
  const ReadContext at = ReadContext::WithoutClock(BindingOptions());
  EXPECT_EQ(DecodeRecord<BindingItem>(common::json::Parse(R"({"N":2})", {}), at.Member("x")).N, 2);
  EXPECT_THROW(DecodeRecord<BindingStamped>(common::json::Parse("{}", {}), at), std::logic_error);
}

// Objects and arrays are named by their opening token, and true and false have separate names.
// Converters put these names into their messages, so a change here alters error text.
TEST(RecordBindingTest, TokenKindNamesFollowTheReadersTokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "StartObject"}, {"[]", "StartArray"}, {"\"s\"", "String"}, {"1.5", "Number"},
      {"true", "True"},      {"false", "False"},   {"null", "Null"}};
  for (const auto& [document, name] : cases) {
    EXPECT_EQ(codec::TokenKindName(common::json::Parse(document)), name) << document;
  }
}

}  // namespace
}  // namespace morvantel::core::serialization
