#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/install_manifest_records.h"
#include "core/uninstall/file_removal.h"
#include "core/uninstall/uninstall_result.h"
#include "platform/machine/machine.h"

namespace morvantel::core::uninstall {

// The image path a Windows service of that name is registered with (Windows form, quotes
// included); nothing when there is no such service.
using ServiceImagePath = std::function<std::optional<std::string>(std::string_view name)>;
// Lets go of the run's own lock of the installation folder. The file step calls it once,
// just before it prunes "Setup" and the root, so that the lock's file keeps no folder and
// shows in no report.
using RunLockRelease = std::function<void()>;

// What the uninstaller removes beside the file step's own deletions, and the lock it lets
// go of, each at the point of the step that keeps a removal cut short repeatable. The file
// step calls them only when the folder holds the instance (a manifest of it, or the proof
// of InstanceFileRemover::ProveInstall): what they remove is found by the instance's name
// and id, and a folder that proves nothing names no instance.
struct FileStepHooks {
  // Drops the instance's queued store registrations of the id: called before anything is
  // deleted, with the id the step read (never empty). What could not be dropped goes into
  // the result as a survivor.
  std::function<void(const std::string& instance_id, UninstallResult& result)>
      drop_queued_registrations = {};
  // Removes what the install left for the instance outside the installation folder (its
  // console shortcut, its offline staging): called once the instance's folders are gone
  // and before its manifest, the record of what is left, goes.
  std::function<void(UninstallResult& result)> remove_leftovers_elsewhere = {};
  // Called once, after the manifest is gone and just before the "Setup" folder and the
  // root are pruned.
  RunLockRelease release_run_lock = {};
};

// What an install of the instance wrote into the installation folder, found when no
// manifest records the instance: the only grounds on which the file step deletes its
// derived folders. Folder names prove nothing (an operator's tree may hold "Setup", "Web"
// or "Apps\Instance\<name>"), and neither does anything the run itself makes (its lock,
// the "Setup" folder the lock needs): so the proof is judged on the folder as it stood
// before the run changed anything.
struct InstallProof {
  // The instance's own fingerprint ("Apps\Instance\<name>\Cache\instance.fingerprint"),
  // a GUID in lower-case hyphenated form; empty when there is none.
  std::string Fingerprint;
  // The instance's services (by its scoped names) whose registered executable lies in the
  // installation folder.
  std::vector<std::string> Services;
  // The instance's own manifest file, there although it no longer reads (a torn write):
  // its path; empty when there is none, or when it reads and records another instance.
  std::string ManifestFile;

  bool Proven() const { return !Fingerprint.empty() || !Services.empty() || !ManifestFile.empty(); }
};

namespace file_step {
// One folder the file step is to remove, as named and as normalised.
struct Target;
}  // namespace file_step

// The file step of the instance uninstaller: deletes only the directories that the install
// manifest records for the instance, and of those only the ones inside the install root
// (an entry elsewhere is refused with a "[warn] " line), keeps everything that other
// instances of the same install root still use, never deletes the install root or a drive
// root, and prunes the directories the deletion left empty. Whether the other instances on
// the machine came through intact is the neighbour guard's to tell (NeighbourGuard).
//
// Paths are native paths of this machine. Every decision about where a path lies ("inside
// the instance folder", "the install root itself") is taken on normalised absolute paths,
// component by component and exactly, as this file system tells letter case apart; and
// deletion never follows a link out of the install root (see FileRemoval).
class InstanceFileRemover {
 public:
  // The machine gives its drive roots, which are never deleted; files are removed through
  // the removal given, or this machine's own without one. The clock is the one the
  // instances' manifests are read with. The image paths, when given, let a service of the
  // instance prove an install that no manifest records.
  InstanceFileRemover(const platform::Machine& machine, const common::time::Clock& clock,
                      FileRemoval* removal = nullptr, ServiceImagePath image_paths = {});

