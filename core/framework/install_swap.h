#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"
#include "core/framework/pool_placement.h"
#include "core/framework/rollback_list.h"
#include "core/framework/swap_record.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::framework {

// What a host directory's swap is handed besides its folders.
struct HostSwapSeams {
  // Stops the instance's hosts whose services are registered to run from the host
  // directory, before a swap builds it from a backup because the live directory holds no
  // host executable: a host that a killed run left running from that backup would hold
  // it. Nothing to stop when null.
  std::function<void(const std::filesystem::path& host_dir, logging::ProgressSink* log)>
      stop_hosts_of = {};
  // Stops the instance's hosts whose services are registered to run from the host
  // directory, right before the live directory is moved aside: a host left running would
  // run on from the backup (Windows refuses the move instead). Returns the services it
  // stopped; throws when one cannot be stopped, and the live directory then stays where it
  // is. Nothing to stop when null.
  std::function<std::vector<std::string>(const std::filesystem::path& host_dir,
                                         logging::ProgressSink* log)>
      stop_hosts_before_move = {};
  // Starts again the services stop_hosts_before_move stopped, once a failed swap or a
  // failed install has put the live directory back: the old build runs again as it did
  // before the run. Nothing is started when null.
  std::function<void(const std::vector<std::string>& services, logging::ProgressSink* log)>
      start_hosts = {};
  // Starts the services stop_hosts_before_move stopped from the new directory once it is in
  // place, those that nothing later in the run starts (the install's own registration starts
  // the instance's own otherwise). Nothing is started when null.
  std::function<void(const std::vector<std::string>& services, logging::ProgressSink* log)>
      start_hosts_after_move = {};
  // The running hosts of other instances of the installation folder whose programs lie in
  // the host directory (its instances share their host folders). While one runs, a host
  // directory that already holds the payload's files stays as it is, nothing moved and
  // nothing stopped; one that must change is refused (refuse_change_under_other_instances)
  // before anything is stopped or moved: stopped for the move, those hosts would start again
  // from the new directory and read there the configuration this run writes beside each
  // host, with this instance's ports. Throws when they cannot be told; the swap then fails
  // before it writes its record or moves anything. None when null.
  std::function<std::vector<std::string>(const std::filesystem::path& host_dir)>
      other_instances_running_from = {};
  // Throws the run's refusal of a host directory that must change while the hosts named
  // (other_instances_running_from) run from it. When null, or when it returns, the swap fails
  // with "Failed to back up existing <target>: ..." saying why.
  std::function<void(const std::filesystem::path& host_dir, const std::vector<std::string>& hosts)>
      refuse_change_under_other_instances = {};
  // Called with the category's name at each step of its swap, once the record says so (and
  // once while the new directory is built): the seam through which process tests end a run
  // at one step as a kill would. Null in a normal run.
  std::function<void(std::string_view category, SwapStep step)> step_reached = {};
};

// Replaces one host directory (Application Service, Workflow Service, web portal) with a
// dated backup and an undo action.
class InstallLayoutRouter final {
 public:
  InstallLayoutRouter() = delete;

  // Puts right first what a killed run's swap of the target left (SettleInterruptedSwap).
  // A live target from which other instances' hosts run (other_instances_running_from) and
  // that already holds what the swap would build (PlacementsIfUnchanged) stays as it is: its
  // placements are returned, nothing is moved or stopped, and no undo action is registered;
  // one that must change is refused (refuse_change_under_other_instances), nothing stopped
  // or moved. Otherwise writes the swap's record
  // (SwapRecordPath) and builds the new host directory beside the target ("<parent>/.building-<last
  // element, blanks as _>-<UTC yyyyMMddHHmmssfff>") with InstancePoolRouter::DeployHostDir, from
  // the payload and the previous install (purging stale managed files only for
  // "ApplicationService"); moves an existing target to "<backup root>/.backup-<last element, blanks
  // as _>-<the same stamp>", renames the new directory into the target's place and removes the
  // record, the record saying each step once it is done. The live target is therefore whole until
  // the last rename, and the hosts that run from it are stopped right before it moves
  // (stop_hosts_before_move). The previous install is the target itself, unless it holds no
  // host executable (FindPreviousInstallInBackup): then it is the target's newest backup
  // with the target's own files laid over it, and the hosts registered to run from the
  // target are stopped first. Registers an undo action that removes the new target, moves
  // the backup back and starts the stopped hosts again. A swap that fails is undone at
  // once, as a rerun would settle it. host_executable: the file a finished host
  // directory holds (empty when none is known). Failures are
  // core::errors::InstallationAbortedException code 6: "Failed to back up existing
  // <target>: ..." (putting the target aside, the record of a swap that has a target to
  // put aside, settling an earlier swap, and telling which other instances' hosts run from an
  // existing target) and "Failed to copy payload into <target>: ..." (building the new
  // directory and renaming it into place). The stop token is looked at before the swap's
  // first change, before its hosts stop and again before the live directory moves: once it
  // is triggered the swap ends there with FrameworkInstallCancelledError, what it made
  // taken back and the hosts it stopped started again, as after a failure.
  static std::vector<PoolPlacement> DeployServiceOrWebDir(
      const std::filesystem::path& payload_dir, const std::filesystem::path& target_dir,
      const std::filesystem::path& backup_root, std::string_view category, std::string_view release,
      RollbackList& rollback, logging::ProgressSink* log, const common::time::Clock& clock,
      std::string_view host_executable = {}, const HostSwapSeams& seams = {},
      const std::stop_token& cancellation = {});

