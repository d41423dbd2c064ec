/*
 * Runs the removal of one instance from a machine as a fixed chain of stages over one shared run
 * state. The public overloads narrow a typed name to a parsed one, then to a layout and the
 * manifest found for it, and the last overload drives the stages. A stage that fails does not stop
 * the chain: services and web site note their scope as failed, and the file stage, which comes
 * after them, deletes nothing while that list holds anything. Files go last because the manifest
 * among them is what a repeated run works from.
 */
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_report.h"

#include <array>
#include <optional>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/folder_run_leftovers.h"
#include "core/install_folder/setup_manifests.h"
#include "core/uninstall/instance_file_remover.h"
#include "core/uninstall/neighbour_guard.h"
#include "core/uninstall/written_files.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::uninstall {

using install_folder::RecordedInstance;
using install_folder::RemoveFolderRunLeftovers;

namespace {

using common::instance_layout::InstanceLayout;
using serialization::InstallManifest;

std::string_view TrueOrFalse(bool value) {
  return value ? "True" : "False";
}

constexpr std::string_view kDerivedNamesConsequence =
    " - falling back to derived service names. The nginx site, the polkit rule and the service "
    "account cannot be identified in this mode and will NOT be touched.";

// Tells three cases apart: no manifest, a torn one, and one that reads. The first two share the
// same ending, since both leave the run with nothing but derived names.
void ReportManifestFound(const InstallManifest* manifest, const std::string& torn_manifest,
                         logging::ProgressSink* progress) {
  if (manifest == nullptr) {
    ReportTo(progress,
             (torn_manifest.empty() ? std::string("[warn] No install manifest found")
                                    : "[warn] The install manifest " + torn_manifest +
                                          " is torn: it does not read as an install manifest") +
                 std::string(kDerivedNamesConsequence));
    return;
  }
  ReportTo(progress, "Install manifest: " + std::string(Text(manifest->Paths->ManifestPath)));
  // Only a partial status earns the second line. The failure clause is added just when a code was
  // recorded, so a blank code gives "(manifest status=partial)" with nothing after it.
  if (!serialization::IsPartialStatus(manifest->Status)) return;
  std::string failure;
  if (!common::text::IsBlank(Text(manifest->FailureCode))) {
    failure = ", failure " + std::string(Text(manifest->FailureCode));
  }
  ReportTo(progress, "[warn] This instance was left HALF-INSTALLED (manifest status=partial" +
                         failure + ") - cleaning up exactly what the manifest recorded.");
}

// Only words the refusal; the file stage is what skips the deletion. If the services scope failed
// and the web site went through, the first message names services and the second lists the web
// site among the completed scopes.
void ReportFileRefusal(const InstallManifest* manifest, const std::vector<std::string>& failed,
                       const std::vector<std::string>& completed, logging::ProgressSink* progress) {
  ReportTo(progress,
           "[warn] REFUSING to delete files: these scope(s) did not complete: " +
               common::text::Join(failed, ", ") +
               ". Deleting the tree would remove the uninstall script and the install manifest - "
               "the only records of what is still registered on this machine - and the leftovers "
               "could never be identified again. Fix the cause above and run the same uninstall "
               "again; every step is idempotent and the manifest records what is already done.");
  if (manifest == nullptr || !manifest->Paths) return;
  const std::string_view path = Text(manifest->Paths->ManifestPath);
  if (common::text::IsBlank(path)) return;
  ReportTo(progress, "The manifest is kept at " + std::string(path) +
                         " (completedScopes: " + common::text::Join(completed, ", ") + ").");
}

// The instance the given name stands for, by the install's own name rule. A name that rule
// refuses (one that looks like a path among them) names no instance: removing on a guess
// could take another instance's files.
common::instance_layout::InstanceName ParsedGivenName(std::string_view instance_name) {
  // Tested before the parse so that a missing name gets its own message instead of one of the name
  // rule's refusals.
  if (common::text::IsBlank(instance_name)) {
    throw common::errors::ArgumentError("instanceName", "Instance name is required.");
  }
  const common::instance_layout::InstanceName::Parsed parsed =
      common::instance_layout::InstanceName::Parse(instance_name);
  if (!parsed) throw common::errors::ArgumentError("instanceName", parsed.Refusal().message);
  return *parsed;
}

// Swaps in the manifest's spelling of the name, but only when it is the same instance by the
// name's own comparison. Given "prod" and a record of "Prod", the derived names follow "Prod".
// Without a manifest, or with one that names no instance or a different one, the given layout
// stands. The folder is the given one in either case.
InstanceLayout LayoutOfRecordedName(const InstanceLayout& given, const InstallManifest* manifest) {
  if (manifest == nullptr) return given;
  std::optional<common::instance_layout::InstanceName> recorded = RecordedInstance(*manifest);
  if (!recorded || !recorded->SameInstance(given.Name())) return given;
  return InstanceLayout(given.InstallDir(), std::move(*recorded));
}

// The returned function keeps a reference to the services, so it must be made from an object that
// outlives it, here the uninstaller's own member. It builds a new query on each call.
ServicePresence PresenceOf(const InstanceUninstallerServices& services) {
  return [&services](std::string_view name) {
    const platform::ServiceQuery query(&services.machine, services.runner);
    return query.ServiceExists(name);
  };
}

ServiceImagePath ImagePathsOf(const InstanceUninstallerServices& services) {
  return [&services](std::string_view name) {
    const platform::ServiceQuery query(&services.machine, services.runner);
    return query.RegisteredImagePath(name);
  };
}

// Adds the file step's outcome, and the neighbour guard's check that follows it, to the
// run's.
void AddFileStep(UninstallResult& result, const UninstallResult& file_step,
                 NeighbourCheck neighbours) {
  // Ok can only be lost here, not regained: a clean file step does not hide an earlier failed
  // stage, and a neighbour check other than Intact spoils a run whose own steps all went well.
  result.Ok = file_step.Ok && neighbours == NeighbourCheck::Intact && result.Ok;
  // Incomplete works the other way round from Ok: once either side sets it, it stays set.
  result.Incomplete = file_step.Incomplete || result.Incomplete;
  result.Neighbours = neighbours;
  result.Survivors.insert(result.Survivors.end(), file_step.Survivors.begin(),
                          file_step.Survivors.end());
  result.Refused.insert(result.Refused.end(), file_step.Refused.begin(), file_step.Refused.end());
  result.Kept.insert(result.Kept.end(), file_step.Kept.begin(), file_step.Kept.end());
}

}  // namespace

