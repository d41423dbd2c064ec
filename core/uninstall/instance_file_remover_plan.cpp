#include "core/uninstall/instance_file_remover.h"

// The file step's plan: what of the installation folder it is to remove (the recorded or
// derived targets, what killed runs left), what proves an install of the instance, and
// whether other instances share the folder.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/path_join.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_fingerprint.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/install_folder/installation_folders.h"
#include "core/install_folder/setup_manifests.h"
#include "core/uninstall/instance_file_remover_plan.h"
#include "core/uninstall/removal_path_rules.h"
#include "core/uninstall/uninstall_report.h"
#include "core/uninstall/written_files.h"
#include "platform/services/instance_services.h"
#include "platform/services/registered_programs.h"

namespace morvantel::core::uninstall {

using install_folder::EntriesInNameOrder;
using install_folder::ListSetupManifests;
using install_folder::NormalizeRootPath;
using install_folder::SetupManifests;

namespace fs = std::filesystem;
using common::fs::JoinPath;
using common::text::EqualsIgnoreCaseInvariant;
using common::text::IsBlank;
using serialization::InstallManifest;
namespace layout_names = common::instance_layout::layout_names;
using common::instance_layout::InstallFolderLayout;
using common::instance_layout::InstanceLayout;
using file_step::AddIfSet;
using file_step::IsDirectoryAt;
using file_step::KeepManifest;
using file_step::OtherManifests;
using file_step::ReadRootFingerprint;
using file_step::RecordedPathsOf;

namespace file_step {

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

// The manifest files in root/"Setup" other than the instance's own (compared exactly, both
// normal, so that no neighbour's manifest passes for this one).
SetupManifests OtherManifests(const fs::path& root, const std::optional<fs::path>& own_manifest,
                              const common::time::Clock& clock) {
  if (root.empty()) return {};
  return ListSetupManifests(InstallFolderLayout(root).SetupDir(), own_manifest, clock);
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
void KeepManifest(const std::string& manifest_file, const std::optional<fs::path>& normal,
                  const std::vector<std::string>& left, logging::ProgressSink* progress) {
  std::error_code error;
  if (!normal || !fs::exists(*normal, error)) return;
  ReportTo(progress, "Kept the install manifest " + manifest_file +
                         ": what it records is not all removed (still there: " +
                         common::text::Join(left, "; ") +
                         "). Run the same uninstall again once the cause is fixed: it removes "
                         "the rest, then the manifest.");
}

// Whether the target names a directory (one reached through a link too, as the deletion
// judges it).
bool IsDirectoryAt(const std::optional<fs::path>& normal) {
  std::error_code error;
  return normal && fs::is_directory(*normal, error);
}

}  // namespace file_step

namespace {

using layout_names::kServicesFolder;
using layout_names::kSetupFolder;
using layout_names::kUpdateServiceFolder;

// The folders of the layout that hold every instance's records; none without a layout.
std::optional<file_step::RecordFolders> RecordFoldersOf(
    const std::optional<InstanceLayout>& layout) {
  if (!layout) return std::nullopt;
  // On the normal root the layout's folders are normal too.
  return file_step::RecordFolders{layout->InstancesDir(), layout->SetupDir(),
                                  layout->InstanceDir()};
}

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

void ReportUnprovenInstall(const fs::path& root, const std::optional<InstanceLayout>& layout,
                           logging::ProgressSink* progress) {
  const std::string install_dir = root.string();
  const std::string fingerprint = layout ? layout->FingerprintPath().string() : std::string();
  ReportTo(progress, "Files: nothing deleted - " + install_dir +
                         " holds no install manifest of this instance and nothing an install of "
                         "it wrote (no instance fingerprint " +
                         fingerprint + ", no service of this instance whose executable lies in " +
                         install_dir + "); folders there are not deleted on a guess.");
}

void ReportUnrecordedHostDir(const InstallManifest* manifest,
                             const std::vector<file_step::Target>& targets, const fs::path& root,
                             logging::ProgressSink* progress) {
  if (root.empty()) return;
  const std::optional<fs::path> dir = root / kServicesFolder / kUpdateServiceFolder;
  std::error_code error;
  if (!fs::is_directory(*dir, error)) return;
  for (const file_step::Target& target : targets) {
    if (target.normal && common::fs::IsInsideOrSameFolder(*target.normal, *dir)) return;
  }
  const std::string text =
      dir->string() +
      " exists but the install manifest does not record it (paths.hostDirs) - NOT deleted, "
      "because nothing the manifest did not record is deleted. Remove it by hand once you have "
      "confirmed no other instance uses it.";
  const bool finished = manifest != nullptr && !serialization::IsPartialStatus(manifest->Status);
  ReportTo(progress, finished ? "[warn] " + text : text);
}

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
                  const fs::path& dir, logging::ProgressSink* progress) {
  if (dir.empty()) return true;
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
    ReportTo(progress,
             "[warn] Could not enumerate leftovers under " + dir.string() + ": " + failure.what());
    return false;
  }
}

}  // namespace

