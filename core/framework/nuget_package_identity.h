#pragma once

#include <string>

#include "common/archive/zip_archive.h"
#include "core/framework/nuget_payload_layout.h"

namespace morvantel::core::framework {

// The identity the package's root ".nuspec" declares (its "metadata" "id" and "version"),
// each a plain folder name that Windows reads as written. Throws NuGetPayloadException for a
// package without a root ".nuspec", with an incomplete identity or one that cannot name a
// folder inside the pool, and std::runtime_error for a ".nuspec" that is no readable XML;
// path names the package in those messages.
NuGetPayloadLayout::Identity ReadNuGetIdentity(const common::archive::ZipArchive& archive,
                                               const std::string& path);

}  // namespace morvantel::core::framework
