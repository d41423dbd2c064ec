#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"

namespace morvantel::core::store {

// Siblings of a version folder: one attempt's staging folder, the previous content kept
// after a promotion, and a folder set aside after a failure; each name ends in 32
// hexadecimal digits of a new GUID.
inline constexpr std::string_view kStagingInfix = ".installing.";
inline constexpr std::string_view kRollbackInfix = ".rollback.";
inline constexpr std::string_view kFailedInfix = ".failed.";

// "<folder><infix><32 lower-case hexadecimal digits of a new GUID>": the staging,
// rollback and set-aside folders beside an application version, each name new.
std::filesystem::path VersionFolderSibling(const std::filesystem::path& folder,
                                           std::string_view infix,
                                           common::random::RandomSource& random);

// Whether a folder name is one of those siblings: a name, then the staging, rollback or
// set-aside infix, then 32 hexadecimal digits. Such a folder holds an attempt or an old
// copy, never an application version of its own.
bool IsVersionFolderSibling(std::string_view folder_name);
// Whether it is an attempt's staging folder: a name, the staging infix, 32 hexadecimal
// digits.
bool IsVersionStagingFolderName(std::string_view folder_name);

// The staging folders of attempts that a run left when it was killed, in the instance's
// folder: "<instance>/Applications/<application>/<version>.installing.<32 hex digits>",
// each a real folder in a real application folder (a link leads into another tree, and
// is not looked into). An attempt that ends in any other way takes its staging folder
// with it, so one the instance's run lock keeps from others is a killed run's.
std::vector<std::filesystem::path> KilledAttemptStagingFolders(
    const std::filesystem::path& instance_root);

}  // namespace morvantel::core::store
