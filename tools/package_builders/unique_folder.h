#pragma once

#include <filesystem>
#include <string_view>

namespace morvantel::tools::package_builders {

// Makes a new folder "<prefix>-XXXXXX" (six random letters and digits) below the parent,
// open to its owner alone, and returns it. The folder is made in one step that fails when
// the name exists, so parallel processes never share one. Throws std::runtime_error when no
// name can be had.
std::filesystem::path MakeUniqueFolder(const std::filesystem::path& parent,
                                       std::string_view prefix);

}  // namespace morvantel::tools::package_builders
