#include "core/framework/install_swap.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <system_error>

#include "common/instance_layout/run_folder_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/host_files.h"
#include "core/framework/instance_pool_router.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;

// The last element of a folder path, also when the path ends with a separator.
std::string LastElement(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  while (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal.filename().string();
}

// "<host>-<stamp>": the host part groups the backups of one host directory.
std::string HostOf(const std::string& key) {
  const std::size_t dash = key.rfind('-');
  return dash == std::string::npos ? key : key.substr(0, dash);
}

// "Application_Service" for ".../Services/Application Service": the host part of its
// backups' names.
std::string BackupHostPart(const std::filesystem::path& target_dir) {
  std::string host = LastElement(target_dir);
  std::replace(host.begin(), host.end(), ' ', '_');
  return host;
}

struct SwapBackup {
  std::filesystem::path Path;
  std::int64_t Moment = 0;  // UTC ticks of the move, from the name's stamp
};

// The backups this program made of the host directory: real folders directly in the root
// named exactly ".backup-<host>-<stamp>" with a stamp that names a moment. Newest first.
std::vector<SwapBackup> SwapBackupsOf(const std::filesystem::path& target_dir,
                                      const std::filesystem::path& backup_root) {
  std::vector<SwapBackup> backups;
  std::error_code missing;
  if (!std::filesystem::is_directory(backup_root, missing)) return backups;
  const std::string prefix =
      common::instance_layout::SwapBackupFolderName(BackupHostPart(target_dir), "");
  for (const auto& entry : std::filesystem::directory_iterator(backup_root)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::optional<std::int64_t> moment =
        common::time::ParseFolderStamp(std::string_view(name).substr(prefix.size()));
    if (!moment) continue;
    std::error_code unreadable;
    if (!std::filesystem::is_directory(entry.symlink_status(unreadable))) continue;
    backups.push_back({entry.path(), *moment});
  }
  std::sort(backups.begin(), backups.end(),
            [](const SwapBackup& a, const SwapBackup& b) { return a.Moment > b.Moment; });
  return backups;
}

// The newest last-write time of the files below the folder; nothing when it holds none.
std::optional<std::int64_t> NewestHostFileWrite(const std::filesystem::path& folder) {
  std::optional<std::int64_t> newest;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    if (!it->is_regular_file(unreadable)) continue;
    const std::optional<std::int64_t> written = host_files::LastWriteUtcTicks(it->path());
    if (written && (!newest || *written > *newest)) newest = written;
  }
  return newest;
}

// Why the folder is a swap that was still being built when the backup made at that moment
// was the host directory; nothing when it was finished.
std::optional<std::string> UnfinishedSwapReason(const std::filesystem::path& folder,
                                                std::int64_t backup_moment,
                                                std::string_view host_executable) {
  std::error_code unreadable;
  if (!host_executable.empty() &&
      !std::filesystem::is_regular_file(folder / std::string(host_executable), unreadable)) {
    return "it holds no " + std::string(host_executable);
  }
  const std::optional<std::int64_t> newest = NewestHostFileWrite(folder);
  if (!newest) return std::string("it holds no file");
  if (*newest < backup_moment) return std::string("nothing in it was written after that backup");
  return std::nullopt;
}

}  // namespace

std::optional<InstallLayoutRouter::InterruptedSwap> InstallLayoutRouter::FindInterruptedSwap(
    const std::filesystem::path& target_dir, const std::filesystem::path& backup_root,
    std::string_view host_executable) {
  std::error_code missing;
  if (!std::filesystem::is_directory(target_dir, missing)) return std::nullopt;
  std::optional<InterruptedSwap> found;
  std::filesystem::path candidate = target_dir;
  for (const SwapBackup& backup : SwapBackupsOf(target_dir, backup_root)) {
    std::optional<std::string> reason =
        UnfinishedSwapReason(candidate, backup.Moment, host_executable);
    if (!reason) break;
    if (!found) {
      found = InterruptedSwap{backup.Path, std::move(*reason)};
    } else {
      found->Backup = backup.Path;
    }
    candidate = backup.Path;
  }
  return found;
}

std::string InstallLayoutRouter::BackupName(const std::filesystem::path& target_dir,
                                            std::int64_t utc_ticks) {
  return common::instance_layout::SwapBackupFolderName(BackupHostPart(target_dir),
                                                       common::time::FormatFolderStamp(utc_ticks));
}