file_step::Target file_step::Target::Recorded(std::string named) {
  // A manifest's text: it may name the folder in any form a hand or an older install wrote.
  std::optional<fs::path> normal = NormalizeRootPath(named);
  return Target{std::move(named), std::move(normal)};
}

file_step::Target file_step::Target::OfRoot(std::string named) {
  fs::path normal = common::fs::PathFromUtf8(named);
  return Target{std::move(named), std::move(normal)};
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
    const InstallManifest* manifest, const InstanceLayout& instance, const InstallProof* proof,
    UninstallResult& result, logging::ProgressSink* progress) const {
  Plan plan;
  // The folder normal as it came in (core::input::InstallFolder::Parse, or the uninstaller's
  // text entry): every rule of the step compares with it.
  plan.root = instance.InstallDir();
  plan.layout = RemovedInstanceLayout(instance);
  const serialization::InstallManifestPaths& paths = RecordedPathsOf(manifest);
  std::vector<std::string> named;
  if (manifest != nullptr) {
    named = RecordedTargets(paths);
  } else if (plan.layout && (proof != nullptr ? *proof : ProveInstall(*plan.layout)).Proven()) {
    named = DerivedTargets(*plan.layout);
  } else {
    ReportUnprovenInstall(plan.root, plan.layout, progress);
    return std::nullopt;
  }
  for (const std::string& target : named) {
    // A manifest's folders are its text; the derived ones are the layout's, on the normal root.
    plan.targets.push_back(manifest != nullptr ? file_step::Target::Recorded(target)
                                               : file_step::Target::OfRoot(target));
  }
  ReportUnrecordedHostDir(manifest, plan.targets, plan.root, progress);
  if (!AddLeftovers(named, plan.leftoverFiles, plan.root, progress)) result.StepFailed();
  // The leftovers follow the recorded targets: entries of the root, listed.
  for (std::size_t i = plan.targets.size(); i < named.size(); ++i) {
    plan.targets.push_back(file_step::Target::OfRoot(named[i]));
  }

  plan.ownManifest = plan.layout ? OwnManifestPath(manifest, *plan.layout, clock_)
                                 : std::string(Text(paths.ManifestPath));
  plan.ownManifestNormal = OwnManifestNormal(manifest, plan.layout, plan.ownManifest);
  const SetupManifests others = OtherManifests(plan.root, plan.ownManifestNormal, clock_);
  plan.others = others.Unlisted ? std::max<int>(1, static_cast<int>(others.Instances.size()))
                                : static_cast<int>(others.Instances.size());
  plan.unreadable = static_cast<int>(others.Unreadable.size());
  plan.recorded = manifest != nullptr;
  plan.instanceDir = Text(paths.InstanceDir);
  if (IsBlank(plan.instanceDir) && plan.layout) {
    plan.instanceDirNormal = plan.layout->InstanceDir();
    plan.instanceDir = plan.instanceDirNormal->string();
  } else {
    // As the manifest records it: text from outside.
    plan.instanceDirNormal = NormalizeRootPath(plan.instanceDir);
  }
  plan.recordFolders = RecordFoldersOf(plan.layout);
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

void InstanceFileRemover::ReportSharedInstall(const Plan& plan, logging::ProgressSink* progress) {
  if (!plan.Shared()) return;
  std::string found = std::to_string(plan.others) + " other instance manifest(s)";
  if (plan.unreadable > 0) {
    found += " and " + std::to_string(plan.unreadable) + " unreadable manifest file(s)";
  }
  ReportTo(progress, "SHARED INSTALL: " + found + " under " +
                         JoinPath(plan.root.string(), {kSetupFolder}) +
                         ". Only this instance's own files are deleted (" + plan.instanceDir +
                         " and its manifest); everything shared is kept.");
}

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
