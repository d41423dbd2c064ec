#include "core/uninstall/instance_file_remover.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <set>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/path_join.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_fingerprint.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/uninstall/installation_folders.h"
#include "core/uninstall/removal_path_rules.h"
#include "core/uninstall/setup_manifests.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "core/uninstall/uninstall_report.h"
#include "core/uninstall/written_files.h"
#include "platform/services/instance_services.h"
#include "platform/services/registered_programs.h"

namespace morvantel::core::uninstall {

namespace fs = std::filesystem;
using common::fs::JoinPath;
using common::text::EqualsIgnoreCaseInvariant;
using common::text::IsBlank;
using serialization::InstallManifest;

namespace {

namespace layout_names = common::instance_layout::layout_names;
using common::instance_layout::InstallFolderLayout;
using common::instance_layout::InstanceLayout;
using layout_names::kAppsFolder;
using layout_names::kServicesFolder;
using layout_names::kSetupFolder;
using layout_names::kUpdateServiceFolder;
constexpr std::string_view kEmptyLeftoverLabel = "empty leftover";
// Enough for any install tree; a walk up never loops, the bound only guards odd paths.
constexpr int kMaxPruneSteps = 32;

const serialization::InstallManifestPaths& RecordedPathsOf(const InstallManifest* manifest) {
  static const serialization::InstallManifestPaths noPaths;
  return manifest != nullptr && manifest->Paths ? *manifest->Paths : noPaths;
}

// Appends a non-blank path the list does not hold yet (compared ignoring case).
void AddIfSet(std::vector<std::string>& list, std::string_view path) {
  if (IsBlank(path)) return;
  for (const std::string& held : list) {
    if (EqualsIgnoreCaseInvariant(held, path)) return;
  }
  list.emplace_back(path);
}

// ---- Targets -----------------------------------------------------------------------------

// The directories the manifest records for the instance, in its order.
std::vector<std::string> RecordedTargets(const serialization::InstallManifestPaths& paths) {
  std::vector<std::string> targets;
  AddIfSet(targets, Text(paths.InstanceDir));
  if (paths.HostDirs) {
    for (const auto& hostDir : *paths.HostDirs) AddIfSet(targets, Text(hostDir));
  }
  AddIfSet(targets, Text(paths.WebDir));
  AddIfSet(targets, Text(paths.LogsDir));
  return targets;
}

// The directories an instance of that name has under install_dir when no manifest says:
// its instance folder, the three host folders, "Web", "Logs" and "Cache".
std::vector<std::string> DerivedTargets(const InstanceLayout& layout) {
  std::vector<std::string> targets;
  for (const fs::path& dir : {layout.InstanceDir(), layout.ApplicationServiceDir(),
                              layout.WorkflowServiceDir(), layout.UpdateServiceDir(),
                              layout.WebDir(), layout.InstallLogsDir(), layout.InstallCacheDir()}) {
    AddIfSet(targets, dir.string());
  }
  return targets;
}

void ReportUnprovenInstall(std::string_view install_dir,
                           const std::optional<InstanceLayout>& layout,
                           logging::ProgressSink* progress) {
  const std::string fingerprint = layout ? layout->FingerprintPath().string() : std::string();
  ReportTo(progress, "Files: nothing deleted - " + std::string(install_dir) +
                         " holds no install manifest of this instance and nothing an install of "
                         "it wrote (no instance fingerprint " +
                         fingerprint + ", no service of this instance whose executable lies in " +
                         std::string(install_dir) + "); folders there are not deleted on a guess.");
}

void ReportUnrecordedHostDir(const InstallManifest* manifest,
                             const std::vector<std::string>& targets, std::string_view install_dir,
                             logging::ProgressSink* progress) {
  if (IsBlank(install_dir)) return;
  const auto dir =
      NormalizeRootPath(JoinPath(install_dir, {kServicesFolder, kUpdateServiceFolder}));
  std::error_code error;
  if (!dir || !fs::is_directory(*dir, error)) return;
  for (const std::string& target : targets) {
    const auto normal = NormalizeRootPath(target);
    if (!normal) continue;
    if (common::fs::IsInsideOrSameFolder(*normal, *dir)) {
      return;
    }
  }
  const std::string text =
      dir->string() +
      " exists but the install manifest does not record it (paths.hostDirs) - NOT deleted, "
      "because nothing the manifest did not record is deleted. Remove it by hand once you have "
      "confirmed no other instance uses it.";
  const bool finished = manifest != nullptr && !serialization::IsPartialStatus(manifest->Status);
  ReportTo(progress, finished ? "[warn] " + text : text);
}

// Adds the backups of host-directory swaps and the staging folders left directly under the
// root; false when the root could not be listed.
// The folders (or files) directly in `dir` whose names are of one of the forms, in name
// order; links are not taken.
void AddRunMadeEntries(const fs::path& dir, std::initializer_list<bool (*)(std::string_view)> forms,
                       bool folders, std::vector<std::string>& found) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return;
  const std::vector<fs::directory_entry> entries = EntriesInNameOrder(dir, error);
  if (error) throw fs::filesystem_error("cannot list folder", dir, error);
  for (const auto is_run_made : forms) {
    for (const fs::directory_entry& entry : entries) {
      std::error_code entryError;
      const fs::file_status status = entry.symlink_status(entryError);
      const bool kind = folders ? fs::is_directory(status) : fs::is_regular_file(status);
      if (kind && is_run_made(entry.path().filename().string())) {
        AddIfSet(found, entry.path().string());
      }
    }
  }
}

// What killed install runs left in the installation folder, only in the forms the install
// names them, never an operator's folder or file that merely begins like one: the swaps'
// backups and their build folders (beside the host folders: in the root for "Web", in
// "Services" for the services' hosts), the online installs' staging folders, and the swaps'
// records with their temporaries. False (reported) when the folder could not be listed.
bool AddLeftovers(std::vector<std::string>& targets, std::vector<std::string>& files,
                  std::string_view install_dir, logging::ProgressSink* progress) {
  if (IsBlank(install_dir)) return true;
  const fs::path dir = common::fs::PathFromUtf8(install_dir);
  std::error_code error;
  if (!fs::exists(dir, error)) return true;
  namespace names = common::instance_layout;
  try {
    AddRunMadeEntries(dir,
                      {names::IsSwapBackupFolderName, names::IsInstallStagingFolderName,
                       names::IsSwapBuildFolderName},
                      /*folders=*/true, targets);
    AddRunMadeEntries(dir / layout_names::kServicesFolder, {names::IsSwapBuildFolderName},
                      /*folders=*/true, targets);
    AddRunMadeEntries(dir, {names::IsSwapRecordFileName}, /*folders=*/false, files);
    for (const fs::path& temporary :
         common::fs::AtomicWriteTemporariesIn(dir, names::IsSwapRecordFileName)) {
      AddIfSet(files, temporary.string());
    }
    return true;
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not enumerate leftovers under " + std::string(install_dir) +
                           ": " + failure.what());
    return false;
  }
}

