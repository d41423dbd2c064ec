#pragma once

#include <filesystem>
#include <system_error>

#include "common/instance_layout/instance_layout.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::install_folder {

// What runs of any verb leave in an installation folder that is no record of anything, swept
// by the next run of any verb once it holds the folder's run lock (so that no run is at
// work on them): the files killed runs left under the program's own names
// (common::instance_layout::FolderRunLeftoverFiles; InstanceRecordLeftoverFiles for the
// instance, when one is given, else InstanceRecordLeftoverFilesIn for every instance's
// records), and a registration queue that holds no registration any more
// (registration::RemoveEmptiedQueue). Nothing else is looked at, nothing of another
// instance's records when an instance is given, and nothing an operator named. Each removal
// is reported; one that fails is a "[warn] " line, and the sweep goes on. Whether anything
// was removed.
bool RemoveFolderRunLeftovers(const std::filesystem::path& install_dir,
                              const common::instance_layout::InstanceLayout* instance,
                              logging::ProgressSink* progress);

// Removes one thing a killed run left (a file, or a folder with what it holds), reported as
// "Removed what an earlier, interrupted run left: <path>", or, when that fails, as a
// "[warn] " line that names it; whether it went.
bool RemoveRunLeftover(const std::filesystem::path& path, logging::ProgressSink* progress);
// The two lines of RemoveRunLeftover, for a removal made another way.
void ReportRunLeftoverRemoved(const std::filesystem::path& path, logging::ProgressSink* progress);
void ReportRunLeftoverKept(const std::filesystem::path& path, const std::error_code& error,
                           logging::ProgressSink* progress);

}  // namespace morvantel::core::install_folder
