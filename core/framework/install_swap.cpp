#include "core/framework/install_swap.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/host_files.h"
#include "core/framework/instance_pool_router.h"

namespace morvantel::core::framework {

namespace {

namespace fs = std::filesystem;
namespace text = common::text;
namespace names = common::instance_layout;

using common::fs::Files;
using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;
using host_files::IsRealFolder;
using host_files::TypeReached;
using logging::ReportTo;

// "<host>-<stamp>": the host part groups the backups of one host directory.
std::string HostOf(const std::string& key) {
  const std::size_t dash = key.rfind('-');
  return dash == std::string::npos ? key : key.substr(0, dash);
}

// The stamp part of a backup's key: what follows its host.
std::string_view StampOf(const std::string& key) {
  const std::size_t dash = key.rfind('-');
  return dash == std::string::npos ? std::string_view() : std::string_view(key).substr(dash + 1);
}

// Only the Application Service's host directory loses the managed files its payload no
// longer brings.
bool PurgesStaleManagedFiles(std::string_view category) {
  return category == "ApplicationService";
}

bool Exists(const fs::path& path) {
  return Files().Exists(path);
}

// The newest backup this program made of the host directory: a real folder directly in
// the root named exactly ".backup-<host>-<stamp>" with a stamp that names a moment not
// after now. A run names its backup by its own clock, so a later stamp is someone else's
// folder that only looks like one, and taking it would lose the live folder's state.
std::optional<fs::path> NewestBackupOf(const fs::path& target_dir, const fs::path& backup_root,
                                       std::int64_t now_utc_ticks) {
  if (!IsRealFolder(backup_root)) return std::nullopt;
  const std::string prefix = names::SwapBackupFolderName(SwapHostPartOf(target_dir), "");
  std::optional<fs::path> newest;
  std::int64_t newest_moment = 0;
  for (const common::fs::FolderEntry& entry : Files().List(backup_root)) {
    const std::string name = entry.path.filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::optional<std::int64_t> moment =
        common::time::ParseFolderStamp(std::string_view(name).substr(prefix.size()));
    if (!moment || *moment > now_utc_ticks || entry.status.type() != fs::file_type::directory) {
      continue;
    }
    if (!newest || *moment > newest_moment) {
      newest = entry.path;
      newest_moment = *moment;
    }
  }
  return newest;
}

void ReportLeft(const fs::path& path, logging::ProgressSink* log) {
  ReportTo(log, "Removed what an earlier, interrupted run left: " + path.string());
}

// Undoes the swap as far as its record says it went, unless its new directory is in place
// already: the new directory goes, and the live one comes back from the backup when the
// swap had moved it there. The record goes last, so a failure on the way leaves it for the
// next run.
void SettleRecordedSwap(const SwapRecord& record, const fs::path& record_file,
                        const fs::path& backup_root, logging::ProgressSink* log) {
  const fs::path build = record.BuildPath();
  const bool built_or_later = record.Step != SwapStep::Begun;
  const bool placed = record.Step == SwapStep::Placed ||
                      (built_or_later && !Exists(build) && Exists(record.HostDir));
  if (!placed) {
    const fs::path backup = backup_root / common::fs::PathFromUtf8(record.Backup);
    if (built_or_later && !record.Backup.empty() && !Exists(record.HostDir) &&
        IsRealFolder(backup)) {
      Files().Rename(backup, record.HostDir);
      ReportTo(log, "Put back what an earlier, interrupted run had moved aside: " +
                        backup.string() + " -> " + record.HostDir.string());
    }
    if (IsRealFolder(build)) {
      Files().RemoveTree(build);
      ReportLeft(build, log);
    }
  }
  Files().Remove(record_file);
  ReportTo(log, "Settled the swap of " + record.HostDir.string() +
                    " that an earlier, interrupted run left at its step '" +
                    std::string(SwapStepName(record.Step)) + "': " +
                    (placed ? "its new folder was in place and stays"
                            : "undone, the folder is as it was before that run"));
}

[[noreturn]] void ThrowSwapFailure(std::string_view what, const fs::path& target_dir,
                                   const std::exception& failure) {
  throw InstallationAbortedException(
      kInstallFailed, std::string(what) + target_dir.string() + ": " + failure.what(),
      std::current_exception());
}

constexpr std::string_view kBackUpFailed = "Failed to back up existing ";
constexpr std::string_view kCopyFailed = "Failed to copy payload into ";

// The steps of one swap after its record is written; the record follows each. A step that
// fails takes back what the swap did, as the next run would settle it.
class HostFolderSwap {
 public:
  HostFolderSwap(SwapRecord record, fs::path record_file, fs::path backup_root,
                 std::string_view category, const HostSwapSeams& seams,
                 std::stop_token cancellation)
      : record_(std::move(record)),
        record_file_(std::move(record_file)),
        backup_root_(std::move(backup_root)),
        category_(category),
        seams_(seams),
        cancellation_(std::move(cancellation)) {}