// ---- Shared-install rules ----------------------------------------------------------------

// The manifest files in install_dir/"Setup" other than the instance's own (compared exactly
// after normalisation, so that no neighbour's manifest passes for this one).
SetupManifests OtherManifests(std::string_view install_dir, std::string_view own_manifest_path,
                              const common::time::Clock& clock) {
  if (IsBlank(install_dir)) return {};
  return ListSetupManifests(InstallFolderLayout(common::fs::PathFromUtf8(install_dir)).SetupDir(),
                            NormalizeRootPath(own_manifest_path), clock);
}

// Whether the target holds or is another instance's folder or manifest (reported).
bool RefuseOtherInstancesFolders(const std::string& target, const InstanceLayout& layout,
                                 logging::ProgressSink* progress) {
  const auto normal = NormalizeRootPath(target);
  const auto instances = NormalizeRootPath(layout.InstancesDir().string());
  const auto setup = NormalizeRootPath(layout.SetupDir().string());
  const auto own = NormalizeRootPath(layout.InstanceDir().string());
  // Every instance's folder lies in "Apps\Instance" and every manifest in "Setup": a
  // target that holds either, or another instance's folder, is not this instance's.
  // Refusals name the folders as Windows does, in any letter case; what may go stays
  // compared exactly, as the removal reaches it.
  if (common::fs::IsInsideOrSameFolder(*normal, *instances) ||
      common::fs::IsInsideOrSameFolder(*normal, *setup)) {
    ReportTo(progress, "[warn] Refusing to delete " + target + ": it holds " + instances->string() +
                           " or " + setup->string() +
                           ", the folders and manifests of every instance here.");
    return true;
  }
  if (common::fs::IsStrictlyInsideFolder(*instances, *normal) &&
      !common::fs::IsInsideOrSame(*own, *normal)) {
    ReportTo(progress, "[warn] Refusing to delete " + target +
                           ": it is not inside this instance's folder " + own->string() + ".");
    return true;
  }
  return false;
}

