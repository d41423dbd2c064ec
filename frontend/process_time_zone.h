#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine/environment.h"

namespace morvantel::frontend {

// A Windows process reads the machine's time zone once, when it first needs it. The C library
// here reads it again at every conversion of a local time while TZ is unset (mktime looks at
// the system's zone file each time), and the archive library converts the DOS time of every
// entry of every archive it opens so: a payload of thousands of files costs thousands of
// looks at the zone. Naming the zone in TZ makes the library read it once.
//
// The TZ value that names the zone the process starts in, so that it is kept for the run:
// ":<zone id>" for the zone id the host's zone is detected as (the one an instance's regional
// defaults take when TZ is unset, so they stay as they were), when the zone folder holds a
// zone file of that name (the one the C library then reads). Nothing when TZ is set already,
// when no zone is detected, or when no zone file has its name: the process then goes on as it
// started.
std::optional<std::string> TimeZoneToKeep(const platform::EnvironmentLookup& environment,
                                          const std::function<std::string()>& detect_zone_id,
                                          const std::filesystem::path& zone_folder);

// TimeZoneToKeep for this process (the host's zone as the regional defaults detect it, the C
// library's zone folder), set as its TZ. For the entry point, before any thread starts: the
// programs the process starts inherit the same zone.
void KeepTheStartingTimeZone();

}  // namespace morvantel::frontend
