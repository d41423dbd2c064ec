#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/parsed.h"
#include "platform/machine/environment.h"

namespace morvantel::core::options {

using platform::EnvironmentLookup;

// Where detection reads the machine's values. An empty reader stands for a value the
// machine does not tell.
struct RegionalEnvironment {
  // The identifier of the local time zone as the platform names it: an IANA name, or a
  // Windows identifier such as "W. Europe Standard Time"; "" when it is not known.
  std::function<std::string()> local_time_zone_id;
  // The name of the current culture ("de-DE"); "" for the invariant culture.
  std::function<std::string()> current_culture_name;
};

// The machine's values as a process with this environment sees them (the two readers
// below).
RegionalEnvironment RegionalEnvironmentOf(EnvironmentLookup lookup);

// The local zone of a process with this environment: "TZ" when it is set (a leading ":"
// dropped, and a zoneinfo file name reduced to the zone name after "zoneinfo/"; the text
// is only looked at, no file is opened), "UTC" when "TZ" is set but empty, otherwise the
// zone the platform's time-zone library detects for the host; "" when it detects none.
std::string LocalTimeZoneIdFromEnvironment(const EnvironmentLookup& lookup);

// The culture name of a POSIX locale text such as "de_DE.UTF-8" or "sr_RS@latin": the
// code set and modifier dropped, "_" read as "-", letter case as in "de-DE"; "" (the
// invariant culture) for "C", "POSIX", the empty text and anything that is no locale.
std::string CultureNameFromPosixLocale(std::string_view posix_locale);

// The current culture of a process with this environment: the first non-empty value of
// "LC_ALL", "LC_MESSAGES" and "LANG", through CultureNameFromPosixLocale. A process in
// invariant-globalization mode has the invariant culture, whatever the environment says.
std::string CurrentCultureNameFromEnvironment(const EnvironmentLookup& lookup);

// The four regional values of an instance, as validated and normalised.
struct RegionalSettings {
  std::string TimeZoneId;
  std::string Locale;
  std::string CountryCode;
  std::string TemporalStorage;
  friend bool operator==(const RegionalSettings&, const RegionalSettings&) = default;
};

// Detects the machine's regional values (the defaults of an install run) and validates
// and normalises the values an operator gives. Validation never throws for a bad value
// and detection never fails. The time-zone and culture catalogues are those of the
// platform's ICU data; a time-zone value is only ever looked up there, never opened as
// a file.
class RegionalInstallDefaults {
 public:
  RegionalInstallDefaults() = delete;

  // The local zone's identifier when it contains "/" (already an IANA name); otherwise
  // the IANA name of that Windows identifier for the default territory; "UTC" when there
  // is none.
  static std::string DetectIanaTimeZoneId(const RegionalEnvironment& machine);
  // The current culture's name; "en-US" for the invariant culture.
  static std::string DetectLocale(const RegionalEnvironment& machine);
  // The two-letter region of the detected locale; "" when none can be told.
  static std::string DetectCountryCode(const RegionalEnvironment& machine);

  // The platform has culture data: the process is not in invariant-globalization mode and
  // there is at least one specific culture.
  static bool HasCultureData();

  // Validates and normalises the four values in the order time zone, locale, country,
  // temporal storage: the normalised four, or the message of the first bad one. An absent
  // value counts as empty.
  static common::errors::Parsed<RegionalSettings, std::string> TryNormalizeCore(
      bool has_culture_data, std::optional<std::string_view> time_zone,
      std::optional<std::string_view> locale, std::optional<std::string_view> country,
      std::optional<std::string_view> temporal_storage);

  // Whether the locale is a well-formed BCP 47 tag (and, with culture data, names a culture
  // of the platform); its normalised form in `normalized`.
  static bool TryNormalizeLocale(bool has_culture_data, std::string_view locale,
                                 std::string& normalized);
  static bool IsKnownTimeZone(bool has_culture_data, std::string_view time_zone_id);
  static bool IsKnownCountry(bool has_culture_data, std::string_view country_code);
  // The region code of the named culture's region; nothing when the platform has no such
  // specific culture.
  static std::optional<std::string> TryCountry(std::string_view culture_name);

  // The runtime switch of invariant-globalization mode (off unless a host turns it on):
  // with it on, the process behaves as if the platform had no culture data.
  static void SetInvariantGlobalization(bool enabled);
  static bool InvariantGlobalization();
};

}  // namespace morvantel::core::options

// The orchestrator and its steps name these as their own.
namespace morvantel::core::orchestration {
using options::CultureNameFromPosixLocale;
using options::CurrentCultureNameFromEnvironment;
using options::EnvironmentLookup;
using options::LocalTimeZoneIdFromEnvironment;
using options::RegionalEnvironment;
using options::RegionalEnvironmentOf;
using options::RegionalInstallDefaults;
using options::RegionalSettings;
}  // namespace morvantel::core::orchestration
