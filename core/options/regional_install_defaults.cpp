/*
 * Finds the machine's time zone, locale and country, and checks and normalises the values an
 * operator gives. Detection pulls raw text through the readers of a RegionalEnvironment and falls
 * back to fixed values; validation runs time zone, locale, country and temporal storage in turn
 * and stops at the first bad one. Three regular expressions settle the shape of a value, and
 * catalogues built from ICU's data settle whether it exists. The patterns and catalogues are
 * function-local statics, built at first use and read-only afterwards. ICU failures surface as an
 * empty string or no value, which the callers take as "not known".
 */
#include "core/options/regional_install_defaults.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::options {
namespace {

// ---- ICU strings ---------------------------------------------------------------------

icu::UnicodeString ToIcu(std::string_view text) {
  // The length is passed along because a string_view need not end in a NUL.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string FromIcu(const icu::UnicodeString& text) {
  // toUTF8String appends to its target, so the string has to start out empty.
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ---- The three patterns ---------------------------------------------------------------

// ICU's matcher keeps its backtracking on the heap, so an overlong operator value cannot
// exhaust the stack, and it reads the named groups as written.
class Pattern {
 public:
  explicit Pattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    pattern_.reset(icu::RegexPattern::compile(ToIcu(source), 0, parse_error, status));
    // A source that does not compile leaves no pattern, and Match then finds nothing for whatever
    // text it is given.
    if (U_FAILURE(status)) pattern_.reset();
  }

  // The groups of a whole-text match (group 0 is the text), or nothing.
  std::optional<std::vector<std::string>> Match(std::string_view text) const {
    if (!pattern_) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it needs a name and must live as
    // long as the matcher; a temporary in the call would dangle.
    const icu::UnicodeString input = ToIcu(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    std::vector<std::string> groups;
    // groupCount leaves out group 0, hence "<=". A group that took no part in the match comes back
    // as an empty string, so indexes stay aligned with the group numbers.
    for (std::int32_t g = 0; g <= matcher->groupCount(); ++g) {
      groups.push_back(FromIcu(matcher->group(g, status)));
    }
    if (U_FAILURE(status)) return std::nullopt;
    return groups;
  }

  // The index of a named group in the vector that Match returns. An unknown name gives 0, the
  // whole match. Call it after a successful Match: pattern_ is dereferenced here without a check.
  std::size_t Group(const char* name) const {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t number = pattern_->groupNumberFromName(name, -1, status);
    return U_FAILURE(status) ? 0 : static_cast<std::size_t>(number);
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

// Length tells the subtags apart: four letters are a script, two letters or three digits a region,
// and five to eight characters, or a digit and three more, a variant. "de-DE-1996" gives lang
// "de", script "", region "DE" and variants "-1996". Single-letter extensions such as "-u-" do not
// match.
const Pattern& LocalePattern() {
  static const Pattern pattern(
      "^(?<lang>[A-Za-z]{2,3})(?:-(?<script>[A-Za-z]{4}))?(?:-(?<region>[A-Za-z]{2}|[0-9]{3}))?"
      "(?<variants>(?:-(?:[A-Za-z0-9]{5,8}|[0-9][A-Za-z0-9]{3}))*)$");
  return pattern;
}

// Takes capitals only, so callers bring the code to upper case before they ask.
const Pattern& CountryPattern() {
  static const Pattern pattern("^[A-Z]{2}$");
  return pattern;
}

// Checks the shape alone: "Europe/Berlin" and "Etc/GMT+5" match, but so does an invented
// "Mars/Base".
const Pattern& TimeZonePattern() {
  static const Pattern pattern(
      "^(?:UTC|Etc/[A-Za-z0-9+\\-]+|[A-Z][A-Za-z_]+(?:/[A-Za-z0-9_+\\-]+)+)$");
  return pattern;
}

// The subtags in the letter case they were given; an absent one is empty. The variants stay one
// text that keeps its leading hyphens.
struct LocaleParts {
  std::string lang;
  std::string script;
  std::string region;
  std::string variants;
};

// Splits a tag without changing its letter case or asking whether the culture exists;
// NormalizeFromParts and FindCulture do those two steps.
std::optional<LocaleParts> MatchLocale(std::string_view text) {
  const Pattern& pattern = LocalePattern();
  const auto groups = pattern.Match(text);
  if (!groups) return std::nullopt;
  const auto at = [&](const char* name) { return (*groups)[pattern.Group(name)]; };
  return LocaleParts{at("lang"), at("script"), at("region"), at("variants")};
}

// The form a culture name takes without culture data: "en-Latn-US", "es-419".
std::string NormalizeFromParts(const LocaleParts& parts) {
  std::string out = common::text::ToLowerAscii(parts.lang);
  if (!parts.script.empty()) {
    out += '-';
    out += common::text::ToUpperAscii(parts.script.substr(0, 1));
    out += common::text::ToLowerAscii(parts.script.substr(1));
  }
  if (!parts.region.empty()) {
    out += '-';
    out += common::text::ToUpperAscii(parts.region);
  }
  // The variants bring their own hyphens, so none is added: "de", "-DE" and "-1996" make
  // "de-DE-1996".
  out += common::text::ToLowerAscii(parts.variants);
  return out;
}

// ---- The platform's culture catalogue -------------------------------------------------

// Language, script and region of a locale once its likely subtags are filled in, so that
// "en-Latn-US" and "en-US" name the same culture.
std::string CultureKey(const icu::Locale& locale) {
  // Rebuilding the name from three subtags drops variants and keywords, so "ca-ES-valencia" gets
  // the same key as "ca-ES". Filling in the likely subtags then turns both "de" and "de-DE" into
  // "de_Latn_DE".
  std::string name = locale.getLanguage();
  if (*locale.getScript() != '\0') name += std::string("_") + locale.getScript();
  if (*locale.getCountry() != '\0') name += std::string("_") + locale.getCountry();
  icu::Locale maximized = icu::Locale::createFromName(name.c_str());
  UErrorCode status = U_ZERO_ERROR;
  maximized.addLikelySubtags(status);
  // An empty key stands for failure; the catalogue leaves it out and FindCulture refuses it.
  if (U_FAILURE(status) || maximized.isBogus()) return {};
  return std::string(maximized.getLanguage()) + "_" + maximized.getScript() + "_" +
         maximized.getCountry();
}

struct CultureCatalogue {
  std::set<std::string> culture_keys;  // every culture, neutral and specific
  std::set<std::string> regions;       // the regions of the specific cultures, upper case
};

// Walks ICU's locale list once, on the first call. The keys must come from CultureKey, since
// FindCulture looks up with the same function.
const CultureCatalogue& Catalogue() {
  static const CultureCatalogue catalogue = [] {
    CultureCatalogue built;
    std::int32_t count = 0;
    const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
    for (std::int32_t i = 0; i < count; ++i) {
      const icu::Locale& locale = locales[i];
      if (*locale.getLanguage() == '\0') continue;
      const std::string key = CultureKey(locale);
      if (!key.empty()) built.culture_keys.insert(key);
      // A neutral locale such as "de" adds its key but no region; "de_DE" adds "DE" as well.
      if (*locale.getCountry() != '\0') {
        built.regions.insert(common::text::ToUpperAscii(locale.getCountry()));
      }
    }
    return built;
  }();
  return catalogue;
}

// The platform's culture of that BCP 47 name, when it has one.
std::optional<icu::Locale> FindCulture(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale = icu::Locale::forLanguageTag(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())), status);
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return std::nullopt;
  // The key decides membership, but the locale returned is the one parsed from the name, so its
  // variants are still there for toLanguageTag.
  const std::string key = CultureKey(locale);
  if (key.empty() || Catalogue().culture_keys.count(key) == 0) return std::nullopt;
  return locale;
}

// ---- The platform's time-zone catalogue -----------------------------------------------

std::string IanaIdForWindowsId(std::string_view windows_id) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString iana;
  // The null region asks for the default territory's zone: "W. Europe Standard Time" gives
  // "Europe/Berlin". An identifier without a mapping gives "".
  icu::TimeZone::getIDForWindowsID(ToIcu(windows_id), nullptr, iana, status);
  return U_FAILURE(status) ? std::string() : FromIcu(iana);
}

// The opposite direction, where several IANA names share one Windows zone, so converting there and
// back need not return the name it started from.
std::string WindowsIdForIanaId(std::string_view iana_id) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString windows;
  icu::TimeZone::getWindowsID(ToIcu(iana_id), windows, status);
  return U_FAILURE(status) ? std::string() : FromIcu(windows);
}