// The empty parents the removal may have left, deepest first: those of every target up to
// the install root, and the root's own folders of instances and services. Not "Setup":
// the manifest in it goes last, and "Setup" after it.
std::vector<std::string> PruneCandidates(std::string_view install_dir,
                                         const std::vector<std::string>& targets,
                                         bool last_instance_gone) {
  std::vector<std::string> candidates;
  std::set<std::string> seen;  // ignoring case
  const auto addCandidate = [&](const std::string& path) {
    const auto normal = NormalizeRootPath(path);
    if (!normal || !IsInside(normal->string(), install_dir)) return;
    if (seen.insert(common::text::ToLowerInvariant(normal->string())).second) {
      candidates.push_back(normal->string());
    }
  };
  for (const std::string& target : targets) {
    const auto normal = NormalizeRootPath(target);
    if (!normal) continue;
    fs::path parent = normal->parent_path();
    for (int step = 0; step < kMaxPruneSteps; ++step) {
      if (parent.empty() || !IsInside(parent.string(), install_dir)) break;
      addCandidate(parent.string());
      parent = parent.parent_path();
    }
  }
  addCandidate(InstallFolderLayout(common::fs::PathFromUtf8(install_dir)).InstancesDir().string());
  addCandidate(JoinPath(install_dir, {kAppsFolder}));
  addCandidate(JoinPath(install_dir, {kServicesFolder}));
  // Every install of an instance makes the root's "Cache" for its copy of the id: once the
  // last instance of the root is gone, an empty one is what is left of that.
  if (last_instance_gone) addCandidate(JoinPath(install_dir, {layout_names::kCacheFolder}));
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return candidates;
}

// The root's copy of the id, when it is a file of the root (not reached through a link)
// holding a GUID; empty otherwise.
std::string ReadRootFingerprint(const fs::path& root) {
  if (root.empty()) return {};
  const fs::path file = InstallFolderLayout(root).RootFingerprintPath();
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error)) ||
      common::fs::PassesThroughLink(root, file)) {
    return {};
  }
  return common::instance_layout::TryReadInstanceFingerprint(file.string()).value_or("");
}

// The manifest stays while anything it led this run to remove is still there: it is the
// record the same uninstall, run again, finds the rest by, and the only one that tells what
// of the instance is left.
void KeepManifest(const std::string& manifest_file, const std::vector<std::string>& left,
                  logging::ProgressSink* progress) {
  std::error_code error;
  const auto normal = NormalizeRootPath(manifest_file);
  if (!normal || !fs::exists(*normal, error)) return;
  ReportTo(progress, "Kept the install manifest " + manifest_file +
                         ": what it records is not all removed (still there: " +
                         common::text::Join(left, "; ") +
                         "). Run the same uninstall again once the cause is fixed: it removes "
                         "the rest, then the manifest.");
}

// The targets with the instance's own folder last: its pool ledger is the record of what the
// install placed in Web, so it goes only after what it names, and a run cut short before
// that finds it again.
std::vector<std::string> TargetsInRemovalOrder(const std::vector<std::string>& targets,
                                               const std::string& instance_dir) {
  std::vector<std::string> ordered = targets;
  std::stable_partition(ordered.begin(), ordered.end(), [&](const std::string& target) {
    return IsBlank(instance_dir) || !SamePath(target, instance_dir);
  });
  return ordered;
}

// Whether the target names a directory (one reached through a link too, as the deletion
// judges it).
bool IsDirectoryAt(const std::string& target) {
  const auto normal = NormalizeRootPath(target);
  std::error_code error;
  return normal && fs::is_directory(*normal, error);
}

bool IsEmptyDirectory(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return false;
  int count = 0;
  DescribeEntries(dir, count);
  return count == 0;
}

}  // namespace