  void Record(SwapStep step) {
    record_.Step = step;
    WriteSwapRecord(record_file_, record_);
    Reached(step);
  }

  // Builds the new directory beside the live one; the live directory's own files are laid
  // over the previous install when that came from a backup (live_overlay).
  std::vector<PoolPlacement> Build(InstancePoolRouter::HostDirDeployment deployment,
                                   const std::optional<fs::path>& live_overlay,
                                   logging::ProgressSink* log) {
    deployment.BuildDir = record_.BuildPath();
    deployment.Cancellation = cancellation_;
    deployment.PreviousInstallCopied = [this, &live_overlay, label = deployment.Label, log] {
      if (live_overlay) LayOver(*live_overlay, label, log);
      Reached(SwapStep::Building);
    };
    try {
      std::vector<PoolPlacement> placements = InstancePoolRouter::DeployHostDir(deployment, log);
      Record(SwapStep::Built);
      return placements;
    } catch (const common::errors::StopRequestedError&) {
      Undo();
      throw FrameworkInstallCancelledError();
    } catch (const std::exception& failure) {
      Undo();
      ThrowSwapFailure(kCopyFailed, record_.HostDir, failure);
    }
  }

  // Stops the hosts that run from the live directory, moves it to its backup and the new
  // one into its place. A failure on the way puts the live directory back and starts its
  // hosts again; so does a stop request, looked at before the hosts stop and again before
  // the live directory moves, and passed on as it came.
  void PutInPlace(logging::ProgressSink* log) {
    try {
      ThrowIfInstallCancelled(cancellation_);
      if (!record_.Backup.empty()) {
        if (seams_.stop_hosts_before_move)
          stopped_ = seams_.stop_hosts_before_move(record_.HostDir, log);
        // Stopping the hosts takes a while: a stop meanwhile leaves the folder in its place.
        ThrowIfInstallCancelled(cancellation_);
        Files().Rename(record_.HostDir, BackupPath());
        Record(SwapStep::Moved);
      }
    } catch (const FrameworkInstallCancelledError&) {
      Undo();
      StartStoppedHosts(log);
      throw;
    } catch (const std::exception& failure) {
      Undo();
      StartStoppedHosts(log);
      ThrowSwapFailure(kBackUpFailed, record_.HostDir, failure);
    }
    try {
      Files().Rename(record_.BuildPath(), record_.HostDir);
    } catch (const std::exception& failure) {
      Undo();
      StartStoppedHosts(log);
      ThrowSwapFailure(kCopyFailed, record_.HostDir, failure);
    }
    Finish();
  }

  fs::path BackupPath() const { return backup_root_ / common::fs::PathFromUtf8(record_.Backup); }
  const std::vector<std::string>& StoppedHosts() const { return stopped_; }
  void StartStoppedHosts(logging::ProgressSink* log) const {
    if (!stopped_.empty() && seams_.start_hosts) seams_.start_hosts(stopped_, log);
  }

