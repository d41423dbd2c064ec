/*
 * Converts between tick counts, calendar fields and text. ToCivil and FromCivil are the two gates:
 * the formatters split their ticks through ToCivil, which throws outside the supported years, and
 * the parsers collect digits into a CivilTime that FromCivil checks and turns back into ticks. ISO
 * text is read by one cursor in a single pass, first the date, then an optional time and zone, and
 * the two public ISO parsers differ only in how they treat a moment past the last tick. No state
 * is shared between calls.
 */
#include "common/time/date_time.h"

#include <date/date.h>
#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace morvantel::common::time {
namespace {

constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
// Days from 0001-01-01 to 1970-01-01, the epoch that date::sys_days counts from.
constexpr std::int64_t kDaysToUnixEpoch = kUnixEpochTicks / kTicksPerDay;
static_assert(kUnixEpochTicks % kTicksPerDay == 0);

// The largest offset a DateTimeOffset may carry, as the product's runtime bounds it.
constexpr int kMaxOffsetMinutes = 14 * 60;
// The reader keeps seven fraction digits and cuts the rest, but refuses more than sixteen,
// as the reader of the product's JSON records does.
constexpr int kKeptFractionDigits = 7;
constexpr int kMaxFractionDigits = 16;

std::string DateAndTime(const CivilTime& c) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string Offset(int offset_minutes) {
  // The sign is printed apart because dividing would lose it: -30 minutes has 0 hours and must
  // read "-00:30".
  const char sign = offset_minutes < 0 ? '-' : '+';
  const int magnitude = std::abs(offset_minutes);
  return fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60);
}