struct InstanceFileRemover::Plan {
  std::string_view installDir;
  std::optional<InstanceLayout> layout;  // none: no instance the step can name
  bool recorded = false;                 // a manifest of the instance says what to delete
  std::vector<std::string> targets;      // in order, without duplicates
  // Files a killed run left in the root (the swaps' records): deleted as the leftover
  // folders are, only in a root no other instance shares.
  std::vector<std::string> leftoverFiles;
  std::string ownManifest;  // the instance's manifest file; empty: none
  std::string instanceDir;  // its instance folder
  // Other instances' manifests in the root; a "Setup" folder that cannot be read counts
  // as one.
  int others = 0;
  // Files there under a manifest's name that record no instance: not counted as
  // instances, yet they may be what is left of another's record, so they keep what the
  // instances of the root share.
  int unreadable = 0;
  fs::path root;  // the normalised root, anchor of every removal
  // The installations and the services' programs as they stand at the file step: a target
  // that holds either is kept.
  std::optional<InstallationFolders> installations;
  // What of Web and Logs this program wrote, read before the instance's folder goes.
  WrittenFiles written;

  bool Shared() const { return others > 0 || unreadable > 0; }
};

InstanceFileRemover::InstanceFileRemover(const platform::Machine& machine,
                                         const common::time::Clock& clock, FileRemoval* removal,
                                         ServiceImagePath image_paths)
    : machine_(machine), clock_(clock), removal_(removal), imagePaths_(std::move(image_paths)) {}

FileRemoval& InstanceFileRemover::Removal() const {
  static NoFollowFileRemoval local;
  return removal_ != nullptr ? *removal_ : local;
}

// ---- Deletion ------------------------------------------------------------------------

UninstallResult InstanceFileRemover::DeleteFiles(
    const InstallManifest* manifest, const common::instance_layout::InstanceName& instance,
    std::string_view install_dir, logging::ProgressSink* progress, std::stop_token ct,
    const InstallProof* proof, const FileStepHooks& hooks) const {
  UninstallResult result;
  const std::optional<Plan> plan =
      PlanFileStep(manifest, instance, install_dir, proof, result, progress);
  if (!plan) return result;
  ReportSharedInstall(*plan, progress);
  // Read while the instance's folder is still there; its registrations go first, while
  // the id that tells them apart can still be read.
  const std::string instanceId = RemovedInstanceId(*plan, proof);
  if (!instanceId.empty() && hooks.drop_queued_registrations) {
    hooks.drop_queued_registrations(instanceId, result);
  }
  for (const std::string& target : TargetsInRemovalOrder(plan->targets, plan->instanceDir)) {
    if (ct.stop_requested()) throw UninstallCancelledError();
    DeleteOrKeepTarget(*plan, target, result, progress);
  }
  DeleteLeftoverFiles(*plan, result, progress);
  FinishFileStep(*plan, instanceId, hooks, result, progress);
  return result;
}

void InstanceFileRemover::DeleteLeftoverFiles(const Plan& plan, UninstallResult& result,
                                              logging::ProgressSink* progress) const {
  for (const std::string& file : plan.leftoverFiles) {
    if (plan.Shared()) {
      ReportTo(progress, "Kept (shared, " + std::to_string(plan.others) +
                             " other instance(s) still installed): " + file);
      continue;
    }
    ReportTo(progress, "Deleting " + file);
    try {
      Removal().RemoveFile(common::fs::PathFromUtf8(file), plan.root);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] Could not delete " + file + ": " + failure.what());
      result.Survived(file);
    }
  }
}

std::string InstanceFileRemover::RemovedInstanceId(const Plan& plan, const InstallProof* proof) {
  std::string id = proof != nullptr ? proof->Fingerprint : std::string();
  if (id.empty() && !IsBlank(plan.instanceDir)) {
    id = common::instance_layout::TryReadInstanceFingerprint(
             JoinPath(plan.instanceDir,
                      {layout_names::kCacheFolder, layout_names::kFingerprintFileName}))
             .value_or(std::string());
  }
  // The instance's own copy may be gone (a run cut short after its folder went, or a
  // hand): the root's copy is the same id, unless another instance's record in the root
  // could have made it theirs.
  if (id.empty() && !plan.Shared()) id = ReadRootFingerprint(plan.root);
  return id;
}