 private:
  void Reached(SwapStep step) const {
    if (seams_.step_reached) seams_.step_reached(category_, step);
  }
  // The operator's recent edits in a live directory that lacks its host stay live: its own
  // files win over the backup's.
  void LayOver(const fs::path& live, const std::string& label, logging::ProgressSink* log) const {
    host_files::CopyTreeOverwrite(live, record_.BuildPath());
    ReportTo(log, "deploy[" + label + "]: laid the host directory's own files over " +
                      "the backup: " + live.string() + " -> " + record_.BuildPath().string());
  }
  // The new directory is in place: the swap is done. A record that cannot be written or
  // removed now would be settled by the next run as a swap whose new directory is in place.
  void Finish() {
    record_.Step = SwapStep::Placed;
    try {
      WriteSwapRecord(record_file_, record_);
    } catch (const std::exception&) {
    }
    Reached(SwapStep::Placed);
    try {
      Files().Remove(record_file_);
    } catch (const std::exception&) {
    }
  }
  // What cannot be taken back stays with its record for the next run.
  void Undo() const noexcept {
    try {
      SettleRecordedSwap(record_, record_file_, backup_root_, nullptr);
    } catch (const std::exception& failure) {
      std::cerr << "[InstallLayoutRouter] undoing the swap of " << record_.HostDir.string()
                << " failed: " << failure.what() << '\n';
    }
  }

