/*
 * Checks how regional settings are detected from a machine and how given values are validated and
 * normalised. Detection tests fill machine_, either directly through UseMachine or from a map that
 * plays the environment, and then ask for zone, locale or country. Validation tests pass four
 * optional texts to TryNormalizeCore and expect either four normalised values or one refusal
 * message. Two modes run through both halves: with culture data, values are checked against what
 * the platform knows; without it, only their form counts. SetInvariantGlobalization switches that
 * mode for later calls and belongs to no object, so tests that depend on it set it themselves or
 * need it off at the start.
 */
#include "core/options/regional_install_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/param_names.h"
#include "tests/support/regional_machine.h"

namespace morvantel::core::orchestration {
namespace {

// The returned lookup owns the map, so it stays usable after the caller's temporary is gone. A
// missing name gives nullopt, while a name mapped to "" gives an empty text; the tests rely on
// that difference between unset and set but empty.
EnvironmentLookup MapLookup(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    // The map's default ordering cannot search by string_view, so a std::string key is built for
    // the search.
    const auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

using RegionalTest = ::morvantel::testing::RegionalMachineTest;

// ---- Detection -----------------------------------------------------------------------

struct ZoneDetectionCase {
  const char* local_id;
  const char* expected;

  // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
  // output. Without it the struct would be printed as raw bytes.
  friend void PrintTo(const ZoneDetectionCase& c, std::ostream* out) { *out << c.local_id; }
};

// The fixture base already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class DetectIanaTimeZone : public RegionalTest,
                           public ::testing::WithParamInterface<ZoneDetectionCase> {};

TEST_P(DetectIanaTimeZone, ConvertsWindowsIdentifiersAndKeepsIanaNames) {
  // The first argument is the zone identifier and the second the culture name. The culture is held
  // fixed here because only the zone varies.
  UseMachine(GetParam().local_id, "en-US");
  EXPECT_EQ(RegionalInstallDefaults::DetectIanaTimeZoneId(machine_), GetParam().expected);
}

// The rows cover three paths: a Windows identifier is converted, a name with "/" passes through,
// and the rest falls back to "UTC". The identifier "UTC" itself gives "Etc/UTC", which shows that
// it was converted and did not merely reach the fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectIanaTimeZone,
    ::testing::Values(
        ZoneDetectionCase{"W. Europe Standard Time", "Europe/Berlin"},
        ZoneDetectionCase{"Pacific Standard Time", "America/Los_Angeles"},
        ZoneDetectionCase{"UTC", "Etc/UTC"}, ZoneDetectionCase{"Europe/Paris", "Europe/Paris"},
        ZoneDetectionCase{"America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
        // Already has a "/", so it is taken as an IANA name without a look-up.
        ZoneDetectionCase{"Not/Checked", "Not/Checked"},
        ZoneDetectionCase{"No Such Standard Time", "UTC"}, ZoneDetectionCase{"", "UTC"}),
    morvantel::test_names::NamedByText([](const ZoneDetectionCase& c) {
      return std::string(c.local_id);
    }));

TEST_F(RegionalTest, DetectLocaleGivesEnUsForTheInvariantCulture) {
  UseMachine("UTC", "de-DE");
  EXPECT_EQ(RegionalInstallDefaults::DetectLocale(machine_), "de-DE");
  UseMachine("UTC", "");
  EXPECT_EQ(RegionalInstallDefaults::DetectLocale(machine_), "en-US");
  // A name made of blanks counts as empty, so it too becomes en-US rather than being returned as
  // two spaces.
  UseMachine("UTC", "  ");
  EXPECT_EQ(RegionalInstallDefaults::DetectLocale(machine_), "en-US");
}

struct CountryDetectionCase {
  const char* culture;
  // True turns culture data off for the row, so the country has to come from the locale's pattern
  // alone.
  bool invariant;
  const char* expected;

  friend void PrintTo(const CountryDetectionCase& c, std::ostream* out) {
    *out << c.culture << (c.invariant ? " (invariant)" : "");
  }
};

class DetectCountry : public RegionalTest,
                      public ::testing::WithParamInterface<CountryDetectionCase> {};

TEST_P(DetectCountry, TakesTheRegionOfTheDetectedLocale) {
  UseMachine("UTC", GetParam().culture);
  // Set for each row, false included, so that a row does not depend on the value the switch had
  // before.
  RegionalInstallDefaults::SetInvariantGlobalization(GetParam().invariant);
  EXPECT_EQ(RegionalInstallDefaults::DetectCountryCode(machine_), GetParam().expected)
      << GetParam().culture << (GetParam().invariant ? " invariant" : " culture data");
}

// sr-Latn-RS shows that the region is not simply the second part: Latn is the script and RS the
// region. de-DE gives DE in both modes, once from culture data and once from the pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCountry,
    ::testing::Values(CountryDetectionCase{"de-DE", false, "DE"},
                      CountryDetectionCase{"de-DE", true, "DE"},
                      CountryDetectionCase{"sr-Latn-RS", false, "RS"},
                      // The invariant culture is detected as en-US.
                      CountryDetectionCase{"", false, "US"}, CountryDetectionCase{"", true, "US"},
                      // Three digits are no country code without culture data; the platform's
                      // region of es-419 is its own code.
                      CountryDetectionCase{"es-419", true, ""},
                      CountryDetectionCase{"es-419", false, "419"},
                      // A neutral culture has no region: the pattern has none either.
                      CountryDetectionCase{"en", false, ""},
                      // A culture the platform does not have falls through to the pattern.
                      CountryDetectionCase{"xx-YY", false, "YY"}),
    morvantel::test_names::NamedByText([](const CountryDetectionCase& c) {
      // The suffix keeps apart the rows that share a culture, such as the two for de-DE, because
      // GoogleTest requires parameterised test names to be unique within a suite.
      return std::string(c.culture) + (c.invariant ? " invariant" : "");
    }));

// ---- Where detection reads the machine -----------------------------------------------

struct TzCase {
  // nullopt stands for a TZ that is not set, "" for one that is set but empty. No row uses
  // nullopt, because the answer would then depend on the host; a separate test below deals with
  // that.
  std::optional<std::string> tz;
  const char* expected;

