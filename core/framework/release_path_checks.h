#pragma once

#include <filesystem>

#include "common/fs/longest_windows_path.h"
#include "core/framework/framework_downloader.h"
#include "core/framework/framework_install_services.h"
#include "core/framework/instance_framework_paths.h"

namespace morvantel::core::framework {

// The framework drivers' part of the install folder's length promise: a release that
// reaches the machine only during the install (the online road's packages, the packages
// its feed brings, a payload's packages that are compressed inside it) is judged when it is
// there and before anything of it is placed, by the measure of framework::ReleaseLanding. A
// path over the limit is refused with core::errors::InstallationAbortedException code 6
// (framework::RefuseTooLongPath), the install root left as it was.

// The longest path below the install root, the root named as Windows names it.
common::fs::LongestWindowsPath LongestBelowInstallRoot(const FrameworkInstallServices& services,
                                                       const InstanceFrameworkPaths& paths);

// The online road, once its packages are downloaded and before any is unpacked: each
// package's files in its unpack folder below the staging folder and where the install
// places them. A package that is no archive is the unpacking's to refuse.
void JudgeDownloadedPackagePaths(const FrameworkInstallServices& services,
                                 const InstanceFrameworkPaths& paths,
                                 const std::filesystem::path& staging,
                                 const FrameworkDownloads& downloads);

// The online road, once the feed has brought a category's packages into its unpack folder
// and before any is placed: what they put into the host directory or the pool, and what a
// recipe writes into the unpack folder's "Binaries".
void JudgeUnpackedCategoryPaths(const FrameworkInstallServices& services,
                                const InstanceFrameworkPaths& paths, FrameworkCategoryKind kind,
                                const std::filesystem::path& unpack_dir);

// The offline road, once the payload is unpacked into its staging folder and before anything
// of it is placed: every category as the staging folder holds it, the Framework's packages
// from their package folder.
void JudgeStagedPayloadPaths(const FrameworkInstallServices& services,
                             const InstanceFrameworkPaths& paths,
                             const std::filesystem::path& staging,
                             const std::filesystem::path& package_dir);

}  // namespace morvantel::core::framework