  // Deletes the instance's recorded directories (or, without a record, the derived ones,
  // and only where the proof says an install of this instance wrote to the folder),
  // leftover backup and staging folders, and its manifest; in a shared install root only
  // what is private to the instance. A target that holds or is another instance's folder,
  // or the install manifests, is refused; so is one that is or holds another installation
  // folder, or the program of a service still registered (one this run left alone): those
  // stay whole. A root is shared while its "Setup" folder holds
  // another instance's manifest, or a file under a manifest's name that does not read
  // (it may be another instance's torn record).
  //
  // Of the installation folder's Web and Logs only what this program wrote there goes
  // (WrittenFiles: what the instance's pool ledger names, the hosts' configuration, the
  // portal's run-time folders, the per-install logs); every other file there stays, named in
  // a line and among the result's Kept. Without a readable ledger Web goes whole, as the
  // manifest records it, and a line says so.
  //
  // The instance's id is read first: its own fingerprint, else, in an unshared root, the
  // root's copy. Then, in this order: the hooks drop its queued registrations; the targets
  // go, the instance's own folder (with the pool ledger) last; the root's copy of the id goes when
  // the instance's folder is gone and nothing in "Setup" may be another instance's (the last
  // instance of the root); the hooks remove what lies outside the folder; the emptied folders are
  // pruned (the root's "Cache" among them for the last instance); then the manifest, the run's lock
  // (hooks), "Setup" and the root. The manifest going last makes a run that was cut short anywhere
  // before it repeatable: the next run finds the manifest, and with it what is left. For the same
  // reason a run that leaves a survivor keeps the manifest (and says so): it goes only once
  // nothing the run was to remove is still there. A run that cannot read the machine's
  // services cannot tell a folder another program's service runs from, so it deletes
  // nothing: the instance's folders are its survivors, and the manifest stays.
  //
  // Ok when every deletion succeeded and nothing was refused; Survivors says what could not
  // be deleted (for the last instance of the root also the root's copy of its id, and the
  // root's "Cache" left empty), Refused what a protection rule kept; Neighbours stays
  // NotRun, for the neighbour guard's check that follows. proof: taken before the run
  // changed anything (ProveInstall); none: taken now. instance: the instance being removed in
  // its installation folder (normal, as core::input::InstallFolder::Parse makes it), named as its
  // manifest records it when that name stands for the one given (the uninstaller resolves that
  // where it reads the manifest). Throws UninstallCancelledError when the token is triggered before
  // a target.
  UninstallResult DeleteFiles(const serialization::InstallManifest* manifest,
                              const common::instance_layout::InstanceLayout& instance,
                              logging::ProgressSink* progress, std::stop_token ct = {},
                              const InstallProof* proof = nullptr,
                              const FileStepHooks& hooks = {}) const;

  // What of an install of the instance the installation folder holds: the instance's own
  // fingerprint (a GUID, not reached through a link), its own manifest file when that no
  // longer reads, and its services registered with an executable inside the folder (with
  // image paths only).
  InstallProof ProveInstall(const common::instance_layout::InstanceLayout& layout) const;

  // For a folder that holds nothing of the instance, once the sweep of what killed runs
  // left there removed something: lets go of the run's lock, then prunes "Setup" and the
  // root, each only when empty, as the file step ends. A root that holds anything else stays,
  // named with what it holds.
  // install_dir: normal, as the uninstaller's layout carries it.
  void PruneSweptInstallFolder(const std::filesystem::path& install_dir,
                               const RunLockRelease& release_run_lock,
                               logging::ProgressSink* progress) const;

 private:
  // What one file step works with: its targets and the rules that keep the shared ones.
  struct Plan;

