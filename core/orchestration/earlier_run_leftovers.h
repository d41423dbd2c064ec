#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/instance_layout/instance_name.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::orchestration {

// What a run of an instance that was killed leaves behind, removed by the next run of that
// instance once it holds the instance's and the installation folder's run locks (so no
// other run can be at work on them). Only names this program makes, where it makes them:
// the host folders' swaps in progress, each settled as its record says
// (framework::InstallLayoutRouter::SettleInterruptedSwap); the online install's staging
// folders (".staging-<stamp>") in the installation folder; the staging pools in the
// instance's "Version" folder; the store applications' staging folders of killed attempts
// ("<version>.installing.<32 hex digits>") in the instance's "Applications" folder; the
// temporary files of its atomic writes ("<name>.tmp-<hex>") beside the files it writes
// that way (the instance layout's AtomicallyWrittenFiles, the swaps' records, the site
// registry's entries, the desktop shortcut in the desktop folder when one is given); and
// the instance's offline staging folder in the temporary folder, with the program's
// folders above it when that leaves them empty; and what runs of any verb left in the
// installation folder itself (install_folder::RemoveFolderRunLeftovers: write probes, the
// temporaries of the records of its "Setup" folder, a registration queue that holds nothing).
// Nothing else of the installation folder is looked at, and nothing reached through a link. Each
// removal is reported; one that fails is a "[warn] " line and the run goes on. The name is the
// instance's normalised name.
void RemoveEarlierRunLeftovers(const std::filesystem::path& install_dir,
                               const common::instance_layout::InstanceName& instance_name,
                               const std::filesystem::path& temp_folder,
                               const std::optional<std::filesystem::path>& desktop_folder,
                               logging::ProgressSink* progress);

}  // namespace morvantel::core::orchestration