std::vector<PoolPlacement> InstallLayoutRouter::DeployServiceOrWebDir(
    const std::filesystem::path& payload_dir, const std::filesystem::path& target_dir,
    const std::filesystem::path& backup_root, std::string_view category, std::string_view release,
    RollbackList& rollback, logging::ProgressSink* log, const common::time::Clock& clock,
    std::string_view host_executable) {
  std::optional<std::filesystem::path> backup;
  std::optional<InterruptedSwap> interrupted;
  try {
    if (std::filesystem::exists(target_dir)) {
      interrupted = FindInterruptedSwap(target_dir, backup_root, host_executable);
      const auto path = backup_root / BackupName(target_dir, clock.UtcNowTicks());
      std::filesystem::rename(target_dir, path);
      backup = path;
      rollback.push_back([target = target_dir, path] {
        if (std::filesystem::exists(target)) InstallSwapHelper::TryDeleteDirectory(target);
        if (std::filesystem::exists(path)) std::filesystem::rename(path, target);
      });
    }
  } catch (const std::exception& failure) {
    throw InstallationAbortedException(
        kInstallFailed, "Failed to back up existing " + target_dir.string() + ": " + failure.what(),
        std::current_exception());
  }
  // What the killed run left in the host directory stays in the backup just made.
  if (interrupted) {
    logging::ReportTo(
        log, "deploy[" + std::string(category) + "]: the previous install is taken from " +
                 interrupted->Backup.string() +
                 ", the backup of an interrupted run: the host directory " + target_dir.string() +
                 " was left unfinished (" + interrupted->Reason + "); what it held is kept in " +
                 backup->string());
  }
  const std::optional<std::filesystem::path> previous =
      interrupted ? std::optional<std::filesystem::path>(interrupted->Backup) : backup;
  try {
    return InstancePoolRouter::DeployHostDir(
        {.BinariesDir = payload_dir,
         .TargetDir = target_dir,
         .PreviousDir = previous,
         .Label = std::string(category),
         .Release = std::string(release),
         .PurgeStaleManagedFiles = category == "ApplicationService"},
        log);
  } catch (const std::exception& failure) {
    throw InstallationAbortedException(
        kInstallFailed,
        "Failed to copy payload into " + target_dir.string() + ": " + failure.what(),
        std::current_exception());
  }
}

std::vector<InstallBackupPruner::Backup> InstallBackupPruner::EnumerateBackups(
    const std::filesystem::path& root) {
  std::vector<Backup> backups;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    std::error_code ignored;
    if (!entry.is_directory(ignored)) continue;
    const std::string name = entry.path().filename().string();
    // Only what a swap of this program named so; an operator's ".backup-…" folder stays.
    if (!common::instance_layout::IsSwapBackupFolderName(name)) continue;
    backups.push_back({std::filesystem::absolute(entry.path()),
                       name.substr(common::instance_layout::kSwapBackupPrefix.size())});
  }
  return backups;
}

void InstallBackupPruner::Prune(const std::filesystem::path& root, int keep) {
  Prune(
      root, keep, [](const std::filesystem::path& path) { std::filesystem::remove_all(path); },
      std::cerr);
}

void InstallBackupPruner::Prune(const std::filesystem::path& root, int keep,
                                const DirectoryRemover& remove_tree, std::ostream& errors) {
  if (text::IsBlank(root.native())) return;
  std::error_code ignored;
  if (!std::filesystem::is_directory(root, ignored)) return;
  auto backups = EnumerateBackups(root);
  // Newest first within each host: the stamp is fixed-width, so the key's ordinal order
  // is the time order.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.Key > b.Key; });
  const std::size_t per_host = keep < 0 ? 0 : static_cast<std::size_t>(keep);
  std::map<std::string, std::size_t> kept;
  for (const auto& backup : backups) {
    std::size_t& count = kept[HostOf(backup.Key)];
    if (count < per_host) {
      ++count;
      continue;
    }
    try {
      remove_tree(backup.FullPath);
    } catch (const std::exception& failure) {
      errors << "[InstallBackupPruner] failed to delete " << backup.FullPath.string() << ": "
             << failure.what() << '\n';
    }
  }
}

void InstallSwapHelper::TryDeleteDirectory(const std::filesystem::path& path) {
  TryDeleteDirectory(path, std::cerr);
}

void InstallSwapHelper::TryDeleteDirectory(const std::filesystem::path& path,
                                           std::ostream& errors) {
  if (text::IsBlank(path.native())) return;
  std::error_code ignored;
  if (!std::filesystem::is_directory(path, ignored)) return;
  try {
    std::filesystem::remove_all(std::filesystem::absolute(path));
  } catch (const std::exception& failure) {
    errors << "[InstallSwapHelper] cleanup of " << path.string() << " failed: " << failure.what()
           << '\n';
  }
}

}  // namespace morvantel::core::framework
