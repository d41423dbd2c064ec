#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"
#include "core/framework/pool_placement.h"
#include "core/framework/rollback_list.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::framework {

// Replaces one host directory (Application Service, Workflow Service, web portal) with a
// dated backup and an undo action.
class InstallLayoutRouter final {
 public:
  InstallLayoutRouter() = delete;

  // Moves an existing target to "<backup root>/.backup-<last element, blanks as _>-<UTC
  // yyyyMMddHHmmssfff>" and registers an undo action that removes the new target and
  // moves the backup back; then has InstancePoolRouter::DeployHostDir build the target
  // from the payload and the backup (purging stale managed files only for
  // "ApplicationService"). When the target is what a killed run's swap left
  // (FindInterruptedSwap), the target is still moved aside as above, but the previous
  // install it is built from is the interrupted swap's backup, and one line says so.
  // host_executable: the file the finished host directory holds (empty when none is
  // known). Failures are core::errors::InstallationAbortedException code 6: "Failed to back
  // up existing <target>: ..." and "Failed to copy payload into <target>: ...".
  static std::vector<PoolPlacement> DeployServiceOrWebDir(
      const std::filesystem::path& payload_dir, const std::filesystem::path& target_dir,
      const std::filesystem::path& backup_root, std::string_view category, std::string_view release,
      RollbackList& rollback, logging::ProgressSink* log, const common::time::Clock& clock,
      std::string_view host_executable = {});

  // A host-directory swap that an earlier run began and never finished: the run was killed
  // after it moved the host directory aside, while it built the new one.
  struct InterruptedSwap {
    std::filesystem::path Backup;  // what the host directory held before that swap
    std::string Reason;            // what gave the live host directory away, for the log
  };
  // Looks at this program's backups of the target's host directory (BackupName's form
  // exactly, a real folder directly in the backup root) from the newest: the live target
  // is unfinished when it lacks the host executable (when one is given) or holds no file
  // written at or after the newest backup's moment (a finished install rewrites the host's
  // configuration after its swap; copies keep their source's time). An unfinished target
  // is built from that backup, unless the backup is itself unfinished against the next
  // older one (a rerun that was killed in its turn), and so on. Nothing for a missing
  // target, a target newer than every backup that holds its executable, or no backup.
  // Errors of listing the backup root propagate; unreadable entries are passed over.
  static std::optional<InterruptedSwap> FindInterruptedSwap(
      const std::filesystem::path& target_dir, const std::filesystem::path& backup_root,
      std::string_view host_executable);

  // The backup folder name for a host directory at a UTC moment.
  static std::string BackupName(const std::filesystem::path& target_dir, std::int64_t utc_ticks);
};

// Removes old host-directory backups.
class InstallBackupPruner final {
 public:
  InstallBackupPruner() = delete;

  struct Backup {
    std::filesystem::path FullPath;
    std::string Key;  // the folder name without ".backup-": "<host>-<stamp>"
  };

  // The folders directly in the root named ".backup-*" (ignoring case) with something
  // after the prefix, in the file system's order.
  static std::vector<Backup> EnumerateBackups(const std::filesystem::path& root);

  // Keeps the newest `keep` backups of each host directory and deletes the others; a
  // negative count keeps none. The newest backup of a host (the one just made) therefore
  // survives any keep of 1 or more, whatever other hosts have backups. Nothing happens
  // for a blank or missing root. A failed delete is reported on the error stream
  // ("[InstallBackupPruner] failed to delete <path>: <message>") and pruning goes on; an
  // error while listing the root reaches the caller.
  static void Prune(const std::filesystem::path& root, int keep);
  using DirectoryRemover = std::function<void(const std::filesystem::path&)>;
  static void Prune(const std::filesystem::path& root, int keep,
                    const DirectoryRemover& remove_tree, std::ostream& errors);
};

// Best-effort removal of directory trees.
class InstallSwapHelper final {
 public:
  InstallSwapHelper() = delete;

  // Deletes the directory tree; nothing for a blank path or one that is not an existing
  // directory. A failure is reported on the error stream ("[InstallSwapHelper] cleanup of
  // <path> failed: <message>") and otherwise ignored.
  static void TryDeleteDirectory(const std::filesystem::path& path);
  static void TryDeleteDirectory(const std::filesystem::path& path, std::ostream& errors);
};

}  // namespace morvantel::core::framework