// Windows looks its zones up by registry key, where letter case does not count.
const std::set<std::string>& WindowsZoneIdsUpper() {
  static const std::set<std::string> ids = [] {
    std::set<std::string> built;
    std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createEnumeration());
    UErrorCode status = U_ZERO_ERROR;
    // The set is kept for the life of the process, so if ICU cannot list its zones it stays empty
    // and the lookup that ignores letter case finds nothing.
    if (!zones) return built;
    // The enumeration owns the string it hands out and may reuse it on the next call, so it is
    // converted to a copy at once.
    while (const icu::UnicodeString* zone = zones->snext(status)) {
      if (U_FAILURE(status)) break;
      const std::string windows = WindowsIdForIanaId(FromIcu(*zone));
      if (!windows.empty()) built.insert(common::text::ToUpperInvariant(windows));
    }
    return built;
  }();
  return ids;
}

// The zone catalogue of the Windows build: its own zones by Windows identifier, and IANA
// names that convert to one of them.
// Like the registry, the catalogue takes no empty name, none longer than a registry key
// name (255) and none with an embedded NUL (ICU would read such a name only up to the NUL).
bool ZoneIsInCatalogue(std::string_view id) {
  constexpr std::size_t kMaxKeyLength = 255;
  if (id.empty() || id.size() > kMaxKeyLength || id.find('\0') != std::string_view::npos) {
    return false;
  }
  // Three lookups, any of which is enough: the Windows identifier as spelled, the same ignoring
  // letter case ("w. europe standard time"), and last an IANA name with a Windows counterpart.
  if (!IanaIdForWindowsId(id).empty()) return true;
  if (WindowsZoneIdsUpper().count(common::text::ToUpperInvariant(id)) != 0) return true;
  return !WindowsIdForIanaId(id).empty();
}

