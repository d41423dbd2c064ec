#pragma once

#include <filesystem>
#include <string_view>

#include "common/random/random_source.h"

namespace morvantel::core::store {

// "<folder><infix><32 lower-case hexadecimal digits of a new GUID>": the staging,
// rollback and set-aside folders beside an application version, each name new.
std::filesystem::path VersionFolderSibling(const std::filesystem::path& folder,
                                           std::string_view infix,
                                           common::random::RandomSource& random);

}  // namespace morvantel::core::store
