/*
 * Checks the JSON serializer from text to record and back, using two small records bound through
 * their own JsonRecord specializations. The read tests go through the fixture, which hands
 * Deserialize a fake clock, while writes call Serialize directly. Option sets are first pointed at
 * a context that lists the sample types, since a set refuses a type its context does not list. The
 * tests then compare exact text, whole records or the thrown error. The last two tests leave the
 * samples aside and pin the contents of the default context and the flags of the option sets.
 */
#include "core/serialization/json_serializer.h"

#include <gtest/gtest.h>

#include "common/time/fake_clock.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "tests/support/civil_ticks.h"

namespace morvantel::core::serialization {

// Small records of the tests' own, shaped like the product's.
struct SampleApp {
  std::optional<std::string> Name;
  std::optional<std::string> AppKey;
  std::optional<std::string> LatestVersion;
  friend bool operator==(const SampleApp&, const SampleApp&) = default;
};

// One member for each member form used in the binding below. Port, Note and App start with values
// other than zero or absent, so a test can tell a member that was missing from one that was given
// as null. The defaulted comparison lets the round trip test compare whole records, so a new
// member is covered there without further code.
struct SampleKinds {
  bool Enabled = false;
  std::optional<bool> Maybe;
  std::int32_t Port = 7;
  std::int64_t Size = 0;
  std::optional<std::string> Note = std::string("default note");
  std::optional<std::string> Hint;  // left out when absent
  common::time::DateTime When{};
  std::optional<common::time::DateTime> Until;
  common::time::DateTimeOffset Stamp{};
  common::random::Guid Id{};
  std::optional<TextArray> Tags;
  std::optional<TextMap> Checksums;
  std::optional<SampleApp> App = SampleApp{};
  std::optional<std::vector<SampleApp>> Apps;
  friend bool operator==(const SampleKinds&, const SampleKinds&) = default;
};

// The binding is found by specialization, so it has to stand before the first call that serializes
// the type.
template <>
struct JsonRecord<SampleApp> {
  static constexpr std::string_view kTypeName = "SampleApp";
  // The order of these calls is the order of the members in the text, which the tests compare
  // character by character.
  static void Write(RecordWriter& w, const SampleApp& r) {
    w.Text("Name", r.Name);
    w.Text("AppKey", r.AppKey);
    w.Text("LatestVersion", r.LatestVersion);
  }
  // Tries the member at hand against each name, and the || chain stops at the first call that
  // returns true. A name that none of them takes gives false, and the member is then skipped
  // without an error.
  static bool Read(MemberReader& m, SampleApp& r) {
    return m.Text("Name", r.Name) || m.Text("AppKey", r.AppKey) ||
           m.Text("LatestVersion", r.LatestVersion);
  }
};

template <>
struct JsonRecord<SampleKinds> {
  static constexpr std::string_view kTypeName = "SampleKinds";
  // Each member written here needs a partner with the same name and form in Read, or the round
  // trip test loses its value.
  static void Write(RecordWriter& w, const SampleKinds& r) {
    w.Bool("Enabled", r.Enabled);
    w.OptionalBool("Maybe", r.Maybe);
    w.Int32("Port", r.Port);
    w.Int64("Size", r.Size);
    // An explicit name stays as it is under every naming policy, so the text says note_text even
    // in a camel case set. Read must give the same pair.
    w.Text(MemberName::Explicit("Note", "note_text"), r.Note);
    // The condition concerns writing only, which is why Read takes Hint as a plain text. The other
    // absent members are written as null.
    w.Text("Hint", r.Hint, IgnoreCondition::WhenWritingNull);
    w.DateTime("When", r.When);
    w.OptionalDateTime("Until", r.Until);
    w.DateTimeOffset("Stamp", r.Stamp);
    w.Guid("Id", r.Id);
    w.TextArray("Tags", r.Tags);
    w.TextMap("Checksums", r.Checksums);
    w.Record("App", r.App);
    w.List("Apps", r.Apps);
  }
  // Fields are touched only when their member turns up, so whatever the document leaves out keeps
  // the initial value from the struct.
  static bool Read(MemberReader& m, SampleKinds& r) {
    return m.Bool("Enabled", r.Enabled) || m.OptionalBool("Maybe", r.Maybe) ||
           m.Int32("Port", r.Port) || m.Int64("Size", r.Size) ||
           m.Text(MemberName::Explicit("Note", "note_text"), r.Note) || m.Text("Hint", r.Hint) ||
           m.DateTime("When", r.When) || m.OptionalDateTime("Until", r.Until) ||
           m.DateTimeOffset("Stamp", r.Stamp) || m.Guid("Id", r.Id) ||
           m.TextArray("Tags", r.Tags) || m.TextMap("Checksums", r.Checksums) ||
           m.Record("App", r.App) || m.List("Apps", r.Apps);
  }
};

namespace {

using common::time::DateTime;
using common::time::DateTimeKind;
using common::time::DateTimeOffset;
using common::time::kTicksPerMinute;
using common::time::kTicksPerSecond;

// The context is a function static because option sets keep a plain pointer to it and must not
// outlive it. A list is a type of its own here: listing SampleApp does not cover List<SampleApp>.
const SetupJsonContext& TestContext() {
  static const SetupJsonContext context(
      {{"SampleApp", TypeCategory::Record},
       {"SampleKinds", TypeCategory::Record},
       {"List<SampleApp>", TypeCategory::Collection},
       {"List<SampleKinds>", TypeCategory::Collection},
       {"Dictionary<String,JsonElement>", TypeCategory::Collection}});
  return context;
}

// A product option set pointed at the tests' context.
JsonOptionSet Through(JsonOptionSet options) {
  // The set arrives by value, so only the copy is redirected and the shared product set still
  // points at the default context.
  options.source = &TestContext();
  return options;
}

// The plain defaults: names match by exact case, null members are written, and the output is on
// one line.
const JsonOptionSet& TestOptions() {
  return TestContext().Options();
}

using ::morvantel::testing::Ticks;

// GoogleTest builds a new fixture for each test, so no clock state passes from one test to the
// next.
class JsonSerializerTest : public ::testing::Test {
 protected:
  // The result is optional because the document null stands for no record. Tests that use -> on it
  // rely on their text being an object.
  template <class T>
  std::optional<T> Read(std::string_view text, const JsonOptionSet& options) {
    return Deserialize<T>(text, options, clock_);
  }
  // The second argument is the local offset in minutes, so local time is 09:00 when the clock's
  // UTC time is 08:00. The zone tests depend on this 60.
  common::time::FakeClock clock_{Ticks(2026, 3, 1, 8, 0, 0), 60};
};

TEST_F(JsonSerializerTest, DefaultRecordWritesEveryMemberAsNullInOrder) {
  EXPECT_EQ(Serialize(SampleApp{}, TestOptions()),
            R"({"Name":null,"AppKey":null,"LatestVersion":null})");
}

// The line breaks are spelled out as CR LF, so the result must be the same on every platform and
// not follow the system's own line ending.
TEST_F(JsonSerializerTest, IndentedSetUsesOwnLinesCrLfAndNoFinalBreak) {
  SampleApp app{"Portal", "mvportal", std::nullopt};
  EXPECT_EQ(Serialize(app, Through(SetupJsonOptions::Write())),
            "{\r\n  \"Name\": \"Portal\",\r\n  \"AppKey\": \"mvportal\",\r\n"
            "  \"LatestVersion\": null\r\n}");
}

// Under the default set neither appKey nor NAME matches a member, so both are skipped as unknown
// and the record stays empty instead of the read failing. The other two sets fill both members
// from the same text.
TEST_F(JsonSerializerTest, LetterCaseOfNamesMattersOnlyWhereTheSetSaysSo) {
  const std::string text = R"({"appKey":"k","NAME":"n"})";
  EXPECT_EQ(Read<SampleApp>(text, TestOptions()), SampleApp{});
  const SampleApp filled{"n", "k", std::nullopt};
  EXPECT_EQ(Read<SampleApp>(text, Through(SetupJsonOptions::Read())), filled);
  EXPECT_EQ(Read<SampleApp>(text, Through(OwnerJsonOptions::StoreRead())), filled);
}

// The text holds a block comment, a line comment and a comma before the closing brace. StoreRead
// also ignores letter case, yet it refuses this text, so leniency about names does not bring
// leniency about syntax.
TEST_F(JsonSerializerTest, CommentsAndTrailingCommasOnlyUnderTheReadSet) {
  const std::string text = "{ /* note */ \"AppKey\": \"k\", // end\n }";
  EXPECT_THROW(Read<SampleApp>(text, TestOptions()), JsonReadError);
  EXPECT_THROW(Read<SampleApp>(text, Through(OwnerJsonOptions::StoreRead())), JsonReadError);
  EXPECT_EQ(Read<SampleApp>(text, Through(SetupJsonOptions::Read()))->AppKey, "k");
}

// Extra and More are skipped together with everything nested in them, and reading goes on at the
// next member. The second AppKey then overwrites the first, without an error for the repetition.
TEST_F(JsonSerializerTest, RepeatedMemberLastWinsAndUnknownMembersAreSkipped) {
  const auto app = Read<SampleApp>(
      R"({"AppKey":"first","Extra":{"deep":[1,{"x":[]}]},"More":[{"a":null}],"AppKey":"second"})",
      TestOptions());
  EXPECT_EQ(app->AppKey, "second");
}

// Null and missing differ: note_text given as null clears the default note, while the empty object
// leaves it in place. App shows the same for a nested record, whose default is an empty SampleApp
// and not an absent one.
TEST_F(JsonSerializerTest, MissingMembersKeepDefaultsAndNullClearsText) {
  const auto kinds = Read<SampleKinds>(R"({"note_text":null,"App":null})", TestOptions());
  EXPECT_EQ(kinds->Port, 7);
  EXPECT_EQ(kinds->Note, std::nullopt);
  EXPECT_EQ(kinds->App, std::nullopt);
  EXPECT_EQ(Read<SampleKinds>("{}", TestOptions())->Note, "default note");
}

// The name becomes the end of the test's name, and member is the raw JSON text of one name and
// value pair, without the braces around it.
struct RefusedMember {
  const char* name;
  std::string member;