  // The targets, and what tells this instance's from the shared ones; none (reported)
  // when no manifest records the instance and nothing proves an install of it.
  std::optional<Plan> PlanFileStep(const serialization::InstallManifest* manifest,
                                   const common::instance_layout::InstanceLayout& instance,
                                   const InstallProof* proof, UninstallResult& result,
                                   logging::ProgressSink* progress) const;
  static void ReportSharedInstall(const Plan& plan, logging::ProgressSink* progress);
  // The file step of a run that cannot read the machine's services (`why`): it deletes
  // nothing, names the instance's folders as survivors and keeps the manifest.
  static void KeepFilesUnjudged(const Plan& plan, std::string_view why, UninstallResult& result,
                                logging::ProgressSink* progress);

  // Deletes the files a killed run left in the root, or keeps them in a shared root.
  void DeleteLeftoverFiles(const Plan& plan, UninstallResult& result,
                           logging::ProgressSink* progress) const;
  // Deletes the target, keeps it as shared, or refuses it.
  void DeleteOrKeepTarget(const Plan& plan, const file_step::Target& target,
                          UninstallResult& result, logging::ProgressSink* progress) const;
  // Deletes what this program wrote in the installation folder's Web or Logs, keeping and
  // naming the rest (WrittenFiles).
  void DeleteJudgedTarget(const Plan& plan, const file_step::Target& target,
                          UninstallResult& result, logging::ProgressSink* progress) const;
  // Whether the target must not be deleted (reported as a warning).
  bool RefuseTarget(const Plan& plan, const file_step::Target& target,
                    logging::ProgressSink* progress) const;
  // Whether the target is or holds another installation folder (InstallationFolders), or a
  // program a registered service runs: either stays, named in a warning.
  bool KeepsAnotherInstallation(const Plan& plan, const file_step::Target& target,
                                logging::ProgressSink* progress) const;
  bool DeleteTarget(const file_step::Target& target, const std::filesystem::path& root,
                    logging::ProgressSink* progress) const;
  // The instance's id: its own fingerprint, else in an unshared root the root's copy.
  static std::string RemovedInstanceId(const Plan& plan, const InstallProof* proof);
  // The root's copy of the id, what lies outside the folder, the emptied folders, the
  // manifest, the lock, "Setup" and the root.
  void FinishFileStep(const Plan& plan, const std::string& instance_id, const FileStepHooks& hooks,
                      UninstallResult& result, logging::ProgressSink* progress) const;
  // Deletes the instance's own manifest file (the plan's).
  bool DeleteManifest(const Plan& plan, logging::ProgressSink* progress) const;
  // Deletes the root's "Cache"/"instance.fingerprint" when it holds the instance's id (the
  // caller knows that no other instance's record stays in the root).
  void DeleteRootFingerprint(const Plan& plan, const std::string& instance_id,
                             UninstallResult& result, logging::ProgressSink* progress) const;
  // Every emptied folder but "Setup", deepest first; the root's "Cache" too once the last
  // instance of the root is gone.
  void PruneEmptyDirectories(const Plan& plan, bool last_instance_gone,
                             logging::ProgressSink* progress) const;
  bool TryRemoveEmptyDirectory(const std::filesystem::path& dir, std::string_view label,
                               const std::filesystem::path& root,
                               logging::ProgressSink* progress) const;
  // Removes the root when empty; a root that still holds entries is named with the rule
  // this removal followed and the files it kept (DescribeRemovalRule).
  void PruneInstallRootIfEmpty(const Plan& plan, const std::vector<std::string>& kept,
                               logging::ProgressSink* progress) const;
  // Lets go of the run's lock, then prunes "Setup" and the root, each only when empty.
  void PruneSetupAndRoot(const Plan& plan, const RunLockRelease& release_run_lock,
                         const std::vector<std::string>& kept,
                         logging::ProgressSink* progress) const;
  FileRemoval& Removal() const;

  platform::Machine machine_;
  const common::time::Clock& clock_;
  FileRemoval* removal_;         // none: this machine's own
  ServiceImagePath imagePaths_;  // none: no service proves an install
};

}  // namespace morvantel::core::uninstall