InstanceUninstaller::InstanceUninstaller(InstanceUninstallerServices services)
    : services_(std::move(services)) {
  // Looks at the member, not the parameter, which has already been moved from. Either hook missing
  // is refused here, before a run could begin.
  if (!services_.environment || !services_.temp_folder) {
    throw common::errors::ArgumentNullError("services");
  }
}

UninstallResult InstanceUninstaller::UninstallAsync(std::string_view instance_name,
                                                    std::string_view install_dir, bool delete_files,
                                                    UninstallScope scope,
                                                    logging::ProgressSink* progress,
                                                    std::stop_token ct,
                                                    const RunLockRelease& release_run_lock) const {
  // A refused name throws out of this call before any folder is looked at or any progress is
  // reported.
  return UninstallAsync(ParsedGivenName(instance_name), install_dir, delete_files, scope, progress,
                        std::move(ct), release_run_lock);
}

UninstallResult InstanceUninstaller::UninstallAsync(
    const common::instance_layout::InstanceName& instance_name, std::string_view install_dir,
    bool delete_files, UninstallScope scope, logging::ProgressSink* progress, std::stop_token ct,
    const RunLockRelease& release_run_lock) const {
  const InstanceLayout given = GivenLayout(install_dir, instance_name);
  // The manifest found here is a temporary that lives until this return statement is done, which
  // covers the whole run that refers to it.
  return UninstallAsync(given, FindManifest(given, services_.clock), delete_files, scope, progress,
                        std::move(ct), release_run_lock);
}