// ---- Process-wide switches -------------------------------------------------------------

std::atomic<bool> g_invariant_globalization{false};

// Calling an empty std::function throws, so a missing reader is answered with "" here.
std::string Read(const std::function<std::string()>& reader) {
  return reader ? reader() : std::string();
}

}  // namespace

// ---- Environment -----------------------------------------------------------------------

RegionalEnvironment RegionalEnvironmentOf(EnvironmentLookup lookup) {
  // Each reader holds its own copy of the lookup and may outlive this call. The environment is
  // read when a reader runs, not now.
  return {.local_time_zone_id = [lookup] { return LocalTimeZoneIdFromEnvironment(lookup); },
          .current_culture_name = [lookup] { return CurrentCultureNameFromEnvironment(lookup); }};
}

std::string LocalTimeZoneIdFromEnvironment(const EnvironmentLookup& lookup) {
  const std::optional<std::string> tz = lookup ? lookup("TZ") : std::nullopt;
  if (tz) {
    std::string_view value = *tz;
    // The colon goes first, then everything through the last "zoneinfo/":
    // ":/usr/share/zoneinfo/Europe/Berlin" becomes "Europe/Berlin".
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    constexpr std::string_view kZoneInfo = "zoneinfo/";
    if (const std::size_t at = value.rfind(kZoneInfo); at != std::string_view::npos) {
      value.remove_prefix(at + kZoneInfo.size());
    }
    // An empty TZ is UTC to the C library as well.
    return value.empty() ? std::string("UTC") : std::string(value);
  }
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (!zone) return {};
  icu::UnicodeString id;
  zone->getID(id);
  // ICU names an undetected zone "Etc/Unknown". It has a "/" and DetectIanaTimeZoneId would return
  // it as a real IANA name, so it is turned into "" first.
  if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID, -1, US_INV)) return {};
  return FromIcu(id);
}

