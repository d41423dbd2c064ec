#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/fs/file_system.h"

namespace morvantel::common::fs {

// Writes the whole content to a temporary file beside the target and renames it over the
// target, so a reader sees either the old file or the new one, never a torn one. The
// temporary file is removed when anything fails; the error (std::filesystem::
// filesystem_error) names the target.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         FilePermissions permissions = FilePermissions::Default);

// Writes the whole content the same way, but moves it to the target's name without
// replacing anything: when that name exists by the time the content is written, the
// write fails with std::errc::file_exists, what stands there is left as it is and the
// temporary file is gone.
void WriteNewFileAtomically(const std::filesystem::path& target, std::string_view content,
                            FilePermissions permissions = FilePermissions::Default);

// The temporary file beside the target that a write of it goes through
// ("<target>.tmp-" and 16 lower-case hexadecimal digits), one new name per call.
std::filesystem::path TemporaryPathBeside(const std::filesystem::path& target);

// Writes the whole content into a new temporary file beside the target, named as
// WriteFileAtomically names its temporaries (so the clean-up of killed writes,
// AtomicWriteTemporariesIn, takes one that a killed run left), and leaves it there for the
// caller to rename over the target later, which needs no room on the disk, or to remove.
// Returns its path. Nothing is left when the write fails; the error names the target.
std::filesystem::path WriteTemporaryFileBeside(
    const std::filesystem::path& target, std::string_view content,
    FilePermissions permissions = FilePermissions::Default);

// Whether a file name is that of a temporary file that WriteFileAtomically or
// WriteNewFileAtomically makes for a target of the given name in the same folder
// ("<target name>.tmp-" and 16 lower-case hexadecimal digits), or one that earlier versions
// named the same way with 32 digits. Such a file outlives its write only when the writing
// process was killed.
bool IsAtomicWriteTemporaryOf(std::string_view file_name, std::string_view target_name);

// The temporary files of atomic writes directly in the folder whose target's name the
// predicate accepts: what killed writers left there. Only that folder is listed, only
// plain files are taken (no link), in the order the folder lists them; nothing for a
// folder that cannot be listed.
std::vector<std::filesystem::path> AtomicWriteTemporariesIn(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& is_target);

}  // namespace morvantel::common::fs
