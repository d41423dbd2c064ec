/*
 * Checks the release answer, an envelope around one release record, in both directions. Writing
 * uses the default context options and reading uses the release store set, which is more lenient
 * about letter case, so a round trip here crosses two option sets. Much of the code concerns
 * Category and Status, which are text in the record but may arrive as numbers. Tables of cases
 * cover the names they turn into, the messages for tokens they refuse, and values elsewhere in the
 * answer that fail the read.
 */
#include "core/serialization/framework_release_records.h"

#include <gtest/gtest.h>

#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "record_test_support.h"
#include "tests/support/civil_ticks.h"
#include "tests/support/param_names.h"

namespace morvantel::core::serialization {
namespace {

using testing_support::FixedReadClock;

using common::time::DateTime;
using common::time::DateTimeKind;
using ReleaseAnswer = FrameworkEnvelope<FrameworkReleaseDto>;

using ::morvantel::testing::Ticks;

using testing_support::Defaults;

// Yields nullopt for a JSON null and throws JsonReadError when a member cannot take its value.
// Tests that dereference the result directly rely on their body being an object.
std::optional<ReleaseAnswer> ReadAnswer(std::string_view body) {
  return Deserialize<ReleaseAnswer>(body, OwnerJsonOptions::ReleaseStoreRead(), FixedReadClock());
}

// Sets every member, though BuildConfiguration gets the same "Release" it has by default, so only
// the null and empty cases elsewhere tell that member apart.
FrameworkReleaseDto FilledRelease() {
  FrameworkReleaseDto release;
  // Parsed from capital hex digits; the expected text has small ones, so writing does not preserve
  // the case of the input.
  release.Id = *common::random::Guid::Parse("6F1C2A9E-0B4D-4C1E-9A77-3D2F1E0C5B8A");
  release.Version = "v1.02.3+build.7";
  release.Major = 1;
  release.Minor = 2;
  release.Revision = 3;
  release.Category = "ApplicationService";
  release.Status = "Published";
  // Five times 2^30, which does not fit in 32 bits.
  release.PackageSizeBytes = 5'368'709'120;
  release.ManifestSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  release.Signer = "release-store";
  release.ReleaseNotes = "Fixes <b>& more";
  release.BreakingChange = true;
  release.CommitSha = "a1b2c3d";
  release.BuildConfiguration = "Release";
  // There are ten million ticks in a second, so 1'250'000 is 0.125 s and is written as ".125"
  // without trailing zeros. PublishedAt below has no fraction and gets no decimal point at all.
  release.UploadedAt = DateTime{Ticks(2026, 2, 27, 17, 30, 0, 1'250'000), DateTimeKind::Utc, 0};
  release.PublishedAt = DateTime{Ticks(2026, 3, 1, 8, 0, 0), DateTimeKind::Utc, 0};
  return release;
}

TEST(FrameworkReleaseRecordsTest, ContextWritesDefaultAndFilledAnswers) {
  EXPECT_EQ(Serialize(ReleaseAnswer{}, Defaults()),
            R"({"Success":false,"Data":null,"Message":null})");
  // BuildConfiguration is the one text that does not start empty. The default UploadedAt has no
  // zone suffix, unlike the Utc times of the filled release, which end in Z.
  EXPECT_EQ(Serialize(FrameworkReleaseDto{}, Defaults()),
            R"({"Id":"00000000-0000-0000-0000-000000000000","Version":"","Major":0,"Minor":0,)"
            R"("Revision":0,"Category":"","Status":"","PackageSizeBytes":0,"ManifestSha256":"",)"
            R"("Signer":"","ReleaseNotes":"","BreakingChange":false,"CommitSha":null,)"
            R"("BuildConfiguration":"Release","UploadedAt":"0001-01-01T00:00:00",)"
            R"("PublishedAt":null})");
  const ReleaseAnswer answer{true, FilledRelease(), "ok"};
  const std::string text = Serialize(answer, Defaults());
  EXPECT_EQ(
      text,
      R"({"Success":true,"Data":{"Id":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a",)"
      R"("Version":"v1.02.3\u002Bbuild.7","Major":1,"Minor":2,"Revision":3,)"
      R"("Category":"ApplicationService","Status":"Published",)"
      R"("PackageSizeBytes":5368709120,)"
      R"("ManifestSha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
      R"("Signer":"release-store","ReleaseNotes":"Fixes \u003Cb\u003E\u0026 more",)"
      R"("BreakingChange":true,"CommitSha":"a1b2c3d","BuildConfiguration":"Release",)"
      R"("UploadedAt":"2026-02-27T17:30:00.125Z","PublishedAt":"2026-03-01T08:00:00Z"},)"
      R"("Message":"ok"})");
  // Reading undoes the escapes, so equality also covers Version and ReleaseNotes with their
  // special characters.
  EXPECT_EQ(ReadAnswer(text), answer);
}

TEST(FrameworkReleaseRecordsTest, NumbersForCategoryAndStatusReadAsTheirNames) {
  // The same number gives a different name in each member, so each has its own table of names.
  const auto answer = ReadAnswer(R"({"Success":true,"Data":{"Category":2,"Status":2}})");
  ASSERT_TRUE(answer && answer->Data);
  FrameworkReleaseDto expected;
  expected.Category = "WorkflowService";
  expected.Status = "Published";
  // Comparing the whole record shows that members missing from the body keep their defaults. The
  // checks below repeat three of them one by one.
  EXPECT_EQ(*answer->Data, expected);
  EXPECT_EQ(answer->Data->BuildConfiguration, "Release");
  EXPECT_EQ(answer->Data->CommitSha, std::nullopt);
  EXPECT_EQ(answer->Data->PublishedAt, std::nullopt);
}

// The json member is a raw token placed into the body as it stands, so strings carry their own
// quotes. An empty text expects the member to be null.
struct ConvertedCase {
  const char* member;
  const char* json;
  std::optional<std::string> text;