// ".25" for 2'500'000 ticks; nothing at all for a whole second.
std::string TrimmedFraction(int fraction_ticks) {
  if (fraction_ticks == 0) return {};
  // Padding to seven digits first keeps the leading zeros: 50 ticks become "0000050" and then
  // ".000005".
  std::string digits = fmt::format("{:07}", fraction_ticks);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string Milliseconds(const CivilTime& c) {
  // Cut, not rounded: 9'999'999 ticks give "999", so no carry into the seconds is needed.
  return fmt::format("{:03}", c.fraction_ticks / kTicksPerMillisecond);
}

// Reads the fixed-width, all-digit fields of the ISO form left to right.
class IsoCursor {
 public:
  explicit IsoCursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Peek(char c) const { return !AtEnd() && text_[pos_] == c; }
  bool PeekDigit() const { return !AtEnd() && IsDigit(text_[pos_]); }

  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  bool TakeDigits(int count, int& out) {
    // pos_ never passes the end, so the subtraction cannot wrap. On failure neither pos_ nor out
    // changes.
    if (text_.size() - pos_ < static_cast<std::size_t>(count)) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }

  // One or more digits after the decimal point, as ticks of the second.
  bool TakeFraction(int& fraction_ticks) {
    int digits = 0;
    int value = 0;
    while (PeekDigit()) {
      // Digits past the seventh are consumed but not added, which also keeps value below
      // 10'000'000 and within an int.
      if (digits < kKeptFractionDigits) value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits == 0 || digits > kMaxFractionDigits) return false;
    // Scales a short fraction up to ticks: ".25" reads as 25 and five more factors of ten make it
    // 2'500'000.
    for (int i = digits; i < kKeptFractionDigits; ++i) value *= 10;
    fraction_ticks = value;
    return true;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads hh:mm and, when they follow, seconds and a fraction; parts left out keep their zero from
// CivilTime. Ranges are not checked here: "24:00" passes and is refused later by FromCivil.
bool ReadTime(IsoCursor& cursor, CivilTime& civil) {
  if (!cursor.TakeDigits(2, civil.hour) || !cursor.Take(':') ||
      !cursor.TakeDigits(2, civil.minute)) {
    return false;
  }
  if (!cursor.Take(':')) return true;
  if (!cursor.TakeDigits(2, civil.second)) return false;
  if (!cursor.Take('.')) return true;
  return cursor.TakeFraction(civil.fraction_ticks);
}

// No zone at all is a success that leaves has_offset false, so a caller can tell it from "+00:00",
// which sets has_offset but not is_utc.
bool ReadZone(IsoCursor& cursor, ParsedIsoTime& parsed) {
  if (cursor.AtEnd()) return true;
  if (cursor.Take('Z')) {
    parsed.has_offset = true;
    parsed.is_utc = true;
    return true;
  }
  int sign = 0;
  if (cursor.Take('+')) {
    sign = 1;
  } else if (cursor.Take('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0;
  int minutes = 0;
  if (!cursor.TakeDigits(2, hours) || !cursor.Take(':') || !cursor.TakeDigits(2, minutes)) {
    return false;
  }
  // The minutes need their own test, since 01:75 would pass the total. 14:00 makes 840 and is
  // accepted, 14:01 is refused.
  if (minutes > 59 || hours * 60 + minutes > kMaxOffsetMinutes) return false;
  parsed.has_offset = true;
  parsed.offset_minutes = sign * (hours * 60 + minutes);
  return true;
}

}  // namespace

CivilTime ToCivil(std::int64_t ticks) {
  if (ticks < 0 || ticks > kMaxTicks) {
    throw std::out_of_range("date ticks outside the years 1 to 9999");
  }
  // Ticks are known to be non-negative here, so both division and remainder round down. Tick 0
  // lies 719162 days before 1970 and gives 0001-01-01.
  const date::sys_days day{date::days{ticks / kTicksPerDay - kDaysToUnixEpoch}};
  const date::year_month_day ymd{day};
  std::int64_t rest = ticks % kTicksPerDay;

  CivilTime civil;
  civil.year = static_cast<int>(ymd.year());
  civil.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  civil.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  civil.hour = static_cast<int>(rest / kTicksPerHour);
  rest %= kTicksPerHour;
  civil.minute = static_cast<int>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  civil.second = static_cast<int>(rest / kTicksPerSecond);
  civil.fraction_ticks = static_cast<int>(rest % kTicksPerSecond);
  return civil;
}

std::optional<std::int64_t> FromCivil(const CivilTime& civil) {
  // The range checks come first so that no negative value is cast to the unsigned
  // month and day of date::year_month_day.
  if (civil.year < 1 || civil.year > 9999 || civil.month < 1 || civil.month > 12 || civil.day < 1 ||
      civil.day > 31) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{civil.year},
                                 date::month{static_cast<unsigned>(civil.month)},
                                 date::day{static_cast<unsigned>(civil.day)}};
  // ok() knows the length of each month and the leap years, so it refuses February 30, which the
  // range check lets through.
  if (!ymd.ok()) return std::nullopt;
  if (civil.hour < 0 || civil.hour > 23 || civil.minute < 0 || civil.minute > 59 ||
      civil.second < 0 || civil.second > 59 || civil.fraction_ticks < 0 ||
      civil.fraction_ticks >= kTicksPerSecond) {
    return std::nullopt;
  }
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count() + kDaysToUnixEpoch;
  return days * kTicksPerDay + civil.hour * kTicksPerHour + civil.minute * kTicksPerMinute +
         civil.second * kTicksPerSecond + civil.fraction_ticks;
}

DateTime UtcFromTicks(std::int64_t ticks) {
  return DateTime{ticks, DateTimeKind::Utc, 0};
}

DateTimeOffset OffsetAtUtc(std::int64_t utc_ticks) {
  return DateTimeOffset{utc_ticks, 0};
}

std::string FormatRoundTripTrimmed(const DateTime& value) {
  const CivilTime civil = ToCivil(value.ticks);
  std::string text = DateAndTime(civil) + TrimmedFraction(civil.fraction_ticks);
  // The ticks are printed as they stand for each kind; only the ending differs, so a Local value
  // is not shifted to UTC.
  switch (value.kind) {
    case DateTimeKind::Utc:
      text += 'Z';
      break;
    case DateTimeKind::Local:
      text += Offset(value.local_offset_minutes);
      break;
    case DateTimeKind::Unspecified:
      break;
  }
  return text;
}

std::string FormatRoundTripTrimmed(const DateTimeOffset& value) {
  const CivilTime civil = ToCivil(value.ticks);
  return DateAndTime(civil) + TrimmedFraction(civil.fraction_ticks) + Offset(value.offset_minutes);
}

std::string FormatConsoleRecordTime(const DateTimeOffset& value) {
  const CivilTime civil = ToCivil(value.ticks);
  return fmt::format("{}.{:07}{}", DateAndTime(civil), civil.fraction_ticks,
                     Offset(value.offset_minutes));
}

std::string FormatSetupLogTime(std::int64_t utc_ticks) {
  const CivilTime civil = ToCivil(utc_ticks);
  return fmt::format("{}.{:07}Z", DateAndTime(civil), civil.fraction_ticks);
}

std::string FormatManifestTime(std::int64_t utc_ticks) {
  const CivilTime civil = ToCivil(utc_ticks);
  return DateAndTime(civil) + "." + Milliseconds(civil) + "Z";
}

std::string FormatWholeSecondsUtc(std::int64_t utc_ticks) {
  return DateAndTime(ToCivil(utc_ticks)) + "Z";
}

// Fixed widths with the largest unit first make the stamps sort as text in order of time. Ticks
// below a millisecond are dropped, so ParseFolderStamp gives back the moment only to the
// millisecond.
std::string FormatFolderStamp(std::int64_t ticks) {
  const CivilTime c = ToCivil(ticks);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, Milliseconds(c));
}

std::optional<std::int64_t> ParseFolderStamp(std::string_view stamp) {
  constexpr std::size_t kStampLength = 17;
  if (stamp.size() != kStampLength) return std::nullopt;
  for (char c : stamp) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (stamp[i] - '0');
    return value;
  };
  CivilTime civil;
  civil.year = field(0, 4);
  civil.month = field(4, 2);
  civil.day = field(6, 2);
  civil.hour = field(8, 2);
  civil.minute = field(10, 2);
  civil.second = field(12, 2);
  civil.fraction_ticks = field(14, 3) * static_cast<int>(kTicksPerMillisecond);
  return FromCivil(civil);
}

std::string FormatInstallLogTime(std::int64_t ticks) {
  const CivilTime c = ToCivil(ticks);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, Milliseconds(c));
}