  friend void PrintTo(const TzCase& c, std::ostream* out) { *out << c.tz.value_or("unset"); }
};

class LocalZoneFromEnvironment : public RegionalTest,
                                 public ::testing::WithParamInterface<TzCase> {};

TEST_P(LocalZoneFromEnvironment, ReadsTz) {
  std::map<std::string, std::string> variables;
  // An unset TZ is left out of the map instead of being stored as "", since the lookup reports the
  // two differently.
  if (GetParam().tz) variables["TZ"] = *GetParam().tz;
  EXPECT_EQ(LocalTimeZoneIdFromEnvironment(MapLookup(variables)), GetParam().expected);
}

// A leading colon is dropped, and so is the zoneinfo directory:
// ":/usr/share/zoneinfo/America/New_York" becomes "America/New_York". A lone ":" leaves nothing
// and gives "UTC", as an empty value does. The Windows identifier comes back unconverted, because
// conversion is a later step in DetectIanaTimeZoneId.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalZoneFromEnvironment,
    ::testing::Values(TzCase{"Europe/Paris", "Europe/Paris"}, TzCase{":Asia/Tokyo", "Asia/Tokyo"},
                      TzCase{":/usr/share/zoneinfo/America/New_York", "America/New_York"},
                      TzCase{"W. Europe Standard Time", "W. Europe Standard Time"},
                      TzCase{"", "UTC"}, TzCase{":", "UTC"}),
    morvantel::test_names::NamedByText([](const TzCase& c) { return c.tz.value_or("unset"); }));

TEST_F(RegionalTest, WithoutTzTheHostZoneDetectedIsAValidDefault) {
  // With an empty map, TZ is unset and the zone comes from the host running the test. The exact
  // name cannot be known here, so the test asks only that the detected zone would also pass
  // validation against the known zones.
  machine_ = RegionalEnvironmentOf(MapLookup({}));
  const std::string detected = RegionalInstallDefaults::DetectIanaTimeZoneId(machine_);
  EXPECT_TRUE(RegionalInstallDefaults::IsKnownTimeZone(true, detected)) << detected;
}

TEST_F(RegionalTest, DetectionOverTheEnvironmentReaders) {
  // Both values need two steps. TZ is read unchanged and then converted to Europe/Berlin; LANG
  // loses its charset and becomes de-DE, from which the country DE is taken.
  const EnvironmentLookup lookup =
      MapLookup({{"TZ", "W. Europe Standard Time"}, {"LANG", "de_DE.UTF-8"}});
  machine_ = RegionalEnvironmentOf(lookup);
  EXPECT_EQ(RegionalInstallDefaults::DetectIanaTimeZoneId(machine_), "Europe/Berlin");
  EXPECT_EQ(RegionalInstallDefaults::DetectLocale(machine_), "de-DE");
  EXPECT_EQ(RegionalInstallDefaults::DetectCountryCode(machine_), "DE");

  // In invariant-globalization mode the process has the invariant culture.
  RegionalInstallDefaults::SetInvariantGlobalization(true);
  // machine_ was built before the switch was turned on, yet the result changes, so the mode is
  // looked up at detection time. The environment reader then reports the invariant culture, which
  // becomes en-US. A culture given through UseMachine is not replaced in this way: the de-DE row
  // above still yields DE with the switch on.
  EXPECT_EQ(RegionalInstallDefaults::DetectLocale(machine_), "en-US");
  EXPECT_EQ(RegionalInstallDefaults::DetectCountryCode(machine_), "US");
}

struct PosixLocaleCase {
  const char* posix;
  const char* culture;