std::optional<InstanceFileRemover::Plan> InstanceFileRemover::PlanFileStep(
    const InstallManifest* manifest, const common::instance_layout::InstanceName& instance,
    std::string_view install_dir, const InstallProof* proof, UninstallResult& result,
    logging::ProgressSink* progress) const {
  Plan plan;
  plan.installDir = install_dir;
  plan.layout = RemovedInstanceLayout(install_dir, instance);
  const serialization::InstallManifestPaths& paths = RecordedPathsOf(manifest);
  if (manifest != nullptr) {
    plan.targets = RecordedTargets(paths);
  } else if (plan.layout && (proof != nullptr ? *proof : ProveInstall(*plan.layout)).Proven()) {
    plan.targets = DerivedTargets(*plan.layout);
  } else {
    ReportUnprovenInstall(install_dir, plan.layout, progress);
    return std::nullopt;
  }
  ReportUnrecordedHostDir(manifest, plan.targets, install_dir, progress);
  if (!AddLeftovers(plan.targets, plan.leftoverFiles, install_dir, progress)) result.StepFailed();

  plan.ownManifest = plan.layout ? OwnManifestPath(manifest, *plan.layout, clock_)
                                 : std::string(Text(paths.ManifestPath));
  const SetupManifests others = OtherManifests(install_dir, plan.ownManifest, clock_);
  plan.others = others.Unlisted ? std::max<int>(1, static_cast<int>(others.Instances.size()))
                                : static_cast<int>(others.Instances.size());
  plan.unreadable = static_cast<int>(others.Unreadable.size());
  plan.recorded = manifest != nullptr;
  plan.instanceDir = Text(paths.InstanceDir);
  if (IsBlank(plan.instanceDir) && plan.layout) {
    plan.instanceDir = plan.layout->InstanceDir().string();
  }
  plan.root = NormalizeRootPath(install_dir).value_or(fs::path());
  if (plan.layout) {
    plan.written = WrittenFiles::Read(*plan.layout, common::fs::PathFromUtf8(plan.instanceDir));
    plan.written.ReportUnjudgedWeb(progress);
  }
  // Read after the service step: what is still registered runs from where it runs.
  std::string unreadable;
  std::optional<std::vector<platform::RegisteredProgram>> programs =
      platform::ListRegisteredPrograms(machine_, &unreadable);
  if (!programs) {
    KeepFilesUnjudged(plan, unreadable, result, progress);
    return std::nullopt;
  }
  plan.installations.emplace(machine_, clock_, std::move(*programs));
  return plan;
}

void InstanceFileRemover::KeepFilesUnjudged(const Plan& plan, std::string_view why,
                                            UninstallResult& result,
                                            logging::ProgressSink* progress) {
  // Without the services a folder another program's service runs from looks like any
  // other, so no folder of the instance can be told safe to delete: none is, and the
  // manifest stays with them, so that the same uninstall deletes them once the services
  // read again.
  ReportTo(progress,
           "[warn] Files: nothing deleted - the machine's Windows services could not "
           "be read (" +
               common::text::EscapeControlCharacters(why) +
               "), so whether a registered service runs a program from a folder of "
               "this instance cannot be told, and a folder a registered service runs "
               "from is never deleted.");
  for (const std::string& target : plan.targets) {
    if (plan.Shared() && !IsInstancePrivate(target, plan.instanceDir, plan.ownManifest)) continue;
    if (IsDirectoryAt(target)) result.Survived(target);
  }
  result.StepFailed();
  if (!IsBlank(plan.ownManifest) && !result.Survivors.empty()) {
    KeepManifest(plan.ownManifest, result.Survivors, progress);
  }
}

void InstanceFileRemover::ReportSharedInstall(const Plan& plan, logging::ProgressSink* progress) {
  if (!plan.Shared()) return;
  std::string found = std::to_string(plan.others) + " other instance manifest(s)";
  if (plan.unreadable > 0) {
    found += " and " + std::to_string(plan.unreadable) + " unreadable manifest file(s)";
  }
  ReportTo(progress, "SHARED INSTALL: " + found + " under " +
                         JoinPath(plan.installDir, {kSetupFolder}) +
                         ". Only this instance's own files are deleted (" + plan.instanceDir +
                         " and its manifest); everything shared is kept.");
}

