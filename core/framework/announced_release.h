#pragma once

// What makes a downloaded framework package the release the store announced, and what keeps
// an install, online or from an offline payload, from taking an instance back to an older
// release than it has. Both stand between the release offered and anything unpacked:
// whoever answers for the store, or replays an old package that the store once signed (or
// an old payload), could otherwise move an instance to any version ever released.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/framework/framework_version.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::framework {

// A store's version text as a message shows it: never acted on by a terminal, and cut
// after 64 characters when it is absurdly long.
std::string ShownReleaseVersion(std::string_view version);

// True when the two version texts name one release: equal ignoring letter case (ordinal),
// as the categories' manifests are compared with each other.
bool IsSameReleaseVersion(std::string_view first, std::string_view second);

// The version that the package's signed manifest declares must be the one the store
// announced for it (IsSameReleaseVersion); otherwise errors::InstallationAbortedException
// code 6 naming the category and both versions.
void RequireAnnouncedVersion(std::string_view category, std::string_view announced,
                             std::string_view declared);

// The release the instance has: the marker's version (`marker_version`, as
// VersionMarkers::ReadCurrentVersion read it from the version folder), else the first line
// of "active-framework.txt" in the folder; FrameworkVersionTag::Unknown() when neither names
// a version that parses.
FrameworkVersionTag InstalledReleaseTag(const std::filesystem::path& version_dir,
                                        const std::optional<std::string>& marker_version);

// True when the operator's request (the framework version asked for by name, blank for
// none) names the release: the same text ignoring case, or the same version numbers
// ("1.4.2" names v1.04.2).
bool NamesRelease(std::string_view requested, std::string_view release);

// Where the release an install is about to put in place comes from: the refusal says it.
enum class ReleaseOrigin {
  kStoreLatest,     // the release store's latest answer (the online road)
  kOfflinePayload,  // an offline payload's "payload.version"
};

// A release older than the installed one (both known tags) is refused with
// errors::InstallationAbortedException code 6 naming both, unless the operator asked for
// it by name; then the log says that it is installed over the newer one. A release of the
// installed version or a newer one, a release whose numbers cannot be read, or an instance
// without a known version, passes. Both roads judge by this one rule.
void RefuseOlderRelease(const FrameworkVersionTag& installed, std::string_view release,
                        std::string_view requested, logging::ProgressSink* log,
                        ReleaseOrigin origin = ReleaseOrigin::kStoreLatest);

}  // namespace morvantel::core::framework
