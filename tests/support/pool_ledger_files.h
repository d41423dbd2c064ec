#pragma once

// The pool ledger an install writes into an instance's "Version/Current", naming the files it
// placed in the host folders, and the per-install log it writes into "Logs": what tells an
// install's files from an operator's there, for the tests that lay out an installed instance
// by hand.
#include <filesystem>
#include <string>
#include <vector>

#include "common/time/date_time.h"
#include "core/framework/instance_pool_router.h"
#include "core/framework/pool_placement.h"
#include "tests/support/test_files.h"

namespace morvantel::testing {

// A per-install log's name, as an install run names it.
inline constexpr std::string_view kInstallLogName = "setup-install-20260301-081500.log";

// Writes the instance's ledger with one placement from the payload per file.
inline void WritePoolLedger(const std::filesystem::path& instance_dir,
                            const std::vector<std::filesystem::path>& placed) {
  std::vector<core::framework::PoolPlacement> placements;
  for (const std::filesystem::path& file : placed) {
    placements.push_back(core::framework::PoolPlacement{.CollidedWith = std::nullopt,
                                                        .File = file.filename().string(),
                                                        .Target = file.string(),
                                                        .Category = "Web",
                                                        .Release = "v1.04.2",
                                                        .Flag = std::nullopt});
  }
  WriteFile(instance_dir / "Version" / "Current" / "pool-manifest.json",
            core::framework::InstancePoolRouter::BuildLedgerText(placements,
                                                                 common::time::kUnixEpochTicks));
}

}  // namespace morvantel::testing
