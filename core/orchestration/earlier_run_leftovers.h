#pragma once

#include <filesystem>
#include <string_view>

#include "core/logging/progress_sink.h"

namespace morvantel::core::orchestration {

// What a run of an instance that was killed leaves behind, removed by the next run of that
// instance once it holds the installation folder's run lock (so no other run can be at
// work on them): the staging pools in the instance's "Version" folder, temporary files of
// atomic writes ("<name>.tmp-<hex>") anywhere in the installation folder outside other
// instances' own folders, and the instance's offline staging folder in the temporary
// folder. Each removal is reported; one that fails is a "[warn] " line and the run goes on.
void RemoveEarlierRunLeftovers(const std::filesystem::path& install_dir,
                               std::string_view instance_name,
                               const std::filesystem::path& temp_folder,
                               logging::ProgressSink* progress);

}  // namespace morvantel::core::orchestration