// What the stages hand to one another. It holds references to the found manifest and the lock
// release, so it must not outlive the call that built it.
struct InstanceUninstaller::UninstallRun {
  // The instance as the install recorded it, letter case included, so that the derived
  // names and folders are the ones it made.
  InstanceLayout layout;
  const FoundManifest& found;
  // Null both when no manifest was found and when the one found is torn; found.Torn tells the two
  // apart.
  const InstallManifest* manifest;
  UninstallScope scope;
  // True only if the caller asked for deletion and the scope includes files. Asking for deletion
  // with a services-only scope gives false, and the file stage then reports the files as
  // untouched.
  bool effectiveFileDelete;
  logging::ProgressSink* progress;
  std::stop_token ct;
  const RunLockRelease& release_run_lock;
  InstanceFileRemover files;
  // Empty until SweepAndSnapshot fills it, along with the snapshot. The file stage dereferences
  // both without a check, so that stage has to run first.
  std::optional<NeighbourGuard> neighbours = {};
  // Taken before anything is removed, so that the end of the run can tell what it took away.
  std::optional<NeighbourSnapshot> snapshot = {};
  // Set only when files are to be deleted and there is no manifest; otherwise the file step is
  // handed a null proof.
  std::optional<InstallProof> proof = {};
  std::vector<std::string> completed = {};  // the scopes recorded as completed
  std::vector<std::string> failed = {};     // the scopes asked for that did not complete, in order
  UninstallResult result = {};
};

UninstallResult InstanceUninstaller::UninstallAsync(const InstanceLayout& given,
                                                    const FoundManifest& found, bool delete_files,
                                                    UninstallScope scope,
                                                    logging::ProgressSink* progress,
                                                    std::stop_token ct,
                                                    const RunLockRelease& release_run_lock) const {
  const InstallManifest* manifest = found.Get();
  UninstallRun run{
      .layout = LayoutOfRecordedName(given, manifest),
      .found = found,
      .manifest = manifest,
      .scope = scope,
      .effectiveFileDelete = delete_files && HasFlag(scope, UninstallScope::Files),
      .progress = progress,
      .ct = std::move(ct),
      .release_run_lock = release_run_lock,
      .files = InstanceFileRemover(services_.machine, services_.clock, services_.file_removal,
                                   ImagePathsOf(services_)),
  };
  ReportTo(progress,
           "Uninstalling instance '" + run.layout.InstanceName() + "' (scope=" + ToString(scope) +
               ", deleteFiles=" + std::string(TrueOrFalse(delete_files)) +
               ", effectiveFileDelete=" + std::string(TrueOrFalse(run.effectiveFileDelete)) + ")");
  // The stages in their order: each says whether the next one runs.
  static constexpr std::array<Stage, 7> kStages = {
      &InstanceUninstaller::EndWhenNothingInstalled,
      &InstanceUninstaller::SweepAndSnapshot,
      &InstanceUninstaller::DeregisterStage,
      &InstanceUninstaller::ServicesStage,
      &InstanceUninstaller::WebSiteStage,
      &InstanceUninstaller::FilesStage,
      &InstanceUninstaller::SayHowItEnded,
  };
  // Only the first stage ends the run early. The others go on whatever their outcome, so a failed
  // service step still lets the web site be removed and the closing line be said.
  for (const Stage stage : kStages) {
    if ((this->*stage)(run) == StageOutcome::EndRun) break;
  }
  // The result is a member of a local, which a plain return would copy; the move avoids that.
  return std::move(run.result);
}

InstanceUninstaller::StageOutcome InstanceUninstaller::EndWhenNothingInstalled(
    UninstallRun& run) const {
  // The probes come last in the condition, so they run only when there is neither a readable nor a
  // torn manifest. A torn one already shows that something was installed.
  if (run.manifest != nullptr || !run.found.Torn.empty() ||
      !FindsNothingOf(run.layout, run.files)) {
    return StageOutcome::GoOn;
  }
  // A name given wrong, or an instance removed before: a run that removes nothing of the
  // instance says so rather than report a removal.
  ReportTo(run.progress, "Instance '" + run.layout.InstanceName() +
                             "' is not installed here: nothing was removed.");
  run.result.NothingInstalled = true;
  // What a killed first install left (its write probe, a record's temporary) is no part of
  // any instance, and no other run would ever take it, nor the folder it alone keeps.
  if (RemoveFolderRunLeftovers(run.layout.InstallDir(), &run.layout, run.progress) &&
      run.effectiveFileDelete) {
    // The sweep is the first operand above, so it runs even when files are not to be deleted; only
    // this pruning depends on that. The lock release goes along because the lock's file would keep
    // the folder from being empty.
    run.files.PruneSweptInstallFolder(run.layout.InstallDir(), run.release_run_lock, run.progress);
  }
  return StageOutcome::EndRun;
}