void InstanceFileRemover::DeleteOrKeepTarget(const Plan& plan, const std::string& target,
                                             UninstallResult& result,
                                             logging::ProgressSink* progress) const {
  const bool isDirectory = IsDirectoryAt(target);
  if (plan.Shared() && !IsInstancePrivate(target, plan.instanceDir, plan.ownManifest)) {
    if (isDirectory) {
      std::string why = std::to_string(plan.others) + " other instance(s) still installed";
      if (plan.unreadable > 0) {
        why += ", " + std::to_string(plan.unreadable) + " unreadable manifest file(s)";
      }
      ReportTo(progress, "Kept (shared, " + why + "): " + target);
    }
  } else if (RefuseTarget(plan, target, progress)) {
    result.Refuse(target);
  } else if (isDirectory && plan.written.Judges(*NormalizeRootPath(target))) {
    DeleteJudgedTarget(plan, target, result, progress);
  } else if (isDirectory && !DeleteTarget(target, plan.root, progress)) {
    result.Survived(target);
  }
}

// Web and Logs lose what this program wrote there; a folder that holds nothing else goes
// whole, as every other target does.
void InstanceFileRemover::DeleteJudgedTarget(const Plan& plan, const std::string& target,
                                             UninstallResult& result,
                                             logging::ProgressSink* progress) const {
  const fs::path folder = *NormalizeRootPath(target);
  const std::optional<WrittenFilesSorting> sorting =
      SortWrittenFiles(folder, plan.written, result, progress);
  if (!sorting) return;
  if (sorting->kept.empty()) {
    if (!DeleteTarget(target, plan.root, progress)) result.Survived(target);
    return;
  }
  DeleteSortedFiles(folder, *sorting, plan.written, Removal(), plan.root, result, progress);
}

bool InstanceFileRemover::RefuseTarget(const Plan& plan, const std::string& target,
                                       logging::ProgressSink* progress) const {
  if (IsProtectedPath(target, plan.installDir, machine_)) {
    ReportTo(progress, "[warn] Refusing to delete protected path: " + target);
    return true;
  }
  if (!IsInside(target, plan.installDir)) {
    // A manifest names the instance's folders, all of them below its install root; an
    // entry elsewhere (a sibling of the root, another product's folder) is damage or
    // tampering, and what it names is someone else's.
    ReportTo(progress, "[warn] Refusing to delete " + target +
                           ": it is not inside the install directory " +
                           std::string(plan.installDir) + ".");
    return true;
  }
  if (plan.layout && RefuseOtherInstancesFolders(target, *plan.layout, progress)) return true;
  return KeepsAnotherInstallation(plan, target, progress);
}

bool InstanceFileRemover::KeepsAnotherInstallation(const Plan& plan, const std::string& target,
                                                   logging::ProgressSink* progress) const {
  const std::optional<fs::path> dir = NormalizeRootPath(target);
  if (!dir || !plan.installations) return false;
  const InstallationFolders& installations = *plan.installations;
  for (const InstallationFolder& found : installations.Within(*dir, /*itself=*/true)) {
    // The root's own instances are the shared-install rule's.
    if (common::fs::SameFolder(found.Folder, plan.root)) continue;
    ReportTo(progress, "[warn] Kept " + target + ": it " +
                           (common::fs::SameFolder(found.Folder, *dir) ? "is" : "holds") +
                           " the installation folder " + installations.Describe(found) +
                           ". Installation folders never nest, and an uninstall never deletes "
                           "another installation: that one stays whole, for its own uninstall "
                           "to remove.");
    return true;
  }
  const std::vector<platform::RegisteredProgram> programs = installations.ProgramsWithin(*dir);
  if (programs.empty()) return false;
  const platform::RegisteredProgram& program = programs.front();
  ReportTo(progress, "[warn] Kept " + target + ": the service " + program.Name + " runs " +
                         installations.WindowsPath(*program.Native) +
                         " from it, and this uninstall leaves that service alone. A folder a "
                         "registered service runs from is never deleted: remove that service, "
                         "or point it elsewhere, and run the uninstall again to delete it.");
  return true;
}

bool InstanceFileRemover::DeleteTarget(const std::string& target, const fs::path& root,
                                       logging::ProgressSink* progress) const {
  ReportTo(progress, "Deleting " + target);
  try {
    Removal().RemoveTree(*NormalizeRootPath(target), root);
    return true;
  } catch (const std::exception& error) {
    ReportTo(progress, "[warn] Could not delete " + target + ": " + error.what() +
                           " (a service may still hold a file lock - stop it and retry).");
    return false;
  }
}

