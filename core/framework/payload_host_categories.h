#pragma once

#include <filesystem>
#include <map>

#include "core/framework/framework_category_kind.h"

namespace morvantel::core::framework {

// The offline payload's host categories (Application Service, Workflow Service, Web) as the
// offline install hands them to their host directories' swaps, unpacked below a folder of
// the caller's: each category's entries only (the Framework's packages, the bulk of a
// payload, stay packed), with a recipe's packages materialized into the category's
// "Binaries" as the install does before it deploys the category. Returns, by category, the
// folder each swap would take its payload from (InstancePoolRouter::ResolveBinariesDir); a
// category the payload lacks is missing. Nothing is verified here: the install proves the
// files before it places them. Refusals of the archive, of an entry name or of a recipe
// propagate; what was unpacked stays for the caller to remove with its folder.
std::map<FrameworkCategoryKind, std::filesystem::path> UnpackPayloadHostCategories(
    const std::filesystem::path& payload, const std::filesystem::path& folder);

}  // namespace morvantel::core::framework