InstanceUninstaller::StageOutcome InstanceUninstaller::SweepAndSnapshot(UninstallRun& run) const {
  ReportManifestFound(run.manifest, run.found.Torn, run.progress);
  // Under the caller's lock of the folder: no run is at work on them.
  RemoveFolderRunLeftovers(run.layout.InstallDir(), &run.layout, run.progress);
  // Built for each run that gets past the first stage, even one that deletes no files, although
  // only the file stage asks it for the final check.
  run.neighbours.emplace(services_.machine, services_.clock, PresenceOf(services_));
  // Before anything is removed, so that the end of the run can tell what it took away.
  run.snapshot = run.neighbours->SnapshotOtherInstances(run.manifest, run.layout, run.progress);
  // Without a manifest only what an install wrote says the folders are the instance's; its
  // services are among that, so they are looked at before the service step removes them.
  if (run.effectiveFileDelete && run.manifest == nullptr) {
    // Must stay ahead of ServicesStage: with the services gone, part of the evidence would be gone
    // too, and the file step would judge the folders on less.
    run.proof = run.files.ProveInstall(run.layout);
  }
  return StageOutcome::GoOn;
}

InstanceUninstaller::StageOutcome InstanceUninstaller::DeregisterStage(UninstallRun& run) const {
  // Called whatever the scope. A false answer only leaves the scope unrecorded: it does not join
  // the failed list, so it does not hold back the file deletion.
  if (DeregisterFromMainAsync(run.manifest, run.layout.InstallDir(), run.progress, run.ct)) {
    RecordScope(run.manifest, run.layout.InstallDir(), run.completed,
                serialization::kScopeDeregister, run.progress);
  }
  return StageOutcome::GoOn;
}

InstanceUninstaller::StageOutcome InstanceUninstaller::ServicesStage(UninstallRun& run) const {
  if (!HasFlag(run.scope, UninstallScope::Services)) {
    ReportTo(run.progress, "Services: untouched (not in scope).");
    return StageOutcome::GoOn;
  }
  if (RemoveServices(run.manifest, run.layout, run.progress, run.ct, &run.result)) {
    RecordScope(run.manifest, run.layout.InstallDir(), run.completed, serialization::kScopeServices,
                run.progress);
  } else {
    // This entry is what makes the file stage refuse later. StepFailed marks the result, while the
    // list supplies the scope names for the refusal message.
    run.failed.emplace_back(serialization::kScopeServices);
    run.result.StepFailed();
  }
  return StageOutcome::GoOn;
}

InstanceUninstaller::StageOutcome InstanceUninstaller::WebSiteStage(UninstallRun& run) const {
  // Out of scope is passed over without a word and is not a failure, so it does not block the file
  // stage.
  if (!HasFlag(run.scope, UninstallScope::WebSite)) return StageOutcome::GoOn;
  if (RemoveIis(run.manifest, run.layout, run.progress, &run.result)) {
    RecordScope(run.manifest, run.layout.InstallDir(), run.completed, serialization::kScopeWebsite,
                run.progress);
  } else {
    run.failed.emplace_back(serialization::kScopeWebsite);
    run.result.StepFailed();
  }
  return StageOutcome::GoOn;
}

InstanceUninstaller::StageOutcome InstanceUninstaller::FilesStage(UninstallRun& run) const {
  if (!run.effectiveFileDelete) {
    ReportTo(run.progress, "Files: untouched.");
    return StageOutcome::GoOn;
  }
  // Counts only scopes that were asked for and failed. A run with the files scope alone finds the
  // list empty and goes on to delete, whatever is still registered.
  if (!run.failed.empty()) {
    ReportFileRefusal(run.manifest, run.failed, run.completed, run.progress);
    run.result.StepFailed();
    return StageOutcome::GoOn;
  }
  // A statement of its own, so the deletion is over before the neighbours are compared with the
  // snapshot. The hooks refer to run.layout, which outlives this call.
  const UninstallResult fileStep = run.files.DeleteFiles(
      run.manifest, run.layout, run.progress, run.ct, run.proof ? &*run.proof : nullptr,
      FileStepHooksFor(run.layout, run.manifest, run.progress, run.release_run_lock));
  AddFileStep(run.result, fileStep,
              run.neighbours->CheckOtherInstances(&*run.snapshot, run.progress));
  return StageOutcome::GoOn;
}