void InstanceFileRemover::FinishFileStep(const Plan& plan, const std::string& instance_id,
                                         const FileStepHooks& hooks, UninstallResult& result,
                                         logging::ProgressSink* progress) const {
  // The manifest is the record of what is left of the instance, so it goes last, and only
  // once nothing this run was to remove is left: a run cut short anywhere before it, or one
  // that could not remove everything, leaves the manifest, and the next run, finding it,
  // finishes the removal. While the instance's folder stays (it would not go), its own
  // copy of the id stays with it, and so does the root's: a repeated run takes both.
  std::error_code instanceError;
  const bool instanceGone =
      IsBlank(plan.instanceDir) ||
      !fs::exists(fs::symlink_status(common::fs::PathFromUtf8(plan.instanceDir), instanceError));
  const bool lastGone =
      instanceGone &&
      !OtherManifests(plan.installDir, plan.ownManifest, clock_).MayHoldOtherInstances();
  if (lastGone) DeleteRootFingerprint(plan, instance_id, result, progress);
  if (hooks.remove_leftovers_elsewhere) hooks.remove_leftovers_elsewhere(result);
  PruneEmptyDirectories(plan, lastGone, progress);
  const fs::path rootCache = InstallFolderLayout(plan.root).InstallCacheDir();
  if (lastGone && !plan.root.empty() && IsEmptyDirectory(rootCache)) {
    result.Survived(rootCache.string());
  }
  if (!IsBlank(plan.ownManifest)) {
    if (!result.Survivors.empty()) {
      KeepManifest(plan.ownManifest, result.Survivors, progress);
    } else if (!DeleteManifest(plan.ownManifest, plan.root, progress)) {
      result.Survived(plan.ownManifest);
    }
  }
  PruneSetupAndRoot(plan, hooks.release_run_lock, result.Kept, progress);
}

void InstanceFileRemover::PruneSweptInstallFolder(std::string_view install_dir,
                                                  const RunLockRelease& release_run_lock,
                                                  logging::ProgressSink* progress) const {
  Plan plan;
  plan.installDir = install_dir;
  plan.root = NormalizeRootPath(install_dir).value_or(fs::path());
  PruneSetupAndRoot(plan, release_run_lock, {}, progress);
}

void InstanceFileRemover::PruneSetupAndRoot(const Plan& plan,
                                            const RunLockRelease& release_run_lock,
                                            const std::vector<std::string>& kept,
                                            logging::ProgressSink* progress) const {
  // The lock's file would keep "Setup" and the root from being pruned, and show in their
  // reports; nothing of the folder is removed after this but what the removal emptied.
  if (release_run_lock) release_run_lock();
  if (const auto setup = NormalizeRootPath(JoinPath(plan.installDir, {kSetupFolder}))) {
    TryRemoveEmptyDirectory(*setup, kEmptyLeftoverLabel, plan.root, progress);
  }
  PruneInstallRootIfEmpty(plan, kept, progress);
}

bool InstanceFileRemover::DeleteManifest(const std::string& manifest_file, const fs::path& root,
                                         logging::ProgressSink* progress) const {
  const auto normal = NormalizeRootPath(manifest_file);
  std::error_code error;
  if (!normal || !fs::exists(*normal, error)) return true;
  try {
    Removal().RemoveFile(*normal, root);
    ReportTo(progress, "Deleted install manifest " + manifest_file);
    return true;
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not delete the install manifest " + manifest_file + ": " +
                           failure.what());
    return false;
  }
}

void InstanceFileRemover::DeleteRootFingerprint(const Plan& plan, const std::string& instance_id,
                                                UninstallResult& result,
                                                logging::ProgressSink* progress) const {
  if (instance_id.empty() || plan.root.empty()) return;
  const std::string held = ReadRootFingerprint(plan.root);
  if (held.empty() || !common::text::EqualsIgnoreCase(held, instance_id)) return;
  const fs::path file = InstallFolderLayout(plan.root).RootFingerprintPath();
  try {
    Removal().RemoveFile(file, plan.root);
    ReportTo(progress,
             "Deleted the install root's copy of the instance fingerprint " + file.string());
  } catch (const std::exception& failure) {
    ReportTo(progress,
             "[warn] Could not delete the install root's copy of the instance "
             "fingerprint " +
                 file.string() + ": " + failure.what());
    result.Survived(file.string());
  }
}

// ---- Pruning -------------------------------------------------------------------------

void InstanceFileRemover::PruneEmptyDirectories(const Plan& plan, bool last_instance_gone,
                                                logging::ProgressSink* progress) const {
  if (IsBlank(plan.installDir)) return;
  for (const std::string& candidate :
       PruneCandidates(plan.installDir, plan.targets, last_instance_gone)) {
    TryRemoveEmptyDirectory(common::fs::PathFromUtf8(candidate), kEmptyLeftoverLabel, plan.root,
                            progress);
  }
}

