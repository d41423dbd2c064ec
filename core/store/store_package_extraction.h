#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {

// The application folder and version the package installs: those of the first entry
// under "Applications/" whose folder is the label (ignoring case), else of the first
// entry under "Applications/", else (label, ""). Either may be empty or no usable folder
// name; RequireApplicationFolderNames decides.
std::pair<std::string, std::string> ResolveInstalledAppDirectory(
    const std::filesystem::path& package, std::string_view label);

// Unpacks exactly the entries under "Applications/<folder>/<version>/" into the staging
// root, created with its ancestors; directory entries and the reserved root entries are
// passed over, every other entry fails the extraction. No entry is written through a
// link, outside the staging root, past its declared size, or as the installer's own
// receipt, and no package is unpacked that holds two entries naming one file or folder
// as Windows compares names, or a name Windows reads otherwise
// (common::archive::RefuseEntriesWindowsCannotPlace), refused before anything is written. Throws
// StoreAppInstallStepException ("extract"; "instance-json" for a link on the way),
// StoreAppInstallCancelledError, file errors. Files written before a failure stay in the staging
// root, which the caller removes. With the staging root's name on Windows
// (`staging_root_windows`, "C:\\...\\<version>.installing.<32 hex>"), an entry whose path
// there is longer than Windows allows (common::fs::kMaxWindowsPathLength) is refused too,
// before anything is written: "ZIP entry '<name>' would be written as '<path>', <n> characters
// long, and Windows allows at most 259 in a path."
void ExtractPackageVersionAsync(const std::filesystem::path& package,
                                const std::filesystem::path& staging_root,
                                std::string_view application_folder, std::string_view version,
                                std::stop_token cancellation = {},
                                std::string_view staging_root_windows = {});

}  // namespace morvantel::core::store