  // GoogleTest finds this by argument-dependent lookup and prints the short name when a case
  // fails, in place of the bytes of the struct.
  friend void PrintTo(const RefusedMember& c, std::ostream* out) { *out << c.name; }
};

// Deriving from the fixture gives the parameterized test the same Read and clock, and the
// interface adds GetParam.
class RefusedMemberTest : public JsonSerializerTest,
                          public ::testing::WithParamInterface<RefusedMember> {};

// A value of the wrong kind must throw and not leave the member at its default, since the caller
// could not tell such a record from one where the member was missing.
TEST_P(RefusedMemberTest, FailsTheWholeRead) {
  EXPECT_THROW(Read<SampleKinds>("{" + GetParam().member + "}", TestOptions()), JsonReadError);
}

// No case is converted to fit: 1.0 and 1e0 are whole numbers in value but are refused for their
// spelling, and 2147483648 is one above the largest int32. Null is refused where the field is not
// optional, though the same null is accepted for Note or App. GoogleTest requires the names to be
// unique and made of letters, digits and, by its rules for generated names, underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedMemberTest,
    ::testing::Values(
        RefusedMember{"quoted_integer", R"("Port":"1")"},
        RefusedMember{"fraction", R"("Port":1.0)"}, RefusedMember{"exponent", R"("Port":1e0)"},
        RefusedMember{"out_of_int32", R"("Port":2147483648)"},
        RefusedMember{"null_integer", R"("Port":null)"},
        RefusedMember{"null_boolean", R"("Enabled":null)"},
        RefusedMember{"string_boolean", R"("Enabled":"true")"},
        RefusedMember{"number_boolean", R"("Enabled":1)"},
        RefusedMember{"number_text", R"("note_text":5)"},
        RefusedMember{"object_text", R"("note_text":{})"},
        RefusedMember{"string_list", R"("Apps":"x")"}, RefusedMember{"array_record", R"("App":[])"},
        RefusedMember{"null_date", R"("When":null)"},
        RefusedMember{"bad_date", R"("When":"2026-13-01")"},
        RefusedMember{"number_date", R"("Stamp":20260301)"},
        RefusedMember{"braced_guid", R"("Id":"{6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a}")"},
        RefusedMember{"null_guid", R"("Id":null)"},
        RefusedMember{"number_in_text_array", R"("Tags":["a",1])"},
        RefusedMember{"number_in_text_map", R"("Checksums":{"a":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

// These are the lowest int32 and the highest int64. A double cannot hold 9223372036854775807
// exactly, so the test would also catch a reader that took integers through floating point.
TEST_F(JsonSerializerTest, IntegerAtItsLimitsIsRead) {
  const auto kinds =
      Read<SampleKinds>(R"({"Port":-2147483648,"Size":9223372036854775807})", TestOptions());
  EXPECT_EQ(kinds->Port, INT32_MIN);
  EXPECT_EQ(kinds->Size, INT64_MAX);
}

// Array positions in the path count from zero, so the second element of Apps is [1]. The index and
// the inner member name must both survive the nesting.
TEST_F(JsonSerializerTest, ReadErrorNamesTheMemberPath) {
  try {
    Read<SampleKinds>(R"({"Apps":[{"Name":"a"},{"AppKey":3}]})", TestOptions());
    // FAIL records the failure and returns from the test, so a read that wrongly succeeds does not
    // reach the second half.
    FAIL() << "expected a read failure";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.path(), "$.Apps[1].AppKey");
  }
  try {
    Read<SampleKinds>("{\n\"Port\": 1,\n\"Size\" 2}", TestOptions());
    FAIL() << "expected a read failure";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.line(), 3u);
  }
}

// A record read from a peer's body quotes the peer's values in its error: the message shows
// them as an operator's text is shown, with no control character to act on a terminal.
TEST_F(JsonSerializerTest, ReadErrorShowsThePeersTextWithItsControlCharactersEscaped) {
  try {
    Read<SampleKinds>(R"({"Id":"\u001b[2Jnot\r\nInstallation successful"})", TestOptions());
    FAIL() << "expected a read failure";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The JSON value could not be read at $.Id: '\\x1B[2Jnot\\x0D\\x0AInstallation "
              "successful' is not a GUID");
  }
}

TEST_F(JsonSerializerTest, TextIsEscapedByTheSharedEncoder) {
  SampleApp app{"caf\xC3\xA9 <a> & b + `c` \"q\" a/b \\", std::nullopt, std::nullopt};
  EXPECT_EQ(
      Serialize(app, TestOptions()),
      R"({"Name":"caf\u00E9 \u003Ca\u003E \u0026 b \u002B \u0060c\u0060 \u0022q\u0022 a/b \\",)"
      R"("AppKey":null,"LatestVersion":null})");
}

// A tick is 100 nanoseconds, so 2,500,000 ticks are a quarter of a second and appear as .25 with
// no trailing zeros. Whole seconds get no fraction at all. For the same instant a UTC DateTime
// ends in Z, while a DateTimeOffset writes +00:00.
TEST_F(JsonSerializerTest, DatesUseTheRoundTripFormsOfTheirKind) {
  SampleKinds kinds;
  kinds.When = DateTime{Ticks(2026, 3, 1, 8, 15, 0), DateTimeKind::Utc, 0};
  kinds.Until = DateTime{Ticks(2026, 3, 1, 8, 15, 0, 2'500'000), DateTimeKind::Utc, 0};
  kinds.Stamp = DateTimeOffset{Ticks(2026, 3, 1, 8, 15, 0), 0};
  const std::string text = Serialize(kinds, TestOptions());
  EXPECT_NE(text.find(R"("When":"2026-03-01T08:15:00Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("Until":"2026-03-01T08:15:00.25Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("Stamp":"2026-03-01T08:15:00+00:00")"), std::string::npos) << text;
}

// Worked through, 08:15 at +02:00 is 06:15 UTC, which is 07:15 on a clock one hour ahead. The
// result is marked Local, so the offset of the text itself is not kept.
TEST_F(JsonSerializerTest, DatesReadBackByTheirZone) {
  const auto kinds = Read<SampleKinds>(
      R"({"When":"2026-03-01T08:15:00+02:00","Until":"2026-03-01","Stamp":"2026-03-01T08:15:00"})",
      TestOptions());
  // An explicit offset is brought to the machine's local time (the fake clock: +01:00).
  EXPECT_EQ(kinds->When, (DateTime{Ticks(2026, 3, 1, 7, 15, 0), DateTimeKind::Local, 60}));
  // A date alone means midnight, and without a zone the kind is Unspecified and nothing is
  // shifted.
  EXPECT_EQ(kinds->Until, (DateTime{Ticks(2026, 3, 1, 0, 0, 0), DateTimeKind::Unspecified, 0}));
  // Text without an offset keeps its clock reading and takes the local offset, here 60 minutes. An
  // offset type always needs one, so the result depends on the machine's zone.
  EXPECT_EQ(kinds->Stamp, (DateTimeOffset{Ticks(2026, 3, 1, 8, 15, 0), 60}));
}

// The search includes the quotes around the name, so it matches the member and not a piece of some
// other text.
TEST_F(JsonSerializerTest, AbsentMembersWithOmitConditionAreLeftOut) {
  SampleKinds kinds;
  const std::string without = Serialize(kinds, TestOptions());
  EXPECT_EQ(without.find("\"Hint\""), std::string::npos);
  kinds.Hint = "h";
  EXPECT_NE(Serialize(kinds, TestOptions()).find(R"("Hint":"h")"), std::string::npos);
}

TEST_F(JsonSerializerTest, CamelCasePolicyRenamesAllButExplicitNames) {
  // Comparing rfind from position 0 with 0 asks whether the text starts with this prefix, which
  // also fixes the order of the first members.
  const std::string text = Serialize(SampleKinds{}, Through(OwnerJsonOptions::Registration()));
  EXPECT_EQ(text.rfind(R"({"enabled":false,"maybe":null,"port":7,"size":0,"note_text":)", 0), 0u)
      << text;
  // The policy must reach into nested records too, where AppKey becomes appKey.
  EXPECT_NE(text.find(R"("app":{"name":null,"appKey":null,"latestVersion":null})"),
            std::string::npos)
      << text;
}

// The values are chosen to lose something under a careless conversion: Size does not fit in 32
// bits, When carries six single ticks, Stamp has the negative offset -05:30, and Tags and
// Checksums hold null entries. The second element is all defaults, so absent members and the
// omitted Hint are compared as well.
TEST_F(JsonSerializerTest, QueueListRoundTripsEveryMember) {
  SampleKinds a;
  a.Enabled = true;
  a.Maybe = false;
  a.Port = 8080;
  a.Size = 5'000'000'000;
  a.Hint = "hint";
  a.When = DateTime{Ticks(2026, 1, 2, 3, 4, 5, 6), DateTimeKind::Utc, 0};
  a.Stamp = DateTimeOffset{Ticks(2026, 1, 2, 3, 4, 5), -330};
  a.Id = *common::random::Guid::Parse("6F1C2A9E-0B4D-4C1E-9A77-3D2F1E0C5B8A");
  a.Tags = TextArray{"x", std::nullopt};
  a.Checksums = TextMap{};
  a.Checksums->Set("b.dll", "ab12");
  a.Checksums->Set("a.dll", std::nullopt);
  a.Apps = std::vector<SampleApp>{{"n", "k", "1.0"}};
  const std::vector<SampleKinds> list{a, SampleKinds{}};

  const JsonOptionSet set = Through(OwnerJsonOptions::QueueList());
  const std::string text = SerializeList(list, set);
  // Four spaces, because the members sit two levels deep, in an object inside the list. The same
  // set reads the text back, so its naming policy has to apply to reading too.
  EXPECT_NE(text.find("\r\n    \"enabled\": true,"), std::string::npos) << text;
  EXPECT_EQ(DeserializeList<SampleKinds>(text, set, clock_), list);
}

// Only the word null, with or without blanks around it, means no record. Empty text is a failure,
// and so is a document of another kind. Writing an empty optional gives the same null back.
TEST_F(JsonSerializerTest, NullDocumentIsNoRecordAndEmptyDocumentFails) {
  EXPECT_EQ(Read<SampleApp>("null", TestOptions()), std::nullopt);
  EXPECT_EQ(Read<SampleApp>(" null ", TestOptions()), std::nullopt);
  EXPECT_THROW(Read<SampleApp>("", TestOptions()), JsonReadError);
  EXPECT_THROW(Read<SampleApp>("[]", TestOptions()), JsonReadError);
  EXPECT_THROW(Read<SampleApp>("\"text\"", TestOptions()), JsonReadError);
  EXPECT_EQ(Serialize(std::optional<SampleApp>(), TestOptions()), "null");
}

TEST_F(JsonSerializerTest, RawMapKeepsOrderSpellingAndAddsNewKeysLast) {
  const JsonOptionSet read = Through(OwnerJsonOptions::QueueFile());
  const JsonOptionSet write = Through(OwnerJsonOptions::QueueFileWrite());
  auto map = DeserializeRawMap(
      R"({"zeta":1.50,"Alpha":{"n":1E+2,"list":[true,null]},"alpha":"kept apart"})", read, clock_);
  // An assertion that ends the test, since the lines below dereference the map.
  ASSERT_TRUE(map);
  map->Set("Alpha", common::json::Value::String("replaced"));
  map->Set("new", common::json::Value::Integer(3));
  EXPECT_EQ(SerializeRawMap(*map, write),
            "{\r\n  \"zeta\": 1.50,\r\n  \"Alpha\": \"replaced\",\r\n"
            "  \"alpha\": \"kept apart\",\r\n  \"new\": 3\r\n}");
}

TEST_F(JsonSerializerTest, RawValuesAreReEscapedAndLaidOutByTheWritingSet) {
  const JsonOptionSet read = Through(OwnerJsonOptions::QueueFile());
  const JsonOptionSet write = Through(OwnerJsonOptions::QueueFileWrite());
  const auto map = DeserializeRawMap(R"({"k":{"a":"\u003c\/"}})", read, clock_);
  EXPECT_EQ(SerializeRawMap(*map, write), "{\r\n  \"k\": {\r\n    \"a\": \"\\u003C/\"\r\n  }\r\n}");
}

// The same calls succeed elsewhere in these tests; here the sets keep their own source, which does
// not list SampleApp. The list is empty and still refused, so the check is on the type and does
// not wait for an element.
TEST_F(JsonSerializerTest, UnlistedTypesCannotBeWrittenOrRead) {
  EXPECT_THROW(Serialize(SampleApp{}, SetupJsonOptions::Write()), UnknownJsonTypeError);
  EXPECT_THROW(Read<SampleApp>("{}", SetupJsonOptions::Read()), UnknownJsonTypeError);
  EXPECT_THROW(SerializeList(std::vector<SampleApp>{}, SetupJsonOptions::Write()),
               UnknownJsonTypeError);
}

// The three counts add up to the 53 types, so none falls outside these categories. Adding a type
// to the context means changing the total and the count of its category.
TEST(SetupJsonContextTest, ListsTheProductTypes) {
  const SetupJsonContext& context = SetupJsonContext::Default();
  EXPECT_EQ(context.Types().size(), 53u);
  auto count = [&](TypeCategory category) {
    return std::count_if(context.Types().begin(), context.Types().end(),
                         [&](const TypeDescription& t) { return t.category == category; });
  };
  EXPECT_EQ(count(TypeCategory::Record), 34);
  EXPECT_EQ(count(TypeCategory::Collection), 8);
  EXPECT_EQ(count(TypeCategory::Value), 11);
  EXPECT_NE(context.Find("Envelope<InstallGrantDto>"), nullptr);
  EXPECT_EQ(context.Find("SampleApp"), nullptr);
  // Addresses are compared, not contents: the product sets must share the one default context.
  EXPECT_EQ(SetupJsonOptions::Write().source, &context);
  EXPECT_EQ(OwnerJsonOptions::QueueList().source, &context);
}

// Holds the address of a shared set beside its expected flags. The rows below are filled by
// position, so the order of the four bools matters and a swap would still compile.
struct SetCase {
  const JsonOptionSet* set;
  NamingPolicy naming;
  bool ignore_case, indented, comments, trailing_commas;
};

TEST(SetupJsonOptionsTest, EachSetDiffersFromTheDefaultsOnlyAsItsOwnerNeeds) {
  const SetCase cases[] = {
      {&SetupJsonContext::Default().Options(), NamingPolicy::None, false, false, false, false},
      {&SetupJsonOptions::Write(), NamingPolicy::None, false, true, false, false},
      {&SetupJsonOptions::Read(), NamingPolicy::None, true, false, true, true},
      {&OwnerJsonOptions::SessionRead(), NamingPolicy::None, false, false, false, false},
      {&OwnerJsonOptions::StoreRead(), NamingPolicy::None, true, false, false, false},
      {&OwnerJsonOptions::StoreWrite(), NamingPolicy::None, false, true, false, false},
      {&OwnerJsonOptions::ReleaseStoreRead(), NamingPolicy::None, true, false, false, false},
      {&OwnerJsonOptions::Registration(), NamingPolicy::CamelCase, false, false, false, false},
      {&OwnerJsonOptions::QueueFile(), NamingPolicy::None, false, false, false, false},
      {&OwnerJsonOptions::QueueFileWrite(), NamingPolicy::None, false, true, false, false},
      {&OwnerJsonOptions::QueueList(), NamingPolicy::CamelCase, false, true, false, false},
      {&OwnerJsonOptions::AppSettingsRead(), NamingPolicy::None, false, false, false, false},
  };
  for (const SetCase& c : cases) {
    // Adds the set's name to each failure inside the loop, which otherwise would not show which
    // row was at fault.
    SCOPED_TRACE(std::string(c.set->name));
    EXPECT_EQ(c.set->naming_policy, c.naming);
    EXPECT_EQ(c.set->read_names_ignoring_case, c.ignore_case);
    EXPECT_EQ(c.set->indented, c.indented);
    EXPECT_EQ(c.set->allow_comments, c.comments);
    EXPECT_EQ(c.set->allow_trailing_commas, c.trailing_commas);
    // No row has a column for these two, because the sets may not differ in them.
    EXPECT_TRUE(c.set->write_nulls);
    EXPECT_EQ(c.set->max_depth, 64u);
  }
}

}  // namespace
}  // namespace morvantel::core::serialization
