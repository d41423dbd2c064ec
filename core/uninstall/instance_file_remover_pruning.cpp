#include "core/uninstall/instance_file_remover.h"

// How the file step ends: the root's copy of the id, the emptied folders, the manifest, the
// run's lock, "Setup" and the installation folder itself.
#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/uninstall/instance_file_remover_plan.h"
#include "core/uninstall/removal_path_rules.h"
#include "core/uninstall/uninstall_report.h"
#include "core/uninstall/written_files.h"

namespace morvantel::core::uninstall {

using install_folder::DescribeEntries;

namespace fs = std::filesystem;
using common::text::IsBlank;
namespace layout_names = common::instance_layout::layout_names;
using common::instance_layout::InstallFolderLayout;
using file_step::KeepManifest;
using file_step::ReadRootFingerprint;

namespace {

using layout_names::kAppsFolder;
using layout_names::kServicesFolder;
constexpr std::string_view kEmptyLeftoverLabel = "empty leftover";
// Enough for any install tree; a walk up never loops, the bound only guards odd paths.
constexpr int kMaxPruneSteps = 32;

// The empty parents the removal may have left, deepest first: those of every target up to
// the install root, and the root's own folders of instances and services. Not "Setup":
// the manifest in it goes last, and "Setup" after it.
std::vector<std::string> PruneCandidates(const fs::path& root,
                                         const std::vector<file_step::Target>& targets,
                                         bool last_instance_gone) {
  std::vector<std::string> candidates;
  if (root.empty()) return candidates;
  std::set<std::string> seen;  // ignoring case
  // Every path here is normal: the targets' and the root's.
  const auto addCandidate = [&](const fs::path& normal) {
    if (!common::fs::IsStrictlyInside(root, normal)) return;
    if (seen.insert(common::text::ToLowerInvariant(normal.string())).second) {
      candidates.push_back(normal.string());
    }
  };
  for (const file_step::Target& target : targets) {
    if (!target.normal) continue;
    fs::path parent = target.normal->parent_path();
    for (int step = 0; step < kMaxPruneSteps; ++step) {
      if (parent.empty() || !common::fs::IsStrictlyInside(root, parent)) break;
      addCandidate(parent);
      parent = parent.parent_path();
    }
  }
  const InstallFolderLayout folder(root);
  addCandidate(folder.InstancesDir());
  addCandidate(root / kAppsFolder);
  addCandidate(root / kServicesFolder);
  // Every install of an instance makes the root's "Cache" for its copy of the id: once the
  // last instance of the root is gone, an empty one is what is left of that.
  if (last_instance_gone) addCandidate(folder.InstallCacheDir());
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return candidates;
}

bool IsEmptyDirectory(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return false;
  int count = 0;
  DescribeEntries(dir, count);
  return count == 0;
}

}  // namespace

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
  // The plan listed "Setup" under the run's lock, and the step removes no record there
  // before this: what it found still stands.
  const bool lastGone = instanceGone && !plan.Shared();
  if (lastGone) DeleteRootFingerprint(plan, instance_id, result, progress);
  if (hooks.remove_leftovers_elsewhere) hooks.remove_leftovers_elsewhere(result);
  PruneEmptyDirectories(plan, lastGone, progress);
  const fs::path rootCache = InstallFolderLayout(plan.root).InstallCacheDir();
  if (lastGone && !plan.root.empty() && IsEmptyDirectory(rootCache)) {
    result.Survived(rootCache.string());
  }
  if (!IsBlank(plan.ownManifest)) {
    if (!result.Survivors.empty()) {
      KeepManifest(plan.ownManifest, plan.ownManifestNormal, result.Survivors, progress);
    } else if (!DeleteManifest(plan, progress)) {
      result.Survived(plan.ownManifest);
    }
  }
  PruneSetupAndRoot(plan, hooks.release_run_lock, result.Kept, progress);
}

void InstanceFileRemover::PruneSweptInstallFolder(const fs::path& install_dir,
                                                  const RunLockRelease& release_run_lock,
                                                  logging::ProgressSink* progress) const {
  Plan plan;
  plan.root = install_dir;
  PruneSetupAndRoot(plan, release_run_lock, {}, progress);
}

void InstanceFileRemover::PruneSetupAndRoot(const Plan& plan,
                                            const RunLockRelease& release_run_lock,
                                            const std::vector<std::string>& kept,
                                            logging::ProgressSink* progress) const {
  // The lock's file would keep "Setup" and the root from being pruned, and show in their
  // reports; nothing of the folder is removed after this but what the removal emptied.
  if (release_run_lock) release_run_lock();
  if (!plan.root.empty()) {
    TryRemoveEmptyDirectory(InstallFolderLayout(plan.root).SetupDir(), kEmptyLeftoverLabel,
                            plan.root, progress);
  }
  PruneInstallRootIfEmpty(plan, kept, progress);
}

bool InstanceFileRemover::DeleteManifest(const Plan& plan, logging::ProgressSink* progress) const {
  const std::string& manifest_file = plan.ownManifest;
  const fs::path& root = plan.root;
  const std::optional<fs::path>& normal = plan.ownManifestNormal;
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

void InstanceFileRemover::PruneEmptyDirectories(const Plan& plan, bool last_instance_gone,
                                                logging::ProgressSink* progress) const {
  if (plan.root.empty()) return;
  for (const std::string& candidate :
       PruneCandidates(plan.root, plan.targets, last_instance_gone)) {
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
  if (plan.root.empty()) return;
  const std::string shown = plan.root.string();
  if (IsProtectedFolder(plan.root, machine_)) {
    ReportTo(progress, "Install root is a protected path, left in place: " + shown);
    return;
  }
  const fs::path& root = plan.root;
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

}  // namespace morvantel::core::uninstall
