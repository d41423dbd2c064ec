#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/refusal.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// The promise of the install folder's length, kept for every file: before the run writes
// anything, the longest path it will write below the installation folder is judged
// against the path limit of Windows (common::fs::kMaxWindowsPathLength). Measured:
//  - the instance's own folders and files: its manifest and records with the temporaries
//    they are written through, its version record, markers and pool ledger, its default
//    site, the portal package;
//  - an offline install's payload: every file of it where the offline install places it
//    (framework::ReleaseLanding: the host directories as their swaps build them, the staged
//    pool with the packages' libraries and runtime assets, read from the packages where
//    they lie in the payload) and the base applications and default site the provisioning
//    copies from the Application Service's tree;
//  - a template install's tree, below the instance's folder, as the seeding copies it.
// An offline install first unpacks its whole payload into a staging folder of its own below
// the user's temporary folder: those files are judged too, against the same limit.
// An online release is not on the machine yet: the framework install judges its packages
// as they arrive, before it places them.
struct InstallPathPlan {
  std::filesystem::path install_dir;  // the installation folder on this machine
  std::string install_dir_windows;    // the same, as Windows names it ("C:\Morvantel")
  std::filesystem::path payload;      // the resolved offline payload
  std::int64_t utc_ticks = 0;         // the run's moment, which names its build folders
  // The folder an offline install unpacks its payload into
  // (common::instance_layout::OfflineStagingFolder with the run's folder stamp), and the
  // same as Windows names it; empty: not judged.
  std::filesystem::path offline_staging = {};
  std::string offline_staging_windows = {};
};

// Nothing when every path stays within the limit; otherwise INSTALL_DIR_TOO_LONG, whose
// message tells the operator the longest path, its length, what was measured and how short a folder
// would do. The payload or template is judged only as far as it can be read; what cannot be read is
// the acquisition's to refuse.
std::optional<errors::Refusal> JudgeLongestInstallPath(const InstallationOptions& options,
                                                       const InstallPathPlan& plan);

}  // namespace morvantel::core::orchestration