InstanceUninstaller::StageOutcome InstanceUninstaller::SayHowItEnded(UninstallRun& run) const {
  // The operator's files it kept are part of what the run did, said where it ends.
  const UninstallResult& result = run.result;
  ReportTo(run.progress,
           "Uninstall of '" + run.layout.InstanceName() + "' " +
               (result.Ok ? "complete" : "completed with warnings") +
               (result.Kept.empty() ? "" : "; kept " + DescribeKeptFiles(result.Kept)) + ".");
  return StageOutcome::GoOn;
}

// Asks the same question as the first stage of a run, without starting one. It looks the manifest
// up itself; the other overload takes one already found.
bool InstanceUninstaller::FindsNoInstall(const common::instance_layout::InstanceName& instance_name,
                                         std::string_view install_dir) const {
  const InstanceLayout given = GivenLayout(install_dir, instance_name);
  return FindsNoInstall(given, FindManifest(given, services_.clock));
}

bool InstanceUninstaller::FindsNoInstall(const InstanceLayout& instance,
                                         const FoundManifest& found) const {
  if (found.Manifest || !found.Torn.empty()) return false;
  const InstanceFileRemover files(services_.machine, services_.clock, services_.file_removal,
                                  ImagePathsOf(services_));
  return FindsNothingOf(instance, files);
}

// Looks for traces in three places, and one hit is enough to say no: proof in the folders, a
// service under a derived name, then the web site. A folder deleted by hand therefore still counts
// as installed while one of its services is registered.
bool InstanceUninstaller::FindsNothingOf(const InstanceLayout& layout,
                                         const InstanceFileRemover& files) const {
  if (files.ProveInstall(layout).Proven()) return false;
  const platform::ServiceQuery query(&services_.machine, services_.runner);
  for (const std::string& service : layout.ServiceNames()) {
    if (query.ServiceExists(service)) return false;
  }
  // A configuration that cannot be read may hold the site: only an absent one is nothing.
  return IisSitePresence(layout, layout.IisSiteName()) == SitePresence::Absent;
}

// The hooks capture the layout by reference and the manifest as a pointer, so they are good only
// while the run that made them lasts.
FileStepHooks InstanceUninstaller::FileStepHooksFor(const InstanceLayout& layout,
                                                    const InstallManifest* manifest,
                                                    logging::ProgressSink* progress,
                                                    const RunLockRelease& release_run_lock) const {
  return FileStepHooks{
      .drop_queued_registrations =
          [this, &layout, progress](const std::string& instance_id, UninstallResult& result) {
            DropQueuedRegistrations(layout, instance_id, result, progress);
          },
      .remove_leftovers_elsewhere =
          [this, &layout, manifest, progress](UninstallResult& result) {
            // The result here is the file step's own. FinishFileStep calls this before it decides
            // about the manifest, so anything these two report as a survivor keeps the manifest
            // for the next run.
            RemoveConsoleShortcut(layout, manifest, result, progress);
            RemoveOfflineStaging(layout, result, progress);
          },
      .release_run_lock = release_run_lock,
  };
}

// True when the name is exactly what the instance and one of the roles compose to, ignoring case.
// The whole name is compared, so one with something added at the end does not match, and an empty
// list of roles matches nothing.
bool InstanceUninstaller::IsInstanceScopedName(
    std::string_view name, const common::instance_layout::InstanceName& instance,
    std::initializer_list<std::string_view> roles) {
  for (std::string_view role : roles) {
    if (common::text::EqualsIgnoreCaseInvariant(
            name, common::instance_layout::ComposeInstanceScopedName(instance.Text(), role))) {
      return true;
    }
  }
  return false;
}

}  // namespace morvantel::core::uninstall