  // GoogleTest finds this by argument-dependent lookup and uses it to show the case in failure
  // output.
  friend void PrintTo(const ConvertedCase& c, std::ostream* out) {
    *out << c.member << " = " << c.json;
  }
};

class ConvertedMemberTest : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(ConvertedMemberTest, ReadsAsText) {
  const ConvertedCase& c = GetParam();
  // For Category and 9 this builds {"Data":{"Category":9}}.
  const auto answer = ReadAnswer(std::string(R"({"Data":{")") + c.member + "\":" + c.json + "}}");
  const FrameworkReleaseDto& release = *answer->Data;
  // Any member name other than "Category" is checked against Status, so a case for a third member
  // would compare the wrong field.
  EXPECT_EQ(std::string_view(c.member) == "Category" ? release.Category : release.Status, c.text);
}

// A number with a name becomes that name, and one without, such as 9 or -1, becomes its own digits
// instead of failing. Strings pass through unchanged, so "framework" is not corrected to
// "Framework". Null gives an absent text.
INSTANTIATE_TEST_SUITE_P(
    Values, ConvertedMemberTest,
    ::testing::Values(
        ConvertedCase{"Category", "0", "Framework"},
        ConvertedCase{"Category", "1", "ApplicationService"}, ConvertedCase{"Category", "3", "Web"},
        ConvertedCase{"Category", "9", "9"}, ConvertedCase{"Category", "-1", "-1"},
        ConvertedCase{"Category", R"("framework")", "framework"},
        ConvertedCase{"Category", R"("")", ""}, ConvertedCase{"Category", "null", std::nullopt},
        ConvertedCase{"Status", "0", "Draft"}, ConvertedCase{"Status", "1", "Uploaded"},
        ConvertedCase{"Status", "3", "Yanked"}, ConvertedCase{"Status", "4", "Expired"},
        ConvertedCase{"Status", "5", "5"}, ConvertedCase{"Status", "-1", "-1"},
        ConvertedCase{"Status", R"("published")", "published"},
        ConvertedCase{"Status", "null", std::nullopt}),
    [](const auto& info) {
      // The member name repeats across cases, and test names must be unique within a suite, so the
      // index is added, as in Category_0.
      std::string name = std::string(info.param.member) + "_" + std::to_string(info.index);
      return name;
    });

// The data member is the complete object put under "Data", and message is the exact reason the
// reader must give.
struct ConverterFailure {
  const char* name;
  const char* data;
  const char* message;

