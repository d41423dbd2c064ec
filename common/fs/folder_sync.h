#pragma once

#include <filesystem>

namespace morvantel::common::fs {

// Flushes the folder that holds the file, so that a rename or a new name in it survives a
// power cut. Some file systems refuse fsync on a folder; by then the file is in place,
// so that is not a failure and nothing is reported.
void SyncFolderOf(const std::filesystem::path& file);

}  // namespace morvantel::common::fs