  // Puts right what a killed run's swap of the host directory left, by what its record
  // says: a new directory not yet in its place is removed and the live directory it was to
  // replace is moved back from the backup when it had been moved; a new directory already
  // in place stays, with its backup. Then the record goes. A record that cannot be used
  // (SwapRecordReading) is reported with "[warn] " and removed, and nothing else is
  // touched. Returns whether there was a record. Each change is reported. Throws
  // std::filesystem::filesystem_error when a move or a removal fails; the record stays then.
  static bool SettleInterruptedSwap(const std::filesystem::path& target_dir,
                                    const std::filesystem::path& backup_root,
                                    logging::ProgressSink* log);

  // The previous install of a host directory when it is not the directory itself: its
  // newest backup (BackupName's form exactly, a real folder directly in the backup root,
  // with a stamp that names a real moment not after now_utc_ticks: a later one is no
  // backup a run of this program made), when the live directory is missing or holds no
  // host executable (when one is given). Nothing when the live directory holds it (or,
  // without a known executable, exists) or there is no backup. Errors of listing the
  // backup root propagate.
  struct PreviousInBackup {
    std::filesystem::path Backup;
    std::string Reason;  // what the live directory lacks, for the log
  };
  static std::optional<PreviousInBackup> FindPreviousInstallInBackup(
      const std::filesystem::path& target_dir, const std::filesystem::path& backup_root,
      std::string_view host_executable, std::int64_t now_utc_ticks);

  // The placements of a swap that would leave the live target as it is (nothing moved):
  // the target is its own previous install (FindPreviousInstallInBackup finds nothing) and
  // already holds what the swap would build there from the payload
  // (InstancePoolRouter::PlacementsIfAlreadyDeployed). Nothing when the swap would change
  // it, or when a file cannot be read for the comparison.
  // The arguments are DeployServiceOrWebDir's.
  static std::optional<std::vector<PoolPlacement>> PlacementsIfUnchanged(
      const std::filesystem::path& payload_dir, const std::filesystem::path& target_dir,
      const std::filesystem::path& backup_root, std::string_view category, std::string_view release,
      std::string_view host_executable, std::int64_t now_utc_ticks);

  // The backup folder name for a host directory at a UTC moment.
  static std::string BackupName(const std::filesystem::path& target_dir, std::int64_t utc_ticks);
  // The name of the folder a swap at a UTC moment builds the new host directory in.
  static std::string BuildName(const std::filesystem::path& target_dir, std::int64_t utc_ticks);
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
  // negative count keeps none. A backup whose stamp is no real moment or one after now is
  // no backup a run of this program made: it is neither kept nor deleted, so an operator's
  // folder that only looks like one never takes the place of the backup just made. The newest
  // backup of a host (the one just made) therefore survives any keep of 1 or more, whatever other
  // hosts have backups. Nothing happens for a blank or missing root. A failed delete is reported on
  // the error stream
  // ("[InstallBackupPruner] failed to delete <path>: <message>") and pruning goes on; an
  // error while listing the root reaches the caller.
  static void Prune(const std::filesystem::path& root, int keep, std::int64_t now_utc_ticks);
  using DirectoryRemover = std::function<void(const std::filesystem::path&)>;
  static void Prune(const std::filesystem::path& root, int keep, std::int64_t now_utc_ticks,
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
