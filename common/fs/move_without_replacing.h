#pragma once

#include <filesystem>

namespace morvantel::common::fs {

// Moves the file to the target name in one step, never replacing what stands there: when
// the target name exists (a file, a folder or a link, dangling or not), the move fails
// with std::errc::file_exists and neither name changes. Both names must lie on the same
// file system. Failures are std::filesystem::filesystem_error naming both paths. The move
// is flushed to the disk with the target's folder.
void MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morvantel::common::fs
