#include "core/framework/install_swap.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <system_error>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/instance_pool_router.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;

constexpr std::string_view kBackupPrefix = ".backup-";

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

}  // namespace

std::string InstallLayoutRouter::BackupName(const std::filesystem::path& target_dir,
                                            std::int64_t utc_ticks) {
  std::string host = LastElement(target_dir);
  std::replace(host.begin(), host.end(), ' ', '_');
  return std::string(kBackupPrefix) + host + "-" + common::time::FormatFolderStamp(utc_ticks);
}

std::vector<PoolPlacement> InstallLayoutRouter::DeployServiceOrWebDir(
    const std::filesystem::path& payload_dir, const std::filesystem::path& target_dir,
    const std::filesystem::path& backup_root, std::string_view category, std::string_view release,
    RollbackList& rollback, logging::ProgressSink* log, const common::time::Clock& clock) {
  std::optional<std::filesystem::path> backup;
  try {
    if (std::filesystem::exists(target_dir)) {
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
  try {
    return InstancePoolRouter::DeployHostDir(payload_dir, target_dir, backup, category, release,
                                             ToLogSink(log), category == "ApplicationService");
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
    if (!text::StartsWithIgnoreCase(name, kBackupPrefix)) continue;
    if (name.size() <= kBackupPrefix.size()) continue;
    backups.push_back({std::filesystem::absolute(entry.path()), name.substr(kBackupPrefix.size())});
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
