#pragma once

#include <string>
#include <string_view>

namespace morvantel::common::instance_layout {

// The folders an install run makes directly in the installation folder, named so that a
// later run and the uninstall tell them from an operator's folders of a like name: only a
// name of exactly these forms is the program's to prune or delete.

inline constexpr std::string_view kSwapBackupPrefix = ".backup-";
inline constexpr std::string_view kInstallStagingPrefix = ".staging-";

// ".backup-<host>-<yyyyMMddHHmmssfff>": where a host directory's swap moves the host
// directory it replaces. The host part is the host directory's name with its blanks as
// "_" ("Application_Service").
std::string SwapBackupFolderName(std::string_view host_part, std::string_view folder_stamp);
// Whether the name is of that form (the prefix in any letter case, as Windows matches it): a
// host part without blanks and a stamp that names a moment.
bool IsSwapBackupFolderName(std::string_view name);

// ".staging-<yyyyMMddHHmmssfff>": where an online framework install unpacks its packages.
std::string InstallStagingFolderName(std::string_view folder_stamp);
bool IsInstallStagingFolderName(std::string_view name);

}  // namespace morvantel::common::instance_layout
