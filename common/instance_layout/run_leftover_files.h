#pragma once

#include <filesystem>
#include <vector>

#include "common/instance_layout/instance_layout.h"

namespace morvantel::common::instance_layout {

// The files that killed runs of any verb leave in an installation folder under names only
// this program makes, in the places it makes them: the install's write probes and the
// temporaries of the host folders' swap records, directly in the folder, and the
// temporaries of the registration queue in its "Setup" folder. Each is there only while
// its run writes it, so under the folder's run lock every one found was left by a run that
// no longer runs. Plain files only, none reached through a link; nothing for a folder that
// cannot be listed.
std::vector<std::filesystem::path> FolderRunLeftoverFiles(const std::filesystem::path& install_dir);

// The same of one instance's records in the "Setup" folder: the temporaries of its
// manifest, and the copy its scope record is written to before it takes the manifest's
// place (ScopeRecordTemporaryOf).
std::vector<std::filesystem::path> InstanceRecordLeftoverFiles(const InstanceLayout& layout);

// The same of every instance's records in the folder's "Setup" folder, for a run that holds
// the folder's lock and names no instance: the temporaries of each file under a manifest's
// name ("instance-*.json"), there or not (a killed first write leaves only its temporary),
// and each such name's scope record copy.
std::vector<std::filesystem::path> InstanceRecordLeftoverFilesIn(
    const std::filesystem::path& install_dir);

// The file a manifest's scope record is written to before it replaces the manifest.
std::filesystem::path ScopeRecordTemporaryOf(const std::filesystem::path& manifest);

}  // namespace morvantel::common::instance_layout