namespace {

// What to do with a reading whose UTC moment lies after kMaxTicks.
enum class LateReadings { Refused, ReadAsLatest };

std::optional<ParsedIsoTime> ParseIsoReading(std::string_view text, LateReadings late) {
  IsoCursor cursor(text);
  CivilTime civil;
  if (!cursor.TakeDigits(4, civil.year) || !cursor.Take('-') ||
      !cursor.TakeDigits(2, civil.month) || !cursor.Take('-') || !cursor.TakeDigits(2, civil.day)) {
    return std::nullopt;
  }
  ParsedIsoTime parsed;
  // A bare date carries no zone; only a date with a time may end in one.
  if (!cursor.AtEnd()) {
    if (!cursor.Take('T') || !ReadTime(cursor, civil) || !ReadZone(cursor, parsed) ||
        !cursor.AtEnd()) {
      return std::nullopt;
    }
  }
  // The fields have only been checked for digits so far; ranges and the existence of the date are
  // settled here.
  const std::optional<std::int64_t> ticks = FromCivil(civil);
  if (!ticks) return std::nullopt;
  // The clock reading is stored as written; the offset stays beside it and is not subtracted.
  parsed.ticks = *ticks;
  if (parsed.has_offset) {
    // A reading whose UTC moment falls outside the years 1 to 9999 fits no value.
    const std::int64_t utc = parsed.ticks - parsed.offset_minutes * kTicksPerMinute;
    // 9999-12-31T23:59:59-05:00 has an offset of -300 minutes, so its UTC moment is five hours
    // later and past the end.
    if (utc > kMaxTicks && late == LateReadings::ReadAsLatest) {
      // offset_minutes and is_utc keep their defaults, so the result reads as +00:00 and not as
      // "Z".
      return ParsedIsoTime{.ticks = kMaxTicks, .has_offset = true};
    }
    // A moment before year 1, such as 0001-01-01T00:00:00+01:00, is refused in both modes.
    if (utc < 0 || utc > kMaxTicks) return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::optional<ParsedIsoTime> ParseIso8601(std::string_view text) {
  return ParseIsoReading(text, LateReadings::Refused);
}

std::optional<ParsedIsoTime> ParseIso8601UpToLatest(std::string_view text) {
  return ParseIsoReading(text, LateReadings::ReadAsLatest);
}

}  // namespace morvantel::common::time
