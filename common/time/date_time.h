#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::time {

// Dates are counted in 100 ns ticks from 0001-01-01T00:00:00, so every year from 1 to 9999
// fits and a value keeps the seven fraction digits the product's texts carry.
inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Ticks of 1970-01-01T00:00:00.
inline constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;
// Ticks of 9999-12-31T23:59:59.9999999.
inline constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999;

enum class DateTimeKind { Unspecified, Utc, Local };

// A calendar moment as the product's records hold it: ticks of a clock reading plus what
// that reading means. A Local value's ticks are local clock time.
struct DateTime {
  std::int64_t ticks = 0;
  DateTimeKind kind = DateTimeKind::Unspecified;
  // The offset of local time from UTC at that moment, in minutes; meaningful for Local
  // values only (it is what the round-trip form prints after a Local value).
  int local_offset_minutes = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A local clock reading together with its offset from UTC.
struct DateTimeOffset {
  std::int64_t ticks = 0;  // clock time at the offset
  int offset_minutes = 0;

  std::int64_t UtcTicks() const { return ticks - offset_minutes * kTicksPerMinute; }
  friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};

struct CivilTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int fraction_ticks = 0;  // 0 .. 9'999'999
};

// Throws std::out_of_range for ticks outside 0 .. kMaxTicks (as do the formatters, which
// go through it).
CivilTime ToCivil(std::int64_t ticks);
// Returns nothing for a date that does not exist (month 13, February 30, year 0).
std::optional<std::int64_t> FromCivil(const CivilTime& civil);

DateTime UtcFromTicks(std::int64_t ticks);
DateTimeOffset OffsetAtUtc(std::int64_t utc_ticks);  // +00:00

// Round-trip form of the serialization rules: seven-digit fraction with trailing zeros
// removed (and the point when nothing is left), then "Z" for UTC, "+hh:mm"/"-hh:mm" for
// Local, nothing for Unspecified. 2026-03-01T08:15:00.25Z
std::string FormatRoundTripTrimmed(const DateTime& value);
// The same, always ending with the offset, "+00:00" at UTC and never "Z".
std::string FormatRoundTripTrimmed(const DateTimeOffset& value);

// Fixed forms, each named after where it is used.
// 2026-03-01T08:15:00.0000000+00:00 (console records)
std::string FormatConsoleRecordTime(const DateTimeOffset& value);
// 2026-03-01T08:15:00.0000000Z (setup log)
std::string FormatSetupLogTime(std::int64_t utc_ticks);
// 2026-03-01T08:15:00.123Z (install manifest)
std::string FormatManifestTime(std::int64_t utc_ticks);
// 2026-03-01T08:15:00Z (pool ledger, instance.json)
std::string FormatWholeSecondsUtc(std::int64_t utc_ticks);
// 20260301081500123 (backup and staging folder names)
std::string FormatFolderStamp(std::int64_t ticks);
// The moment a folder stamp names: exactly seventeen ASCII digits that form a date and time
// which exists; anything else gives nothing.
std::optional<std::int64_t> ParseFolderStamp(std::string_view stamp);
// 2026-03-01 08:15:00.123 (per-install log)
std::string FormatInstallLogTime(std::int64_t ticks);

// What a reader of the extended ISO 8601 form found: the clock reading and, when the
// text carried one, its zone ("Z" gives offset 0 and is_utc).
struct ParsedIsoTime {
  std::int64_t ticks = 0;
  bool has_offset = false;
  bool is_utc = false;  // the text ended in "Z"
  int offset_minutes = 0;
};

// Accepts a date, or a date with a time to minutes, seconds or a fraction (up to seven
// digits are kept; more are accepted and cut), optionally followed by "Z" or an offset
// (+hh:mm, -hh:mm). Anything else gives nothing.
// Exactly: yyyy-MM-dd, or yyyy-MM-dd'T'HH:mm[:ss[.f]] then nothing, "Z" or (+|-)hh:mm.
// The fraction has 1 to 16 digits, as the reader of the product's JSON records allows;
// "T" and "Z" are upper case only; a bare date carries no zone; the offset is at most
// 14:00 with minutes 00-59; +hh and +hhmm forms are refused. A text whose UTC moment falls
// outside the years 1 to 9999 gives nothing.
std::optional<ParsedIsoTime> ParseIso8601(std::string_view text);
// As ParseIso8601, except that a reading whose UTC moment falls after the last
// representable one ("9999-12-31T23:59:59-05:00") reads as that last moment, at +00:00,
// instead of as nothing: for dates that only mean "not before then".
std::optional<ParsedIsoTime> ParseIso8601UpToLatest(std::string_view text);

}  // namespace morvantel::common::time
