#include "frontend/process_time_zone.h"

#include <system_error>

#include "common/fs/path_text.h"
#include "core/options/regional_install_defaults.h"
#include "platform/machine/environment.h"

namespace morvantel::frontend {

namespace {

namespace fs = std::filesystem;

// Where the C library looks for zone files: TZDIR, else the system's folder.
constexpr const char* kSystemZoneFolder = "/usr/share/zoneinfo";

// A zone id as a zone folder's file name: relative, with no part that climbs out of it.
bool IsZoneFileName(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return false;
  for (const auto& part : name) {
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> TimeZoneToKeep(const platform::EnvironmentLookup& environment,
                                          const std::function<std::string()>& detect_zone_id,
                                          const fs::path& zone_folder) {
  if (environment && environment("TZ")) return std::nullopt;
  const std::string zone = detect_zone_id ? detect_zone_id() : std::string();
  if (zone.empty() || !IsZoneFileName(common::fs::PathFromUtf8(zone))) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(zone_folder / common::fs::PathFromUtf8(zone), error))
    return std::nullopt;
  return ":" + zone;
}

void KeepTheStartingTimeZone() {
  const platform::EnvironmentLookup environment = platform::ProcessEnvironmentLookup();
  const std::optional<std::string> tz = TimeZoneToKeep(
      environment, [&] { return core::options::LocalTimeZoneIdFromEnvironment(environment); },
      common::fs::PathFromUtf8(environment("TZDIR").value_or(kSystemZoneFolder)));
  if (tz) platform::SetProcessEnvironmentVariable("TZ", *tz, /*overwrite=*/false);
}

}  // namespace morvantel::frontend