std::string CultureNameFromPosixLocale(std::string_view posix_locale) {
  // For "de_DE.UTF-8" the cut falls at index 5 and leaves "de_DE"; with neither mark present the
  // whole text stays.
  std::string_view name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string dashed(name);
  for (char& c : dashed) {
    if (c == '_') c = '-';
  }
  const std::optional<LocaleParts> parts = MatchLocale(dashed);
  if (!parts) return {};
  return NormalizeFromParts(*parts);
}

std::string CurrentCultureNameFromEnvironment(const EnvironmentLookup& lookup) {
  if (RegionalInstallDefaults::InvariantGlobalization() || !lookup) return {};
  // The first non-empty variable decides, even when it yields no culture: LC_ALL "C" gives ""
  // although LANG says "de_DE.UTF-8".
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = lookup(variable);
    if (value && !value->empty()) return CultureNameFromPosixLocale(*value);
  }
  return {};
}

// ---- Detection ---------------------------------------------------------------------------

std::string RegionalInstallDefaults::DetectIanaTimeZoneId(const RegionalEnvironment& machine) {
  const std::string local = Read(machine.local_time_zone_id);
  if (local.find('/') != std::string::npos) return local;
  if (!local.empty()) {
    std::string iana = IanaIdForWindowsId(local);
    if (!iana.empty()) return iana;
  }
  return "UTC";
}

std::string RegionalInstallDefaults::DetectLocale(const RegionalEnvironment& machine) {
  std::string name = Read(machine.current_culture_name);
  if (common::text::IsBlank(name)) return "en-US";
  return name;
}

std::string RegionalInstallDefaults::DetectCountryCode(const RegionalEnvironment& machine) {
  // DetectLocale answers "en-US" when the machine names no culture, so the country is then "US"
  // and not empty.
  const std::string locale = DetectLocale(machine);
  if (HasCultureData()) {
    if (std::optional<std::string> region = TryCountry(locale)) return *region;
  }
  // Also reached with culture data when the culture is unknown or has no region. For "de" the
  // region is empty, fails the country pattern and gives "".
  const std::optional<LocaleParts> parts = MatchLocale(locale);
  if (!parts) return {};
  std::string region = common::text::ToUpperInvariant(parts->region);
  return CountryPattern().Match(region) ? region : std::string();
}

bool RegionalInstallDefaults::HasCultureData() {
  // The switch is tested first, so invariant mode does not build the catalogue here.
  return !InvariantGlobalization() && !Catalogue().regions.empty();
}

// ---- Validation --------------------------------------------------------------------------

