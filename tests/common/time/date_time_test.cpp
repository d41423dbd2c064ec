#include "common/time/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/random/random_source.h"
#include "tests/support/param_names.h"

namespace morvantel::common::time {
namespace {

// 2026-03-01T08:15:00, worked out apart from this code.
constexpr std::int64_t kMorningTicks = 639'079'497'000'000'000;

struct CivilCase {
  std::int64_t ticks;
  CivilTime civil;

  friend void PrintTo(const CivilCase& c, std::ostream* out) { *out << c.ticks; }
};

class CivilRoundTrip : public ::testing::TestWithParam<CivilCase> {};

TEST_P(CivilRoundTrip, TicksAndCivilTimeAgree) {
  const CivilCase& c = GetParam();
  const CivilTime civil = ToCivil(c.ticks);
  EXPECT_EQ(civil.year, c.civil.year);
  EXPECT_EQ(civil.month, c.civil.month);
  EXPECT_EQ(civil.day, c.civil.day);
  EXPECT_EQ(civil.hour, c.civil.hour);
  EXPECT_EQ(civil.minute, c.civil.minute);
  EXPECT_EQ(civil.second, c.civil.second);
  EXPECT_EQ(civil.fraction_ticks, c.civil.fraction_ticks);
  EXPECT_EQ(FromCivil(c.civil), c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    DateTime, CivilRoundTrip,
    ::testing::Values(CivilCase{0, {1, 1, 1, 0, 0, 0, 0}},
                      CivilCase{kUnixEpochTicks, {1970, 1, 1, 0, 0, 0, 0}},
                      CivilCase{638'447'616'000'000'000, {2024, 2, 29, 0, 0, 0, 0}},
                      CivilCase{630'874'655'990'000'000, {2000, 2, 29, 23, 59, 59, 0}},
                      CivilCase{599'317'056'000'000'000, {1900, 3, 1, 0, 0, 0, 0}},
                      CivilCase{kMorningTicks + 2'500'000, {2026, 3, 1, 8, 15, 0, 2'500'000}},
                      CivilCase{3'155'378'112'000'000'000, {9999, 12, 31, 0, 0, 0, 0}},
                      CivilCase{kMaxTicks, {9999, 12, 31, 23, 59, 59, 9'999'999}}),
    morvantel::test_names::NamedByText([](const CivilCase& c) { return std::to_string(c.ticks); }));

TEST(DateTimeCivil, RefusesDatesAndTimesThatDoNotExist) {
  const std::vector<CivilTime> refused = {
      {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0}, {2026, 0, 1, 0, 0, 0, 0},
      {2026, 13, 1, 0, 0, 0, 0}, {2026, 1, 0, 0, 0, 0, 0},  {2026, 1, 32, 0, 0, 0, 0},
      {2026, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2024, 2, 30, 0, 0, 0, 0},
      {2026, 4, 31, 0, 0, 0, 0}, {2026, 1, 1, 24, 0, 0, 0}, {2026, 1, 1, 0, 60, 0, 0},
      {2026, 1, 1, 0, 0, 60, 0}, {2026, 1, 1, 0, 0, 0, -1}, {2026, 1, 1, 0, 0, 0, 10'000'000},
      {2026, -1, 1, 0, 0, 0, 0}, {2026, 1, -1, 0, 0, 0, 0}, {2026, 1, 1, -1, 0, 0, 0},
  };
  for (const CivilTime& c : refused) {
    EXPECT_EQ(FromCivil(c), std::nullopt)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
        << c.second << "." << c.fraction_ticks;
  }
}

TEST(DateTimeCivil, TicksOutsideTheYearsOneTo9999AreRefused) {
  EXPECT_THROW(ToCivil(-1), std::out_of_range);
  EXPECT_THROW(ToCivil(kMaxTicks + 1), std::out_of_range);
  EXPECT_THROW(FormatSetupLogTime(-1), std::out_of_range);
}

TEST(DateTimeCivil, AnyMomentRoundTripsThroughItsCivilTime) {
  random::SeededRandomSource random(20260301);
  for (int i = 0; i < 2000; ++i) {
    const auto ticks = static_cast<std::int64_t>(random.Below(kMaxTicks + 1));
    const std::optional<std::int64_t> back = FromCivil(ToCivil(ticks));
    ASSERT_EQ(back, ticks);
  }
}

struct TrimmedCase {
  DateTime value;
  const char* expected;

  friend void PrintTo(const TrimmedCase& c, std::ostream* out) { *out << c.expected; }
};

class RoundTripTrimmed : public ::testing::TestWithParam<TrimmedCase> {};

TEST_P(RoundTripTrimmed, FormatsAsTheRecordsWriteIt) {
  EXPECT_EQ(FormatRoundTripTrimmed(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    DateTime, RoundTripTrimmed,
    ::testing::Values(
        TrimmedCase{{kMorningTicks, DateTimeKind::Utc, 0}, "2026-03-01T08:15:00Z"},
        TrimmedCase{{kMorningTicks + 2'500'000, DateTimeKind::Utc, 0}, "2026-03-01T08:15:00.25Z"},
        TrimmedCase{{kMorningTicks + 1, DateTimeKind::Utc, 0}, "2026-03-01T08:15:00.0000001Z"},
        TrimmedCase{{kMorningTicks + 1'000'000, DateTimeKind::Utc, 0}, "2026-03-01T08:15:00.1Z"},
        TrimmedCase{{kMorningTicks + 1'234'567, DateTimeKind::Utc, 0},
                    "2026-03-01T08:15:00.1234567Z"},
        TrimmedCase{{kMorningTicks + 2'500'000, DateTimeKind::Unspecified, 0},
                    "2026-03-01T08:15:00.25"},
        TrimmedCase{{kMorningTicks, DateTimeKind::Unspecified, 0}, "2026-03-01T08:15:00"},
        TrimmedCase{{kMorningTicks, DateTimeKind::Local, -300}, "2026-03-01T08:15:00-05:00"},
        TrimmedCase{{kMorningTicks, DateTimeKind::Local, -570}, "2026-03-01T08:15:00-09:30"},
        TrimmedCase{{kMorningTicks + 2'500'000, DateTimeKind::Local, 330},
                    "2026-03-01T08:15:00.25+05:30"},
        TrimmedCase{{kMorningTicks, DateTimeKind::Local, 0}, "2026-03-01T08:15:00+00:00"},
        TrimmedCase{{0, DateTimeKind::Utc, 0}, "0001-01-01T00:00:00Z"},
        TrimmedCase{{kMaxTicks, DateTimeKind::Utc, 0}, "9999-12-31T23:59:59.9999999Z"}),
    morvantel::test_names::NamedByText([](const TrimmedCase& c) {
      return std::string(c.expected);
    }));

TEST(DateTimeFormat, TrimmedOffsetFormAlwaysEndsWithTheOffset) {
  EXPECT_EQ(FormatRoundTripTrimmed(DateTimeOffset{kMorningTicks, 0}), "2026-03-01T08:15:00+00:00");
  EXPECT_EQ(FormatRoundTripTrimmed(DateTimeOffset{kMorningTicks + 2'500'000, -300}),
            "2026-03-01T08:15:00.25-05:00");
  EXPECT_EQ(FormatRoundTripTrimmed(DateTimeOffset{kMorningTicks + 1, 60}),
            "2026-03-01T08:15:00.0000001+01:00");
  EXPECT_EQ(FormatRoundTripTrimmed(OffsetAtUtc(kMorningTicks)), "2026-03-01T08:15:00+00:00");
}

struct FixedCase {
  const char* name;
  std::string (*format)(std::int64_t);
  std::int64_t ticks;
  const char* expected;

  friend void PrintTo(const FixedCase& c, std::ostream* out) { *out << c.name; }
};

std::string ConsoleAtUtc(std::int64_t ticks) {
  return FormatConsoleRecordTime(OffsetAtUtc(ticks));
}

class FixedForms : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedForms, FormatExactly) {
  EXPECT_EQ(GetParam().format(GetParam().ticks), GetParam().expected) << GetParam().name;
}

// .1239999 of a second shows that the three-digit forms cut instead of rounding; at the
// last tick of 9999 rounding would not even have a year to go to.
constexpr std::int64_t kFraction = kMorningTicks + 1'239'999;

INSTANTIATE_TEST_SUITE_P(
    DateTime, FixedForms,
    ::testing::Values(
        FixedCase{"console", ConsoleAtUtc, kMorningTicks, "2026-03-01T08:15:00.0000000+00:00"},
        FixedCase{"console", ConsoleAtUtc, kFraction, "2026-03-01T08:15:00.1239999+00:00"},
        FixedCase{"setup log", FormatSetupLogTime, kMorningTicks, "2026-03-01T08:15:00.0000000Z"},
        FixedCase{"setup log", FormatSetupLogTime, kFraction, "2026-03-01T08:15:00.1239999Z"},
        FixedCase{"setup log", FormatSetupLogTime, 0, "0001-01-01T00:00:00.0000000Z"},
        FixedCase{"manifest", FormatManifestTime, kFraction, "2026-03-01T08:15:00.123Z"},
        FixedCase{"manifest", FormatManifestTime, kMorningTicks, "2026-03-01T08:15:00.000Z"},
        FixedCase{"manifest", FormatManifestTime, kMaxTicks, "9999-12-31T23:59:59.999Z"},
        FixedCase{"whole seconds", FormatWholeSecondsUtc, kFraction, "2026-03-01T08:15:00Z"},
        FixedCase{"whole seconds", FormatWholeSecondsUtc, kMaxTicks, "9999-12-31T23:59:59Z"},
        FixedCase{"folder stamp", FormatFolderStamp, kFraction, "20260301081500123"},
        FixedCase{"folder stamp", FormatFolderStamp, 0, "00010101000000000"},
        FixedCase{"install log", FormatInstallLogTime, kFraction, "2026-03-01 08:15:00.123"},
        FixedCase{"install log", FormatInstallLogTime, kMaxTicks, "9999-12-31 23:59:59.999"}),
    morvantel::test_names::NamedByText([](const FixedCase& c) {
      return std::string(c.name) + " " + c.expected;
    }));

TEST(DateTimeFormat, ConsoleRecordTimeCarriesItsOwnOffset) {
  EXPECT_EQ(FormatConsoleRecordTime(DateTimeOffset{kMorningTicks, -300}),
            "2026-03-01T08:15:00.0000000-05:00");
  EXPECT_EQ(FormatConsoleRecordTime(DateTimeOffset{kMorningTicks + 5, 345}),
            "2026-03-01T08:15:00.0000005+05:45");
}

TEST(DateTimeFormat, AFolderStampReadsBackAsTheMomentItNamesAndNothingElseReads) {
  EXPECT_EQ(ParseFolderStamp(FormatFolderStamp(kFraction)),
            kFraction - (kFraction % kTicksPerMillisecond));
  EXPECT_EQ(ParseFolderStamp("99991231235959999"), kMaxTicks - 9'999);
  for (const char* refused : {"", "2026030108150012", "202603010815001234", "2026030108150012x",
                              "20261301081500123", "20260230081500123", "20260301246000123",
                              "00000101000000000", "+2026030108150012", "2026-03-01081500"}) {
    EXPECT_EQ(ParseFolderStamp(refused), std::nullopt) << refused;
  }
}

TEST(DateTimeValues, UtcAndOffsetHelpers) {
  EXPECT_EQ(UtcFromTicks(kMorningTicks), (DateTime{kMorningTicks, DateTimeKind::Utc, 0}));
  EXPECT_EQ(OffsetAtUtc(kMorningTicks), (DateTimeOffset{kMorningTicks, 0}));
  EXPECT_EQ((DateTimeOffset{kMorningTicks, -300}).UtcTicks(),
            kMorningTicks + 300 * kTicksPerMinute);
}

struct AcceptedIso {
  const char* text;
  std::int64_t ticks;
  bool has_offset;
  bool is_utc;
  int offset_minutes;

  friend void PrintTo(const AcceptedIso& c, std::ostream* out) { *out << c.text; }
};

class Iso8601Accepted : public ::testing::TestWithParam<AcceptedIso> {};

TEST_P(Iso8601Accepted, ReadsTheReadingAndItsZone) {
  const AcceptedIso& c = GetParam();
  const std::optional<ParsedIsoTime> parsed = ParseIso8601(c.text);
  ASSERT_TRUE(parsed.has_value()) << c.text;
  EXPECT_EQ(parsed->ticks, c.ticks) << c.text;
  EXPECT_EQ(parsed->has_offset, c.has_offset) << c.text;
  EXPECT_EQ(parsed->is_utc, c.is_utc) << c.text;
  EXPECT_EQ(parsed->offset_minutes, c.offset_minutes) << c.text;
}

constexpr std::int64_t kMidnight = kMorningTicks - (8 * 60 + 15) * kTicksPerMinute;

INSTANTIATE_TEST_SUITE_P(
    DateTime, Iso8601Accepted,
    ::testing::Values(
        AcceptedIso{"2026-03-01", kMidnight, false, false, 0},
        AcceptedIso{"2026-03-01T08:15", kMorningTicks, false, false, 0},
        AcceptedIso{"2026-03-01T08:15:00", kMorningTicks, false, false, 0},
        AcceptedIso{"2026-03-01T08:15:07", kMorningTicks + 7 * kTicksPerSecond, false, false, 0},
        AcceptedIso{"2026-03-01T08:15:00.25", kMorningTicks + 2'500'000, false, false, 0},
        AcceptedIso{"2026-03-01T08:15:00.0000001", kMorningTicks + 1, false, false, 0},
        AcceptedIso{"2026-03-01T08:15:00.1234567", kMorningTicks + 1'234'567, false, false, 0},
        // Digits past the seventh are cut, not rounded; up to sixteen are accepted.
        AcceptedIso{"2026-03-01T08:15:00.12345678", kMorningTicks + 1'234'567, false, false, 0},
        AcceptedIso{"2026-03-01T08:15:00.9999999999999999", kMorningTicks + 9'999'999, false, false,
                    0},
        AcceptedIso{"2026-03-01T08:15Z", kMorningTicks, true, true, 0},
        AcceptedIso{"2026-03-01T08:15:00Z", kMorningTicks, true, true, 0},
        AcceptedIso{"2026-03-01T08:15:00.25Z", kMorningTicks + 2'500'000, true, true, 0},
        AcceptedIso{"2026-03-01T08:15:00+00:00", kMorningTicks, true, false, 0},
        AcceptedIso{"2026-03-01T08:15:00-00:00", kMorningTicks, true, false, 0},
        AcceptedIso{"2026-03-01T08:15:00-05:00", kMorningTicks, true, false, -300},
        AcceptedIso{"2026-03-01T08:15+05:30", kMorningTicks, true, false, 330},
        AcceptedIso{"2026-03-01T08:15:00.5+14:00", kMorningTicks + 5'000'000, true, false, 840},
        AcceptedIso{"2026-03-01T08:15:00-14:00", kMorningTicks, true, false, -840},
        AcceptedIso{"2024-02-29T23:59:59", 638'447'616'000'000'000 + kTicksPerDay - kTicksPerSecond,
                    false, false, 0},
        AcceptedIso{"0001-01-01", 0, false, false, 0},
        AcceptedIso{"0001-01-01T00:00:00Z", 0, true, true, 0},
        AcceptedIso{"9999-12-31T23:59:59.9999999Z", kMaxTicks, true, true, 0},
        AcceptedIso{"9999-12-31T23:59:59.9999999", kMaxTicks, false, false, 0}),
    morvantel::test_names::NamedByText([](const AcceptedIso& c) { return std::string(c.text); }));

TEST(DateTimeIso8601, RefusesEveryOtherForm) {
  const std::vector<std::string> refused = {
      "",
      " ",
      "2026",
      "2026-03",
      "2026-3-01",
      "2026-03-1",
      "26-03-01",
      "20260301",
      "2026/03/01",
      "2026-03-01T",
      "2026-03-01T08",
      "2026-03-01T8:15",
      "2026-03-01T08:5",
      "2026-03-01T0815",
      "2026-03-01T08:15:",
      "2026-03-01T08:15:0",
      "2026-03-01T08:15:00.",
      "2026-03-01T08:15.5",
      "2026-03-01T08:15:00,5",
      "2026-03-01T08:15:00.12345678901234567",  // seventeen fraction digits
      "2026-03-01 08:15:00",
      "2026-03-01t08:15:00",
      "2026-03-01T08:15:00z",
      "2026-03-01Z",
      "2026-03-01+01:00",
      "2026-03-01T08:15:00ZZ",
      "2026-03-01T08:15:00Z ",
      " 2026-03-01",
      "2026-03-01 ",
      "2026-03-01T08:15:00 junk",
      "2026-03-01T08:15:00+05",
      "2026-03-01T08:15:00+0530",
      "2026-03-01T08:15:00+5:30",
      "2026-03-01T08:15:00+05:3",
      "2026-03-01T08:15:00+05:60",
      "2026-03-01T08:15:00+14:01",
      "2026-03-01T08:15:00-15:00",
      "2026-03-01T08:15:00 +05:00",
      "0000-01-01",
      "2026-00-01",
      "2026-13-01",
      "2026-02-29",
      "2026-02-30",
      "1900-02-29",
      "2026-04-31",
      "2026-03-00",
      "2026-03-32",
      "2026-03-01T24:00",
      "2026-03-01T24:00:00",
      "2026-03-01T08:60",
      "2026-03-01T08:15:60",
      "+2026-03-01",
      "-2026-03-01",
      "2026-03-01T08:15:00.25\n",
      // The UTC moment would fall before year 1 or after 9999.
      "0001-01-01T00:00:00+01:00",
      "9999-12-31T23:59:59-00:01",
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(ParseIso8601(text).has_value(), false) << '"' << text << '"';
  }
  EXPECT_FALSE(ParseIso8601(std::string_view("2026-03-01\0", 11)).has_value());
}

// For dates that mean "not before then": a moment after the last one reads as the last
// one; everything else reads as ParseIso8601 reads it.
TEST(DateTimeIso8601, UpToLatestReadsALateMomentAsTheLastOne) {
  const std::optional<ParsedIsoTime> late = ParseIso8601UpToLatest("9999-12-31T23:59:59-05:00");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->ticks, kMaxTicks);
  EXPECT_TRUE(late->has_offset);
  EXPECT_EQ(late->offset_minutes, 0);

  for (const char* text :
       {"2026-03-01T08:15:00+01:00", "9999-12-31T23:59:59.9999999Z", "2026-03-01"}) {
    SCOPED_TRACE(text);
    const std::optional<ParsedIsoTime> plain = ParseIso8601(text);
    const std::optional<ParsedIsoTime> up_to_latest = ParseIso8601UpToLatest(text);
    ASSERT_TRUE(plain && up_to_latest);
    EXPECT_EQ(up_to_latest->ticks, plain->ticks);
    EXPECT_EQ(up_to_latest->offset_minutes, plain->offset_minutes);
  }
  EXPECT_FALSE(ParseIso8601UpToLatest("0001-01-01T00:00:00+01:00").has_value());
  EXPECT_FALSE(ParseIso8601UpToLatest("soon").has_value());
}

TEST(DateTimeIso8601, ReadsBackWhatTheWritersWrite) {
  random::SeededRandomSource random(7);
  for (int i = 0; i < 500; ++i) {
    const auto ticks = static_cast<std::int64_t>(random.Below(kMaxTicks + 1));
    const auto offset = static_cast<int>(random.Below(2 * 840 + 1)) - 840;

    const std::optional<ParsedIsoTime> utc =
        ParseIso8601(FormatRoundTripTrimmed(UtcFromTicks(ticks)));
    ASSERT_TRUE(utc.has_value());
    EXPECT_EQ(utc->ticks, ticks);
    EXPECT_TRUE(utc->is_utc);

    const std::optional<ParsedIsoTime> log = ParseIso8601(FormatSetupLogTime(ticks));
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->ticks, ticks);

    const DateTimeOffset local{ticks, offset};
    const std::string console = FormatConsoleRecordTime(local);
    const std::optional<ParsedIsoTime> read = ParseIso8601(console);
    if (local.UtcTicks() < 0 || local.UtcTicks() > kMaxTicks) {
      EXPECT_FALSE(read.has_value()) << console;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << console;
    EXPECT_EQ(read->ticks, ticks);
    EXPECT_EQ(read->offset_minutes, offset);
    EXPECT_TRUE(read->has_offset);
    EXPECT_FALSE(read->is_utc);
  }
}

}  // namespace
}  // namespace morvantel::common::time