  friend void PrintTo(const PosixLocaleCase& c, std::ostream* out) { *out << c.posix; }
};

class CultureFromPosixLocale : public ::testing::TestWithParam<PosixLocaleCase> {};

TEST_P(CultureFromPosixLocale, GivesTheCultureName) {
  EXPECT_EQ(CultureNameFromPosixLocale(GetParam().posix), GetParam().culture) << GetParam().posix;
}

// The charset after "." and the modifier after "@" are dropped, so sr_RS@latin becomes sr-RS
// without a script. Letter case is corrected part by part: EN_us becomes en-US. C, POSIX, an empty
// value and text that is no locale give "", the name of the invariant culture, which DetectLocale
// later turns into en-US.
INSTANTIATE_TEST_SUITE_P(
    Cases, CultureFromPosixLocale,
    ::testing::Values(PosixLocaleCase{"de_DE.UTF-8", "de-DE"}, PosixLocaleCase{"en_US", "en-US"},
                      PosixLocaleCase{"EN_us", "en-US"}, PosixLocaleCase{"sr_RS@latin", "sr-RS"},
                      PosixLocaleCase{"zh_Hans_CN.UTF-8", "zh-Hans-CN"},
                      PosixLocaleCase{"es_419.UTF-8", "es-419"}, PosixLocaleCase{"fr", "fr"},
                      PosixLocaleCase{"C", ""}, PosixLocaleCase{"C.UTF-8", ""},
                      PosixLocaleCase{"POSIX", ""}, PosixLocaleCase{"", ""},
                      PosixLocaleCase{"not a locale", ""}),
    morvantel::test_names::NamedByText([](const PosixLocaleCase& c) {
      return std::string(c.posix);
    }));

TEST_F(RegionalTest, CurrentCultureTakesTheFirstSetVariable) {
  // Each variable names a different culture, so the result tells which one was used. The order is
  // LC_ALL, then LC_MESSAGES, then LANG.
  EXPECT_EQ(CurrentCultureNameFromEnvironment(MapLookup(
                {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "de_DE"}})),
            "fr-FR");
  // An empty LC_ALL counts as unset and the search goes on to LC_MESSAGES. Compare the "C" case
  // below, which is a real value and ends the search.
  EXPECT_EQ(CurrentCultureNameFromEnvironment(
                MapLookup({{"LC_ALL", ""}, {"LC_MESSAGES", "it_IT"}, {"LANG", "de_DE"}})),
            "it-IT");
  EXPECT_EQ(CurrentCultureNameFromEnvironment(MapLookup({{"LANG", "de_DE"}})), "de-DE");
  // A set "C" stops the search: the process runs in the invariant culture.
  EXPECT_EQ(CurrentCultureNameFromEnvironment(MapLookup({{"LC_ALL", "C"}, {"LANG", "de_DE"}})), "");
  // With nothing set the result is the invariant name, not en-US; that replacement is left to
  // DetectLocale.
  EXPECT_EQ(CurrentCultureNameFromEnvironment(MapLookup({})), "");
}

// ---- Validation and normalisation ------------------------------------------------------

