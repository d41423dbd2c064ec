#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// The version record "instance.json" in the instance's "Version" folder and its folder
// layout. Member names, their order and the misspelt "PreviosVersion" are those that
// stored files and the instance's hosts rely on.
namespace instance_version_layout {
inline constexpr std::string_view kFileName =
    common::instance_layout::layout_names::kInstanceRecordFileName;
inline constexpr std::string_view kUnreadableSuffix = ".unreadable-";
inline constexpr int kReadAttempts = 3;
// The pause after a failed attempt n (1 or 2) is n times this.
inline constexpr std::chrono::milliseconds kRetryPause{150};
inline constexpr std::string_view kPortalVersion = "v1";
}  // namespace instance_version_layout

// Creates "Version" and "Version/Current" of the instance (InstallDir/Apps/Instance/
// InstanceName) when missing, and "instance.json" when it is missing: the skeleton, the
// regional settings of the options, a portal entry and, for a framework version, the
// framework entry. An existing file keeps its members and their places; a missing or blank
// portal version is replaced, a different framework version replaces the framework entry
// and records the old one in "PreviosVersion". The file is written only when something
// changed, whole through a temporary file and a rename, so an interrupted write never
// costs the instance its "Solutions".
//
// A file that cannot be read or parsed in three attempts (with pauses of 150 and 300 ms)
// is kept as "instance.json.unreadable-<UTC yyyyMMddHHmmss>" and rebuilt without its old
// members, with a warning. A framework pool without assemblies only warns. Throws for a
// document that is not a JSON object, a "Version" member that is not a string, and
// folders or the file that cannot be written.
void EnsureInstanceVersionLayout(const InstallationOptions& options,
                                 std::optional<std::string_view> framework_version,
                                 logging::ProgressSink* progress, common::time::Clock& clock);

}  // namespace morvantel::core::orchestration
