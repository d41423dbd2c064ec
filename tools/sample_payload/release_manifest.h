#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sample_payload/release_tree.h"

namespace morvantel::tools::sample_payload {

// The "manifest.json" of one category: the release's version, the declared packages with
// their digests, a payload layout routing the recipe packages into the binaries root, and
// the per-file digests of every file of the category folder (binaries and packages). A damaged
// release (SamplePayloadOptions::bad_package_digest) declares a wrong digest for
// "Morvantel.Core".
std::string ReleaseManifestJson(const SamplePayloadOptions& options, std::string_view category,
                                const std::vector<ReleasePackage>& declared,
                                const std::vector<ReleasePackage>& routed,
                                const std::filesystem::path& category_dir);

}  // namespace morvantel::tools::sample_payload
