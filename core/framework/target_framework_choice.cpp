/*
 * Picks one folder name from a list by turning each name into a rank and keeping the highest. A
 * name equal to the ceiling wins at once; otherwise each name is parsed into a family, a version
 * and a platform suffix flag, and compared with the best so far. Names that cannot be parsed count
 * only when no name can be, and then plain text order decides. The result is one of the given
 * names, in its own spelling.
 */
#include "core/framework/target_framework_choice.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

using logging::ReportTo;
using text::CompareIgnoreCase;
using text::EqualsIgnoreCase;
using text::Split;
using text::StartsWithIgnoreCase;

// The newest target framework this build knows; names above it rank below every known
// modern name, since their libraries may need a runtime the server does not have.
constexpr std::string_view kCeilingName = "net10.0";
// These two numbers must change together with kCeilingName: the name decides the exact match, the
// numbers decide which versions lie above it.
constexpr std::int32_t kCeilingMajor = 10;
constexpr std::int32_t kCeilingMinor = 0;

// Reads one to three dot-separated numbers and leaves absent ones zero, so "8" gives 8, 0, 0. An
// empty part, as in "8.", or a fourth part is refused. After a refusal the array may be partly
// filled, so callers use it only on true.
bool ParseDottedVersion(std::string_view text, std::int32_t (&numbers)[3]) {
  numbers[0] = numbers[1] = numbers[2] = 0;
  const auto parts = Split(text, '.');
  if (parts.size() > 3) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return false;
    std::int64_t value = 0;
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      // Checked after each digit, so the 64-bit value cannot overflow however long the part is.
      if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    numbers[i] = static_cast<std::int32_t>(value);
  }
  return true;
}

// The rank of one "lib/" folder name.
struct TargetFrameworkRank {
  std::string Folder;
  // Compared before the version, so the gaps and order of these numbers decide across families; 0
  // marks a name that was not recognised.
  std::int32_t Family = 0;  // 40 modern, 30 netcoreapp, 20 netstandard, 15 above ceiling, 10 net4x
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  std::int32_t Patch = 0;
  bool HasNoPlatformSuffix = true;
  bool AboveCeiling = false;
  bool IsRecognised() const { return Family != 0; }

  static TargetFrameworkRank Parse(const std::string& folder) {
    TargetFrameworkRank rank;
    rank.Folder = folder;
    std::string_view name = text::TrimWhiteSpace(folder);
    // Everything from the first dash is cut off before parsing: "net8.0-windows" ranks as version
    // 8.0 with a suffix.
    if (const std::size_t dash = name.find('-'); dash != std::string_view::npos) {
      name = name.substr(0, dash);
      rank.HasNoPlatformSuffix = false;
    }
    std::int32_t numbers[3];
    auto take = [&](std::int32_t family) {
      rank.Family = family;
      rank.Major = numbers[0];
      rank.Minor = numbers[1];
      rank.Patch = numbers[2];
    };
    // The longer prefixes are tested before "net", which they also start with.
    if (StartsWithIgnoreCase(name, "netstandard")) {
      if (ParseDottedVersion(name.substr(11), numbers)) take(20);
      return rank;
    }
    if (StartsWithIgnoreCase(name, "netcoreapp")) {
      if (ParseDottedVersion(name.substr(10), numbers)) take(30);
      return rank;
    }
    if (!StartsWithIgnoreCase(name, "net")) return rank;
    const std::string_view rest = name.substr(3);
    const bool all_digits = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    // Two to four bare digits are read by position: "net48" is 4.8 and "net472" is 4.7.2. A single
    // digit, as in "net8", goes on to the dotted form.
    if (all_digits && rest.size() >= 2 && rest.size() <= 4) {
      rank.Family = 10;
      rank.Major = rest[0] - '0';
      rank.Minor = rest[1] - '0';
      if (rest.size() == 3) rank.Patch = rest[2] - '0';
      if (rest.size() == 4) rank.Patch = (rest[2] - '0') * 10 + (rest[3] - '0');
      return rank;
    }
    if (!ParseDottedVersion(rest, numbers)) return rank;
    // The patch number is not looked at: "net10.0.1" is within the ceiling, "net10.1" is above it.
    const bool above =
        numbers[0] > kCeilingMajor || (numbers[0] == kCeilingMajor && numbers[1] > kCeilingMinor);
    take(above ? 15 : 40);
    rank.AboveCeiling = above;
    return rank;
  }

  // >0 when this rank beats the other.
  int CompareTo(const TargetFrameworkRank& other) const {
    // The family outweighs any version: "netstandard2.0" beats "net11.0", which beats "net48".
    if (Family != other.Family) return Family > other.Family ? 1 : -1;
    const int version = Major != other.Major   ? (Major > other.Major ? 1 : -1)
                        : Minor != other.Minor ? (Minor > other.Minor ? 1 : -1)
                        : Patch != other.Patch ? (Patch > other.Patch ? 1 : -1)
                                               : 0;
    // Above the ceiling the nearest version is the safest bet.
    if (version != 0) return AboveCeiling && other.AboveCeiling ? -version : version;
    // At equal versions "net8.0" beats "net8.0-windows"; after that the folder text decides.
    if (HasNoPlatformSuffix != other.HasNoPlatformSuffix) return HasNoPlatformSuffix ? 1 : -1;
    return CompareIgnoreCase(Folder, other.Folder);
  }
};

}  // namespace

std::optional<std::string> ChooseTargetFramework(const std::vector<std::string>& names,
                                                 logging::ProgressSink* log) {
  if (names.empty()) return std::nullopt;
  // This needs its own pass, since "net10.0.1" would outrank "net10.0" by its patch number.
  for (const auto& name : names) {
    if (EqualsIgnoreCase(name, kCeilingName)) return name;
  }
  std::optional<TargetFrameworkRank> best;
  std::vector<std::string> unrecognised;
  for (const auto& name : names) {
    const TargetFrameworkRank rank = TargetFrameworkRank::Parse(name);
    if (!rank.IsRecognised()) {
      unrecognised.push_back(name);
      continue;
    }
    // Only a strictly higher rank replaces the best, so of equal names the first given stays.
    if (!best || rank.CompareTo(*best) > 0) best = rank;
  }
  if (best) {
    if (!unrecognised.empty()) {
      ReportTo(log, "Ignored unrecognised target framework folder(s) [" +
                        text::Join(unrecognised, ", ") + "] in favour of 'lib/" + best->Folder +
                        "'.");
    }
    return best->Folder;
  }
  // A copy is sorted, so the message below still lists the names in their given order.
  std::vector<std::string> sorted = names;
  // Descending order puts the last name in text order at the front; names differing only in case
  // keep their given order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return CompareIgnoreCase(a, b) > 0;
  });
  ReportTo(log, "No recognised target framework among [" + text::Join(names, ", ") +
                    "]; fell back to ordinal ordering and took 'lib/" + sorted.front() + "'.");
  return sorted.front();
}

}  // namespace morvantel::core::framework
