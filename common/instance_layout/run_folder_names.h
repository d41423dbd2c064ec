#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvantel::common::instance_layout {

// The folders and files an install run makes directly in the installation folder and
// beside the host folders, named so that a later run and the uninstall tell them from an
// operator's of a like name: only a name of exactly these forms is the program's to prune,
// settle or delete.

inline constexpr std::string_view kSwapBackupPrefix = ".backup-";
inline constexpr std::string_view kInstallStagingPrefix = ".staging-";
inline constexpr std::string_view kSwapBuildPrefix = ".building-";
inline constexpr std::string_view kSwapRecordPrefix = ".swap-";
inline constexpr std::string_view kSwapRecordSuffix = ".json";

// The part of the run folders' names that stands for a host folder: its name with its
// blanks as "_" ("Application Service" gives "Application_Service").
std::string SwapHostPart(std::string_view host_folder_name);

// ".backup-<host>-<yyyyMMddHHmmssfff>": where a host directory's swap moves the host
// directory it replaces. The host part is the host directory's name with its blanks as
// "_" ("Application_Service").
std::string SwapBackupFolderName(std::string_view host_part, std::string_view folder_stamp);
// Whether the name is of that form (the prefix in any letter case, as Windows matches it): a
// host part without blanks and a stamp that names a moment.
bool IsSwapBackupFolderName(std::string_view name);

// ".building-<host>-<yyyyMMddHHmmssfff>": where a host directory's swap builds the new host
// directory, beside the live one, before it renames it into its place.
std::string SwapBuildFolderName(std::string_view host_part, std::string_view folder_stamp);
bool IsSwapBuildFolderName(std::string_view name);

// ".swap-<host>.json": the record of a host directory's swap in progress, in the
// installation folder beside the backups. It names the swap's backup and build folders
// and the last step done; it is there only while the swap runs, or when a run was killed
// during one.
std::string SwapRecordFileName(std::string_view host_part);
bool IsSwapRecordFileName(std::string_view name);

// ".morvantel-write-probe-<32 lower-case hexadecimal digits>": the file an install writes
// once directly into the installation folder, to learn that it can, and removes at once. It
// outlives its run only when the run was killed in between.
inline constexpr std::string_view kWriteProbePrefix = ".morvantel-write-probe-";
inline constexpr std::size_t kWriteProbeDigits = 32;
std::string WriteProbeFileName(std::string_view hex_digits);
bool IsWriteProbeFileName(std::string_view name);

// "setup-install-<yyyyMMdd-HHmmss>.log": the per-install log an install run writes into the
// installation folder's "Logs" folder (the prefix and suffix in any letter case, as Windows
// matches them; the stamp's digits and hyphen exactly).
bool IsInstallLogFileName(std::string_view name);

// ".staging-<yyyyMMddHHmmssfff>": where an online framework install unpacks its packages.
std::string InstallStagingFolderName(std::string_view folder_stamp);
bool IsInstallStagingFolderName(std::string_view name);

}  // namespace morvantel::common::instance_layout
