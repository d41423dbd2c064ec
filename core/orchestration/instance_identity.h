#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_fingerprint.h"
#include "common/instance_layout/instance_layout.h"
#include "common/random/random_source.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// The instance's stable identity on the machine: one GUID, the instance id, kept in two equal
// "instance.fingerprint" files, one in the install root's "Cache" folder and one in the
// instance's own. It is the store registration's instance id, the federation node
// fingerprint and the base-app install's instance id, so a reinstall registers the same
// instance again.
inline constexpr std::string_view kInstanceFingerprintFileName =
    common::instance_layout::layout_names::kFingerprintFileName;
inline constexpr std::string_view kCacheFolderName =
    common::instance_layout::layout_names::kCacheFolder;

// InstallDir / "Apps" / "Instance" / InstanceName.
std::optional<std::string> ResolveInstanceRootDir(const InstallationOptions& options);
std::optional<std::string> ResolveInstanceRootDir(
    std::string_view install_dir, const common::instance_layout::InstanceName& instance_name);

// "instance.fingerprint" in the folder's "Cache" folder.
std::string InstanceFingerprintPath(std::string_view folder);

// The instance id: the instance copy's when it reads, else the root copy's, else a new one
// drawn from the random source.
// Either copy that is missing or holds another id is then rewritten, so the instance copy
// wins over a different root copy. A blank instance directory means there is no instance
// copy. Throws common::errors::ArgumentError ("installDir must not be empty.") for a blank
// install directory.
//
// When a copy cannot be written the id chosen is still returned, and later calls of this
// process for the same folders return it again instead of minting another. The first
// failure of each file is reported to the log (when one is given) as a "[warn] " line.
std::string ResolveOrCreateInstanceId(std::string_view install_dir,
                                      std::optional<std::string_view> instance_dir,
                                      common::random::RandomSource& random,
                                      logging::ProgressSink* log = nullptr);

using common::instance_layout::TryReadInstanceFingerprint;

// The id as the whole file (UTF-8, no line break), its folder made when missing. Never
// throws; a failure is silent.
void WriteInstanceFingerprint(std::string_view path, std::string_view id);

// The first of the two that is not blank (absent, empty or white space only); nothing when
// neither is.
std::optional<std::string> FirstNonBlank(std::optional<std::string_view> a,
                                         std::optional<std::string_view> b);

}  // namespace morvantel::core::orchestration