  friend void PrintTo(const ConverterFailure& c, std::ostream* out) { *out << c.name; }
};

class ConverterFailureTest : public ::testing::TestWithParam<ConverterFailure> {};

TEST_P(ConverterFailureTest, FailsWithTheFieldsMessage) {
  try {
    ReadAnswer(std::string(R"({"Success":true,"Data":)") + GetParam().data + "}");
    // Reached only if the read succeeds; without it, a missing exception would pass unnoticed.
    FAIL() << "expected a read failure";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(e.reason(), GetParam().message);
  }
}

// The converters take whole numbers within 32 bits: 2.5 has a fraction, 3000000000 is above
// 2147483647, and 1e0 is refused for its exponent although it equals 1. The message names the kind
// of token and the field but not the value, so all three read alike. The small-letter "category"
// case gives the same wording, since the name matches in this set.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ConverterFailureTest,
    ::testing::Values(ConverterFailure{"status_fraction", R"({"Status":2.5})",
                                       "Unexpected token Number for status field."},
                      ConverterFailure{"status_beyond_32_bits", R"({"Status":3000000000})",
                                       "Unexpected token Number for status field."},
                      ConverterFailure{"status_array", R"({"Status":[]})",
                                       "Unexpected token StartArray for status field."},
                      ConverterFailure{"category_true", R"({"Category":true})",
                                       "Unexpected token True for category field."},
                      ConverterFailure{"category_false", R"({"category":false})",
                                       "Unexpected token False for category field."},
                      ConverterFailure{"category_object", R"({"Category":{}})",
                                       "Unexpected token StartObject for category field."},
                      ConverterFailure{"category_exponent", R"({"Category":1e0})",
                                       "Unexpected token Number for category field."}),
    [](const auto& info) { return std::string(info.param.name); });

class RefusedReleaseTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedReleaseTest, FailsTheWholeAnswer) {
  EXPECT_THROW(ReadAnswer(GetParam()), JsonReadError);
}

// 2147483648 is one more than a signed 32-bit Revision can hold. The Id is refused for lacking
// hyphens, and the times for a different date format, a null and an hour of 25. UploadedAt cannot
// be null although PublishedAt can.
INSTANTIATE_TEST_SUITE_P(
    Members, RefusedReleaseTest,
    ::testing::Values(R"({"Success":null})", R"({"Success":"true"})", R"({"Data":{"Major":null}})",
                      R"({"Data":{"Minor":"1"}})", R"({"Data":{"Revision":2147483648}})",
                      R"({"Data":{"PackageSizeBytes":1.5}})",
                      R"({"Data":{"Id":"6f1c2a9e0b4d4c1e9a773d2f1e0c5b8a"}})",
                      R"({"Data":{"UploadedAt":"01/03/2026"}})", R"({"Data":{"UploadedAt":null}})",
                      R"({"Data":{"PublishedAt":"2026-03-01T25:00:00Z"}})",
                      R"({"Data":{"BreakingChange":"true"}})", R"({"Data":[]})"),
    morvantel::test_names::NamedByText([](const char* c) { return std::string(c); }));

TEST(FrameworkReleaseRecordsTest, LetterCaseMattersOnlyOutsideTheReleaseStoreSet) {
  // Mixes small and capital names, and a number for the category, to show that conversion still
  // happens when the name matches only loosely.
  const char* body = R"({"success":true,"data":{"category":1,"VERSION":"v1"},"message":"m"})";
  const auto lenient = ReadAnswer(body);
  EXPECT_TRUE(lenient->Success);
  EXPECT_EQ(lenient->Data->Category, "ApplicationService");
  EXPECT_EQ(lenient->Data->Version, "v1");
  // With the default options none of the three outer names match, so nothing is taken from the
  // body and the answer stays at its defaults.
  EXPECT_EQ(Deserialize<ReleaseAnswer>(body, Defaults(), FixedReadClock()), ReleaseAnswer{});
}

TEST(FrameworkReleaseRecordsTest, ReadAnswersKeepEverythingTheReaderMayIgnore) {
  // Version comes twice with an unknown object before the repeat; the reader must skip that object
  // and still let "v3" win.
  const auto answer = ReadAnswer(
      R"({"Success":false,"Data":{"Version":"v2","Status":1,"Unknown":{"a":[]},"Version":"v3",)"
      R"("CommitSha":null,"BuildConfiguration":null,"PublishedAt":null},"Message":null})");
  ASSERT_TRUE(answer && answer->Data);
  EXPECT_FALSE(answer->Success);
  EXPECT_EQ(answer->Data->Version, "v3");
  // An explicit null removes the "Release" default, whereas leaving the member out keeps it.
  EXPECT_EQ(answer->Data->BuildConfiguration, std::nullopt);
  // A number read in is written back as its name, never as a number.
  EXPECT_NE(Serialize(*answer->Data, Defaults()).find(R"("Status":"Uploaded")"), std::string::npos);
  // A bare null is a valid document with no answer in it, so it gives nullopt and does not throw.
  EXPECT_EQ(ReadAnswer("null"), std::nullopt);
}

}  // namespace
}  // namespace morvantel::core::serialization