struct NormalizeCase {
  // Used unchanged as the GoogleTest name of the row, so it must be unique and consist of letters,
  // digits or underscores, without spaces or hyphens.
  const char* name;
  // True checks zone, locale and country against the platform's data. False checks their form
  // only, which is why Mars/Olympus_Mons is accepted in one row and refused in another.
  bool culture_data;
  // nullopt means that the value was not given. An absent zone is refused like an empty one, with
  // nothing between the quotes of the message.
  std::optional<std::string> time_zone;
  std::optional<std::string> locale;
  std::optional<std::string> country;
  std::optional<std::string> temporal;
  // On success the four normalised values; on failure the message.
  RegionalSettings expected;
  // An empty text marks a row that must succeed; otherwise this is the complete refusal message.
  const char* error;

  friend void PrintTo(const NormalizeCase& c, std::ostream* out) { *out << c.name; }
};

class TryNormalizeCore : public RegionalTest,
                         public ::testing::WithParamInterface<NormalizeCase> {};

TEST_P(TryNormalizeCore, ValidatesInOrderAndNormalises) {
  const NormalizeCase& c = GetParam();
  // Keeps "not given" distinct from "empty" while changing the type. It takes its argument by
  // reference because the view points into the test parameter; a by-value argument would leave the
  // view dangling once the lambda returned.
  const auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
    if (!v) return std::nullopt;
    return std::string_view(*v);
  };
  const auto normalized = RegionalInstallDefaults::TryNormalizeCore(
      c.culture_data, view(c.time_zone), view(c.locale), view(c.country), view(c.temporal));
  const bool ok = static_cast<bool>(normalized);
  EXPECT_EQ(ok ? std::string() : normalized.Refusal(), c.error);
  // Needed beside the message check: a refusal with an empty message would equal kOk on the line
  // above and pass unnoticed.
  EXPECT_EQ(ok, std::string(c.error).empty());
  // The value may be read only on success. In refusal rows expected is an empty placeholder and is
  // not compared.
  if (ok) {
    EXPECT_EQ(*normalized, c.expected);
  }
}

constexpr const char* kOk = "";
// The country and temporal messages do not quote the bad value, so one constant serves several
// rows. The zone and locale messages contain the trimmed input and are written out in each row.
constexpr const char* kCountryError = "Country must be an ISO 3166-1 alpha-2 code.";
constexpr const char* kTemporalError = "Temporal storage must be Utc or ServerLocal.";