  SwapRecord record_;
  fs::path record_file_;
  fs::path backup_root_;
  std::string_view category_;
  const HostSwapSeams& seams_;
  std::stop_token cancellation_;
  std::vector<std::string> stopped_;
};

// What the new directory is built from: the live one, or its newest backup when the live
// one lacks its host, with the live one's own files laid over the backup (Overlay). Said
// in one line when it is the backup.
struct PreviousInstall {
  std::optional<fs::path> Base;
  std::optional<fs::path> Overlay;
};

PreviousInstall ChoosePreviousInstall(const fs::path& target_dir, const fs::path& backup_root,
                                      std::string_view category, std::string_view host_executable,
                                      std::int64_t now, const HostSwapSeams& seams,
                                      logging::ProgressSink* log) {
  const std::optional<InstallLayoutRouter::PreviousInBackup> from_backup =
      InstallLayoutRouter::FindPreviousInstallInBackup(target_dir, backup_root, host_executable,
                                                       now);
  if (!from_backup) {
    return {Exists(target_dir) ? std::optional<fs::path>(target_dir) : std::nullopt, std::nullopt};
  }
  ReportTo(log, "deploy[" + std::string(category) + "]: the previous install is taken from " +
                    from_backup->Backup.string() + ", the newest backup of " + target_dir.string() +
                    ": the host directory " + from_backup->Reason);
  if (seams.stop_hosts_of) seams.stop_hosts_of(target_dir, log);
  return {from_backup->Backup,
          IsRealFolder(target_dir) ? std::optional<fs::path>(target_dir) : std::nullopt};
}

// The placements of a live host directory that stays as it is because other instances'
// hosts run from it and it already holds the payload's files; nothing when no other
// instance's host runs from it. One that must change while they run is refused before
// anything is stopped or moved: stopped for the move, they would start again from the new
// folder, where the configuration beside each host is this run's.
std::optional<std::vector<PoolPlacement>> KeepWhileOtherInstancesRun(
    const InstancePoolRouter::HostDirDeployment& deployment, const fs::path& backup_root,
    std::string_view host_executable, std::int64_t now, const HostSwapSeams& seams,
    logging::ProgressSink* log) {
  if (!seams.other_instances_running_from) return std::nullopt;
  const fs::path& target = deployment.TargetDir;
  std::vector<std::string> others;
  try {
    others = seams.other_instances_running_from(target);
  } catch (const std::exception& failure) {
    // Neighbours that cannot be told may run from the folder: the swap ends before it
    // writes its record or moves anything.
    ThrowSwapFailure(Exists(target) ? kBackUpFailed : kCopyFailed, target, failure);
  }
  if (others.empty()) return std::nullopt;
  std::optional<std::vector<PoolPlacement>> placements = InstallLayoutRouter::PlacementsIfUnchanged(
      deployment.BinariesDir, target, backup_root, deployment.Label, deployment.Release,
      host_executable, now);
  const std::string hosts = text::Join(others, ", ");
  if (!placements) {
    if (seams.refuse_change_under_other_instances) {
      seams.refuse_change_under_other_instances(target, others);
    }
    ThrowSwapFailure(kBackUpFailed, target,
                     std::runtime_error("it must change for this release while hosts of other "
                                        "instances run from it (" +
                                        hosts +
                                        "), which would start again from the new folder with "
                                        "this instance's configuration; nothing was stopped "
                                        "or moved"));
  }
  ReportTo(log, "deploy[" + deployment.Label + "]: " + target.string() +
                    " already holds this release's files (each with its SHA-256 digest), and "
                    "hosts of other instances run from it (" +
                    hosts + "): it stays as it is, nothing moved and no host stopped");
  return placements;
}

}  // namespace

bool InstallLayoutRouter::SettleInterruptedSwap(const fs::path& target_dir,
                                                const fs::path& backup_root,
                                                logging::ProgressSink* log) {
  const fs::path file = SwapRecordPath(target_dir, backup_root);
  const std::optional<SwapRecordReading> reading = TryReadSwapRecord(file, target_dir);
  if (!reading) return false;
  if (!reading->Record) {
    Files().Remove(file);
    ReportTo(log, "[warn] The record of a host folder swap at " + file.string() +
                      " could not be used (" + reading->Unusable + "); it is removed, and " +
                      target_dir.string() + " is taken as it stands.");
    return true;
  }
  SettleRecordedSwap(*reading->Record, file, backup_root, log);
  return true;
}

std::optional<InstallLayoutRouter::PreviousInBackup>
InstallLayoutRouter::FindPreviousInstallInBackup(const fs::path& target_dir,
                                                 const fs::path& backup_root,
                                                 std::string_view host_executable,
                                                 std::int64_t now_utc_ticks) {
  std::string reason;
  if (!IsRealFolder(target_dir)) {
    reason = "is missing";
  } else if (!host_executable.empty() &&
             TypeReached(target_dir / common::fs::PathFromUtf8(host_executable)) !=
                 fs::file_type::regular) {
    reason = "holds no " + std::string(host_executable);
  } else {
    return std::nullopt;
  }
  const std::optional<fs::path> newest = NewestBackupOf(target_dir, backup_root, now_utc_ticks);
  if (!newest) return std::nullopt;
  return PreviousInBackup{*newest, std::move(reason)};
}

std::optional<std::vector<PoolPlacement>> InstallLayoutRouter::PlacementsIfUnchanged(
    const fs::path& payload_dir, const fs::path& target_dir, const fs::path& backup_root,
    std::string_view category, std::string_view release, std::string_view host_executable,
    std::int64_t now_utc_ticks) {
  try {
    if (FindPreviousInstallInBackup(target_dir, backup_root, host_executable, now_utc_ticks)) {
      return std::nullopt;
    }
    return InstancePoolRouter::PlacementsIfAlreadyDeployed(
        {.BinariesDir = payload_dir,
         .TargetDir = target_dir,
         .Label = std::string(category),
         .Release = std::string(release),
         .PurgeStaleManagedFiles = PurgesStaleManagedFiles(category)});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string InstallLayoutRouter::BackupName(const fs::path& target_dir, std::int64_t utc_ticks) {
  return names::SwapBackupFolderName(SwapHostPartOf(target_dir),
                                     common::time::FormatFolderStamp(utc_ticks));
}

std::string InstallLayoutRouter::BuildName(const fs::path& target_dir, std::int64_t utc_ticks) {
  return names::SwapBuildFolderName(SwapHostPartOf(target_dir),
                                    common::time::FormatFolderStamp(utc_ticks));
}

std::vector<PoolPlacement> InstallLayoutRouter::DeployServiceOrWebDir(
    const fs::path& payload_dir, const fs::path& target_dir, const fs::path& backup_root,
    std::string_view category, std::string_view release, RollbackList& rollback,
    logging::ProgressSink* log, const common::time::Clock& clock, std::string_view host_executable,
    const HostSwapSeams& seams, const std::stop_token& cancellation) {
  ThrowIfInstallCancelled(cancellation);
  try {
    SettleInterruptedSwap(target_dir, backup_root, log);
  } catch (const std::exception& failure) {
    ThrowSwapFailure(kBackUpFailed, target_dir, failure);
  }
  const std::int64_t now = clock.UtcNowTicks();
  if (std::optional<std::vector<PoolPlacement>> kept =
          KeepWhileOtherInstancesRun({.BinariesDir = payload_dir,
                                      .TargetDir = target_dir,
                                      .Label = std::string(category),
                                      .Release = std::string(release),
                                      .PurgeStaleManagedFiles = PurgesStaleManagedFiles(category)},
                                     backup_root, host_executable, now, seams, log)) {
    return std::move(*kept);
  }
  const bool had_target = Exists(target_dir);
  HostFolderSwap swap({.HostDir = target_dir,
                       .Backup = had_target ? BackupName(target_dir, now) : std::string(),
                       .Build = BuildName(target_dir, now)},
                      SwapRecordPath(target_dir, backup_root), backup_root, category, seams,
                      cancellation);
  // Before the swap's first change: its record, and the hosts stopped to build from a backup.
  ThrowIfInstallCancelled(cancellation);
  PreviousInstall previous;
  try {
    previous =
        ChoosePreviousInstall(target_dir, backup_root, category, host_executable, now, seams, log);
    swap.Record(SwapStep::Begun);
  } catch (const std::exception& failure) {
    ThrowSwapFailure(had_target ? kBackUpFailed : kCopyFailed, target_dir, failure);
  }
  std::vector<PoolPlacement> placements =
      swap.Build({.BinariesDir = payload_dir,
                  .TargetDir = target_dir,
                  .PreviousDir = previous.Base,
                  .Label = std::string(category),
                  .Release = std::string(release),
                  .PurgeStaleManagedFiles = PurgesStaleManagedFiles(category)},
                 previous.Overlay, log);
  swap.PutInPlace(log);
  const std::vector<std::string>& stopped = swap.StoppedHosts();
  if (had_target) {
    // A host started from the new directory since would hold it and run on from nowhere:
    // it stops before the old directory comes back, and the old build starts then.
    rollback.push_back([target = target_dir, backup = swap.BackupPath(), stopped,
                        stop = seams.stop_hosts_before_move, start = seams.start_hosts, log] {
      if (!stopped.empty() && stop && TypeReached(target) != fs::file_type::not_found) {
        try {
          stop(target, log);
        } catch (const std::exception& failure) {
          std::cerr << "[InstallLayoutRouter] stopping the hosts of " << target.string()
                    << " failed: " << failure.what() << '\n';
        }
      }
      if (TypeReached(target) != fs::file_type::not_found) {
        InstallSwapHelper::TryDeleteDirectory(target);
      }
      if (TypeReached(backup) != fs::file_type::not_found) Files().Rename(backup, target);
      if (!stopped.empty() && start) start(stopped, log);
    });
  }
  if (!stopped.empty() && seams.start_hosts_after_move) seams.start_hosts_after_move(stopped, log);
  return placements;
}

std::vector<InstallBackupPruner::Backup> InstallBackupPruner::EnumerateBackups(
    const std::filesystem::path& root) {
  std::vector<Backup> backups;
  for (const common::fs::FolderEntry& entry : Files().List(root)) {
    if (TypeReached(entry) != std::filesystem::file_type::directory) continue;
    const std::string name = entry.path.filename().string();
    // Only what a swap of this program named so; an operator's ".backup-…" folder stays.
    if (!common::instance_layout::IsSwapBackupFolderName(name)) continue;
    backups.push_back({std::filesystem::absolute(entry.path),
                       name.substr(common::instance_layout::kSwapBackupPrefix.size())});
  }
  return backups;
}

void InstallBackupPruner::Prune(const std::filesystem::path& root, int keep,
                                std::int64_t now_utc_ticks) {
  Prune(
      root, keep, now_utc_ticks,
      [](const std::filesystem::path& path) { Files().RemoveTree(path); }, std::cerr);
}

void InstallBackupPruner::Prune(const std::filesystem::path& root, int keep,
                                std::int64_t now_utc_ticks, const DirectoryRemover& remove_tree,
                                std::ostream& errors) {
  if (text::IsBlank(common::fs::PathUtf8(root))) return;
  if (TypeReached(root) != std::filesystem::file_type::directory) return;
  auto backups = EnumerateBackups(root);
  std::erase_if(backups, [now_utc_ticks](const Backup& backup) {
    const std::optional<std::int64_t> moment = common::time::ParseFolderStamp(StampOf(backup.Key));
    return !moment || *moment > now_utc_ticks;
  });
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
  if (text::IsBlank(common::fs::PathUtf8(path))) return;
  if (TypeReached(path) != std::filesystem::file_type::directory) return;
  try {
    Files().RemoveTree(std::filesystem::absolute(path));
  } catch (const std::exception& failure) {
    errors << "[InstallSwapHelper] cleanup of " << path.string() << " failed: " << failure.what()
           << '\n';
  }
}

}  // namespace morvantel::core::framework