bool InstanceFileRemover::TryRemoveEmptyDirectory(const fs::path& dir, std::string_view label,
                                                  const fs::path& root,
                                                  logging::ProgressSink* progress) const {
  if (dir.empty()) return false;
  std::error_code error;
  // A link in a candidate's place is not a directory of this tree; it is left alone.
  if (!fs::is_directory(fs::symlink_status(dir, error))) return false;
  const std::string suffix = " (" + std::string(label) + ")";
  int count = 0;
  const std::string description = DescribeEntries(dir, count);
  if (count < 0) {
    ReportTo(progress, "Kept (could not be read): " + dir.string() + suffix);
    return false;
  }
  if (count > 0) {
    ReportTo(progress, "Kept (not empty, " + std::to_string(count) +
                           " entry/entries: " + description + "): " + dir.string() + suffix);
    return false;
  }
  try {
    Removal().RemoveEmptyDirectory(dir, root);
    ReportTo(progress, "Removed empty directory " + dir.string() + suffix);
    return true;
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] " + dir.string() + suffix +
                           " is empty but could not be removed: " + failure.what());
    return false;
  }
}

void InstanceFileRemover::PruneInstallRootIfEmpty(const Plan& plan,
                                                  const std::vector<std::string>& kept,
                                                  logging::ProgressSink* progress) const {
  const std::string_view install_dir = plan.installDir;
  if (IsBlank(install_dir)) return;
  const std::string shown(install_dir);
  if (IsProtectedPath(install_dir, "", machine_)) {
    ReportTo(progress, "Install root is a protected path, left in place: " + shown);
    return;
  }
  const fs::path root = *NormalizeRootPath(install_dir);
  std::error_code error;
  if (!fs::exists(root, error)) {
    ReportTo(progress, "Install root already absent: " + shown);
    return;
  }
  int count = 0;
  const std::string description = DescribeEntries(root, count);
  if (count == 0) {
    try {
      Removal().RemoveEmptyDirectory(root, fs::path());
      ReportTo(progress, "Removed the now-empty install root " + shown);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] The install root " + shown +
                             " is empty but could not be removed: " + failure.what());
    }
  } else if (count < 0) {
    ReportTo(progress, "Install root kept (could not be read): " + shown);
  } else {
    ReportTo(progress, "Install root kept: " + shown + " still holds " + std::to_string(count) +
                           " entry/entries: " + description + " - " +
                           DescribeRemovalRule(plan.recorded, plan.written.JudgesWeb(), kept));
  }
}

// ---- Proof of an install ---------------------------------------------------------------

InstallProof InstanceFileRemover::ProveInstall(const InstanceLayout& layout) const {
  InstallProof proof;
  const fs::path root = common::fs::NormalizeRoot(layout.InstallDir());
  const fs::path fingerprint = layout.FingerprintPath();
  std::error_code error;
  // Through a link it would be some other folder's file, not one the install wrote here.
  if (fs::is_regular_file(fs::symlink_status(fingerprint, error)) &&
      !common::fs::PassesThroughLink(root, fingerprint)) {
    proof.Fingerprint =
        common::instance_layout::TryReadInstanceFingerprint(fingerprint.string()).value_or("");
  }
  const fs::path manifestFile = layout.ManifestPath();
  if (fs::is_regular_file(fs::symlink_status(manifestFile, error)) &&
      !common::fs::PassesThroughLink(root, manifestFile) &&
      !OwnManifestPath(nullptr, layout, clock_).empty()) {
    proof.ManifestFile = manifestFile.string();
  }
  if (!imagePaths_) return proof;
  // Only a service that runs from one of this folder's host folders is this folder's
  // install: one anywhere else below the folder (an instance installed in a folder inside
  // it) proves nothing about this one.
  for (const std::string& service : layout.ServiceNames()) {
    const std::optional<std::string> imagePath = imagePaths_(service);
    if (!imagePath) continue;
    if (platform::JudgeInstanceService(machine_, layout, service, *imagePath).Owner ==
        platform::ServiceOwner::ThisFolder) {
      proof.Services.push_back(service);
    }
  }
  return proof;
}

}  // namespace morvantel::core::uninstall