// Values are checked in the order zone, locale, country, temporal, and the first failure decides:
// the row with four bad values reports only the zone. In the first row "tr-tr" becomes "tr-TR", "
// us " becomes "US" and "serverlocal" becomes "ServerLocal". Zones are trimmed but otherwise kept,
// so "w. europe standard time" stays in lower case and a Windows identifier is not converted to an
// IANA name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryNormalizeCore,
    ::testing::Values(
        NormalizeCase{"TurkishWithCultureData",
                      true,
                      "Europe/Istanbul",
                      "tr-tr",
                      " us ",
                      "serverlocal",
                      {"Europe/Istanbul", "tr-TR", "US", "ServerLocal"},
                      kOk},
        NormalizeCase{"WindowsZoneIsKeptAsGiven",
                      true,
                      " W. Europe Standard Time ",
                      "de-DE",
                      "de",
                      "UTC",
                      {"W. Europe Standard Time", "de-DE", "DE", "Utc"},
                      kOk},
        NormalizeCase{"WindowsZoneInOtherLetterCase",
                      true,
                      "w. europe standard time",
                      "de-DE",
                      "DE",
                      "Utc",
                      {"w. europe standard time", "de-DE", "DE", "Utc"},
                      kOk},
        NormalizeCase{"UtcAndEtcZones",
                      true,
                      "UTC",
                      "en-US",
                      "US",
                      "Utc",
                      {"UTC", "en-US", "US", "Utc"},
                      kOk},
        NormalizeCase{"EtcOffsetZone",
                      true,
                      "Etc/GMT+5",
                      "en-US",
                      "US",
                      "Utc",
                      {"Etc/GMT+5", "en-US", "US", "Utc"},
                      kOk},
        NormalizeCase{"ScriptLocaleWithCultureData",
                      true,
                      "Europe/Belgrade",
                      "sr-latn-rs",
                      "RS",
                      "Utc",
                      {"Europe/Belgrade", "sr-Latn-RS", "RS", "Utc"},
                      kOk},
        NormalizeCase{"DefaultScriptSpelledOut",
                      true,
                      "America/New_York",
                      "EN-latn-us",
                      "US",
                      "Utc",
                      {"America/New_York", "en-Latn-US", "US", "Utc"},
                      kOk},
        NormalizeCase{"NoCultureDataBuildsTheFormFromItsParts",
                      false,
                      "America/New_York",
                      "EN-latn-us",
                      "US",
                      "Utc",
                      {"America/New_York", "en-Latn-US", "US", "Utc"},
                      kOk},
        NormalizeCase{"NoCultureDataKeepsANumericRegion",
                      false,
                      "America/Mexico_City",
                      "es-419",
                      "MX",
                      "Utc",
                      {"America/Mexico_City", "es-419", "MX", "Utc"},
                      kOk},
        NormalizeCase{"NoCultureDataVariantsInLowerCase",
                      false,
                      "Europe/Berlin",
                      "DE-de-1996",
                      "DE",
                      "Utc",
                      {"Europe/Berlin", "de-DE-1996", "DE", "Utc"},
                      kOk},
        NormalizeCase{"NoCultureDataAcceptsAnyWellFormedZone",
                      false,
                      "Mars/Olympus_Mons",
                      "en",
                      "ZZ",
                      "Utc",
                      {"Mars/Olympus_Mons", "en", "ZZ", "Utc"},
                      kOk},
        NormalizeCase{"UnknownZoneWithCultureData",
                      true,
                      "  Mars/Olympus_Mons ",
                      "en-US",
                      "US",
                      "Utc",
                      {},
                      "Invalid IANA timezone 'Mars/Olympus_Mons'."},
        NormalizeCase{"BadlyShapedZoneWithoutCultureData",
                      false,
                      "mars/olympus",
                      "en-US",
                      "US",
                      "Utc",
                      {},
                      "Invalid IANA timezone 'mars/olympus'."},
        NormalizeCase{"PathIsNoZone",
                      false,
                      "../../etc/passwd",
                      "en-US",
                      "US",
                      "Utc",
                      {},
                      "Invalid IANA timezone '../../etc/passwd'."},
        NormalizeCase{"AbsentZone",
                      true,
                      std::nullopt,
                      "en-US",
                      "US",
                      "Utc",
                      {},
                      "Invalid IANA timezone ''."},
        NormalizeCase{"OnlyTheZoneIsReportedWhenTheLocaleIsBadToo",
                      true,
                      "Nowhere/Else",
                      "not a locale",
                      "USA",
                      "Sometimes",
                      {},
                      "Invalid IANA timezone 'Nowhere/Else'."},
        NormalizeCase{"LocaleWithUnderscore",
                      true,
                      "Europe/Berlin",
                      " de_DE ",
                      "DE",
                      "Utc",
                      {},
                      "Invalid BCP 47 locale 'de_DE'."},
        NormalizeCase{"CultureThePlatformLacks",
                      true,
                      "Europe/Berlin",
                      "xx-YY",
                      "DE",
                      "Utc",
                      {},
                      "Invalid BCP 47 locale 'xx-YY'."},
        NormalizeCase{"CultureThePlatformLacksWithoutCultureData",
                      false,
                      "Europe/Berlin",
                      "xx-YY",
                      "DE",
                      "Utc",
                      {"Europe/Berlin", "xx-YY", "DE", "Utc"},
                      kOk},
        NormalizeCase{"AbsentLocale",
                      true,
                      "Europe/Berlin",
                      std::nullopt,
                      "DE",
                      "Utc",
                      {},
                      "Invalid BCP 47 locale ''."},
        NormalizeCase{
            "ThreeLetterCountry", true, "Europe/Berlin", "de-DE", "USA", "Utc", {}, kCountryError},
        NormalizeCase{"CountryWithoutCulture",
                      true,
                      "Europe/Berlin",
                      "de-DE",
                      "ZZ",
                      "Utc",
                      {},
                      kCountryError},
        NormalizeCase{
            "EmptyCountry", false, "Europe/Berlin", "de-DE", "", "Utc", {}, kCountryError},
        NormalizeCase{
            "OtherTemporalWord", true, "Europe/Berlin", "de-DE", "DE", "Local", {}, kTemporalError},
        NormalizeCase{"AbsentTemporal",
                      true,
                      "Europe/Berlin",
                      "de-DE",
                      "DE",
                      std::nullopt,
                      {},
                      kTemporalError}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return info.param.name; });