common::errors::Parsed<RegionalSettings, std::string> RegionalInstallDefaults::TryNormalizeCore(
    bool has_culture_data, std::optional<std::string_view> time_zone,
    std::optional<std::string_view> locale, std::optional<std::string_view> country,
    std::optional<std::string_view> temporal_storage) {
  RegionalSettings normalized;
  // An absent value becomes empty text, and each of the four checks refuses empty text, so a
  // caller has to supply all four.
  normalized.TimeZoneId = std::string(common::text::TrimWhiteSpace(time_zone.value_or("")));
  normalized.Locale = std::string(common::text::TrimWhiteSpace(locale.value_or("")));
  normalized.CountryCode =
      common::text::ToUpperInvariant(common::text::TrimWhiteSpace(country.value_or("")));
  normalized.TemporalStorage =
      std::string(common::text::TrimWhiteSpace(temporal_storage.value_or("")));

  if (!IsKnownTimeZone(has_culture_data, normalized.TimeZoneId)) {
    return "Invalid IANA timezone '" +
           common::text::EscapeControlCharacters(normalized.TimeZoneId) + "'.";
  }
  // A separate string is needed: TryNormalizeLocale clears its output before it reads the locale,
  // which is a view of normalized.Locale here. The message for a bad locale also needs the text as
  // given.
  std::string normalized_locale;
  if (!TryNormalizeLocale(has_culture_data, normalized.Locale, normalized_locale)) {
    return "Invalid BCP 47 locale '" + common::text::EscapeControlCharacters(normalized.Locale) +
           "'.";
  }
  normalized.Locale = normalized_locale;
  if (!IsKnownCountry(has_culture_data, normalized.CountryCode)) {
    return std::string("Country must be an ISO 3166-1 alpha-2 code.");
  }
  // Letter case is ignored on input, but the fixed spelling is stored: "serverlocal" becomes
  // "ServerLocal".
  if (common::text::EqualsIgnoreCaseInvariant(normalized.TemporalStorage, "Utc")) {
    normalized.TemporalStorage = "Utc";
  } else if (common::text::EqualsIgnoreCaseInvariant(normalized.TemporalStorage, "ServerLocal")) {
    normalized.TemporalStorage = "ServerLocal";
  } else {
    return std::string("Temporal storage must be Utc or ServerLocal.");
  }
  return normalized;
}

bool RegionalInstallDefaults::TryNormalizeLocale(bool has_culture_data, std::string_view locale,
                                                 std::string& normalized) {
  normalized.clear();
  const std::optional<LocaleParts> parts = MatchLocale(locale);
  if (!parts) return false;
  // Without culture data the shape is enough, so an invented "XX-yy" is accepted as "xx-YY".
  if (!has_culture_data) {
    normalized = NormalizeFromParts(*parts);
    return true;
  }
  const std::optional<icu::Locale> culture = FindCulture(NormalizeFromParts(*parts));
  if (!culture) return false;
  UErrorCode status = U_ZERO_ERROR;
  // With culture data, ICU's own tag for the culture replaces the one put together from the parts.
  std::string canonical = culture->toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || canonical.empty()) return false;
  normalized = std::move(canonical);
  return true;
}

bool RegionalInstallDefaults::IsKnownTimeZone(bool has_culture_data,
                                              std::string_view time_zone_id) {
  if (ZoneIsInCatalogue(time_zone_id)) return true;
  // Not found. This build is the Windows one, where without culture data IANA names cannot
  // be converted, so a name of the right shape is taken on trust.
  constexpr bool kIsWindows = true;
  // With culture data a miss in the catalogue is final. Without it "Mars/Base" passes on its
  // shape, while a single word such as "Nowhere" is still refused.
  return !has_culture_data && kIsWindows && TimeZonePattern().Match(time_zone_id).has_value();
}

bool RegionalInstallDefaults::IsKnownCountry(bool has_culture_data, std::string_view country_code) {
  // The shape is checked in both modes, so "de" in lower case is refused; without culture data two
  // capitals suffice.
  if (!CountryPattern().Match(country_code)) return false;
  if (!has_culture_data) return true;
  return Catalogue().regions.count(common::text::ToUpperInvariant(country_code)) != 0;
}

std::optional<std::string> RegionalInstallDefaults::TryCountry(std::string_view culture_name) {
  const std::optional<icu::Locale> culture = FindCulture(culture_name);
  // A neutral culture has no region of its own: "de" gives nothing, although its catalogue key
  // names "DE" as the likely one.
  if (!culture || *culture->getCountry() == '\0') return std::nullopt;
  return common::text::ToUpperAscii(culture->getCountry());
}

// ---- Switches ----------------------------------------------------------------------------

void RegionalInstallDefaults::SetInvariantGlobalization(bool enabled) {
  // Reaches HasCultureData and CurrentCultureNameFromEnvironment at their next call. The
  // validating methods go by their has_culture_data argument instead, so the switch affects them
  // only through the value a caller passes.
  g_invariant_globalization.store(enabled);
}

bool RegionalInstallDefaults::InvariantGlobalization() {
  return g_invariant_globalization.load();
}

}  // namespace morvantel::core::options