TEST_F(RegionalTest, OverlongValuesAreRefusedWithoutHarm) {
  std::string long_locale = "en";
  // Adds 20000 parts of six characters to "en", giving 120002 characters. Each part has the form
  // of a variant and is already in lower case, so normalising must leave the text unchanged.
  for (int i = 0; i < 20000; ++i) long_locale += "-abcde";
  const std::string long_zone = "Europe/" + std::string(100000, 'A');
  const auto normalized =
      RegionalInstallDefaults::TryNormalizeCore(true, long_zone, "en-US", "US", "Utc");
  // Ends the test if the zone was accepted, because the refusal read on the next line exists only
  // after a failure.
  ASSERT_FALSE(normalized);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. The rest of the message is not compared, as the zone alone has 100007 characters.
  EXPECT_EQ(normalized.Refusal().rfind("Invalid IANA timezone '", 0), 0u);
  // Without culture data a well-formed locale of any length is accepted as it stands.
  std::string normalized_locale;
  EXPECT_TRUE(RegionalInstallDefaults::TryNormalizeLocale(false, long_locale, normalized_locale));
  EXPECT_EQ(normalized_locale, long_locale);
  // The same text is refused once culture data is in use, because being well formed is then not
  // enough: the platform must have the culture.
  EXPECT_FALSE(RegionalInstallDefaults::TryNormalizeLocale(true, long_locale, normalized_locale));
}

TEST_F(RegionalTest, ZoneNamesWithAnEmbeddedNulAreUnknown) {
  using namespace std::string_literals;
  // The s suffix keeps the whole 15 characters, the NUL and the x included. As a plain C string
  // the name would end after "Europe/Berlin", which is a known zone, and the check would wrongly
  // succeed.
  EXPECT_FALSE(RegionalInstallDefaults::IsKnownTimeZone(true, "Europe/Berlin\0x"s));
  EXPECT_TRUE(RegionalInstallDefaults::IsKnownTimeZone(true, "Europe/Berlin"));
}

TEST_F(RegionalTest, CultureDataFollowsTheInvariantSwitch) {
  // Relies on the switch being off when the test starts. The later steps turn it on and off again,
  // showing that the mode follows the switch each time and is not fixed by the first query.
  EXPECT_TRUE(RegionalInstallDefaults::HasCultureData());
  RegionalInstallDefaults::SetInvariantGlobalization(true);
  EXPECT_FALSE(RegionalInstallDefaults::HasCultureData());
  RegionalInstallDefaults::SetInvariantGlobalization(false);
  EXPECT_TRUE(RegionalInstallDefaults::HasCultureData());
}

// Unlike DetectCountryCode, this has no fallback to the locale's pattern: "xx-YY" gives no value
// here, while detection takes YY from it. A neutral culture such as "en" gives none because it
// names no region.
TEST_F(RegionalTest, TryCountryNeedsASpecificCultureOfThePlatform) {
  EXPECT_EQ(RegionalInstallDefaults::TryCountry("de-DE"), "DE");
  EXPECT_EQ(RegionalInstallDefaults::TryCountry("zh-Hant-TW"), "TW");
  EXPECT_EQ(RegionalInstallDefaults::TryCountry("en"), std::nullopt);
  EXPECT_EQ(RegionalInstallDefaults::TryCountry("xx-YY"), std::nullopt);
  EXPECT_EQ(RegionalInstallDefaults::TryCountry("not a culture"), std::nullopt);
}

TEST_F(RegionalTest, KnownCountriesAreTheRegionsOfTheSpecificCultures) {
  for (const char* code : {"DE", "US", "JP", "BR"}) {
    EXPECT_TRUE(RegionalInstallDefaults::IsKnownCountry(true, code)) << code;
  }
  EXPECT_FALSE(RegionalInstallDefaults::IsKnownCountry(true, "ZZ"));
  // ZZ has the right form but is no culture's region, so the first argument alone decides: refused
  // with culture data, accepted without it.
  EXPECT_TRUE(RegionalInstallDefaults::IsKnownCountry(false, "ZZ"));
  // The caller upper-cases; the check itself takes only capitals.
  EXPECT_FALSE(RegionalInstallDefaults::IsKnownCountry(false, "de"));
}

}  // namespace
}  // namespace morvantel::core::orchestration
