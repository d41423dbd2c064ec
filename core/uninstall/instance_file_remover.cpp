#include "core/uninstall/instance_file_remover.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <system_error>

#include "common/fs/path_join.h"
#include "common/fs/path_safety.h"
#include "common/instance_layout/instance_fingerprint.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/uninstall_cancelled_error.h"
#include "core/uninstall/uninstall_report.h"
#include "platform/process/windows_command_line.h"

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
using layout_names::kApplicationServiceFolder;
using layout_names::kAppsFolder;
using layout_names::kScriptsFolder;
using layout_names::kServicesFolder;
using layout_names::kSetupFolder;
using layout_names::kUpdateServiceFolder;
using layout_names::kWebFolder;
constexpr std::string_view kEmptyLeftoverLabel = "empty leftover";
// Enough for any install tree; a walk up never loops, the bound only guards odd paths.
constexpr int kMaxPruneSteps = 32;
constexpr std::size_t kDescribedEntries = 6;

// The instance the file step works for: the one the manifest records when its name stands
// for the given one, else the given one; nothing for a blank folder or a name that names
// no instance.
std::optional<InstanceLayout> LayoutOf(std::string_view installDir, std::string_view instanceName,
                                       const InstallManifest* manifest) {
  if (IsBlank(installDir)) return std::nullopt;
  std::string name(instanceName);
  if (manifest != nullptr && !IsBlank(Text(manifest->InstanceName))) {
    name = Text(manifest->InstanceName);
  }
  if (common::instance_layout::NormalizeInstanceName(name).empty()) return std::nullopt;
  return InstanceLayout(fs::path(std::string(installDir)), name);
}

// The services a neighbour's manifest records, else those of its name.
std::vector<std::string> NeighbourServiceNames(const std::optional<InstallManifest>& recorded,
                                               const std::optional<InstanceLayout>& layout) {
  std::vector<std::string> names;
  if (recorded && recorded->Services) {
    for (const auto& entry : *recorded->Services) {
      if (entry && !IsBlank(Text(entry->Name))) names.emplace_back(Text(entry->Name));
    }
  }
  if (names.empty() && layout) names = layout->ServiceNames();
  return names;
}

// Windows matches "prefix*suffix" patterns ignoring case.
bool MatchesPattern(const std::string& name, std::string_view prefix, std::string_view suffix) {
  const std::string lower = common::text::ToLowerInvariant(name);
  return lower.size() >= prefix.size() + suffix.size() && lower.starts_with(prefix) &&
         lower.ends_with(suffix);
}

// A status that could not be read for another reason than the path being absent: the
// scan cannot tell what is there.
bool IsUnreadable(const std::error_code& error) {
  return error && error != std::errc::no_such_file_or_directory &&
         error != std::errc::not_a_directory;
}

// The entries of a directory in name order, so that reports and discovery do not depend
// on the file system's own order. error is set when the listing failed part way; the
// entries read until then are returned.
std::vector<fs::directory_entry> SortedEntries(const fs::path& dir, std::error_code& error) {
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

std::optional<fs::path> NormalizedPath(std::string_view path) {
  const std::optional<std::string> normal = InstanceFileRemover::NormalizeRootPath(path);
  if (!normal) return std::nullopt;
  return fs::path(*normal);
}

bool SamePath(std::string_view a, std::string_view b) {
  const auto na = NormalizedPath(a);
  const auto nb = NormalizedPath(b);
  return na && nb && *na == *nb;
}

}  // namespace

InstanceFileRemover::InstanceFileRemover(const platform::Machine& machine,
                                         const common::time::Clock& clock, FileRemoval* removal,
                                         ServicePresence services, ServiceImagePath imagePaths)
    : machine_(machine),
      clock_(clock),
      removal_(removal),
      services_(std::move(services)),
      imagePaths_(std::move(imagePaths)) {
  for (std::string_view root : FixedScanRoots) scan_roots_.push_back(machine_.ToNativePath(root));
}

FileRemoval& InstanceFileRemover::Removal() const {
  static NoFollowFileRemoval local;
  return removal_ != nullptr ? *removal_ : local;
}

// ---- Snapshot ------------------------------------------------------------------------

NeighbourSnapshot InstanceFileRemover::SnapshotOtherInstances(const InstallManifest* manifest,
                                                              std::string_view installDir,
                                                              logging::ProgressSink* progress,
                                                              std::string_view instanceName) const {
  NeighbourSnapshot snapshot;
  bool incomplete = false;
  std::string ownPath;
  if (const std::optional<InstanceLayout> layout = LayoutOf(installDir, instanceName, manifest)) {
    ownPath = OwnManifestPath(manifest, *layout, clock_);
  }
  const std::optional<fs::path> own = NormalizedPath(ownPath);
  for (const std::string& root :
       EnumerateNeighbourRoots(manifest, installDir, incomplete, ownPath)) {
    NeighbourPayload payload = ProbeNeighbourPayload(root);
    payload.Instances = ProbeNeighbourInstances(root, own);
    snapshot.Payloads.push_back(std::move(payload));
  }
  snapshot.ScanIncomplete = incomplete;
  if (incomplete) {
    ReportTo(progress,
             "[warn] The machine-wide scan for other instances could not be completed - this "
             "uninstall cannot prove afterwards that it left every neighbour usable.");
  }
  ReportTo(progress, "Recorded the payload of " + std::to_string(snapshot.Payloads.size()) +
                         " other instance(s) on this machine before removing anything.");
  return snapshot;
}

std::vector<std::string> InstanceFileRemover::EnumerateNeighbourRoots(
    const InstallManifest* manifest, std::string_view installDir, bool& incomplete,
    std::string_view ownManifestPath) const {
  std::vector<fs::path> setupDirs;
  const auto addSetupDir = [&](const fs::path& path) {
    const auto normal = NormalizedPath(path.string());
    if (!normal) return;
    if (std::find(setupDirs.begin(), setupDirs.end(), *normal) == setupDirs.end()) {
      setupDirs.push_back(*normal);
    }
  };
  std::function<void(const fs::path&, int)> addRootsUnder = [&](const fs::path& dir, int depth) {
    if (dir.empty() || depth < 1) return;
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    if (IsUnreadable(error)) {
      incomplete = true;
      return;
    }
    if (!fs::is_directory(status)) return;
    const std::vector<fs::directory_entry> entries = SortedEntries(dir, error);
    if (error) incomplete = true;
    for (const fs::directory_entry& entry : entries) {
      std::error_code entryError;
      const bool isDirectory = entry.is_directory(entryError);
      if (IsUnreadable(entryError)) {
        incomplete = true;
        return;
      }
      if (!isDirectory) continue;
      addSetupDir(entry.path() / kSetupFolder);
      addRootsUnder(entry.path(), depth - 1);
    }
  };

  std::vector<std::string_view> ownRoots = {installDir};
  if (manifest != nullptr) ownRoots.push_back(Text(manifest->InstallDir));
  for (std::string_view candidate : ownRoots) {
    const auto root = NormalizedPath(candidate);
    if (!root) continue;
    addSetupDir(*root / kSetupFolder);
    addRootsUnder(root->parent_path(), 1);
  }
  for (const fs::path& scanRoot : scan_roots_) addRootsUnder(scanRoot, 2);

  std::optional<fs::path> own = NormalizedPath(ownManifestPath);
  if (!own && manifest != nullptr && manifest->Paths) {
    own = NormalizedPath(Text(manifest->Paths->ManifestPath));
  }

  std::vector<std::string> roots;
  for (const fs::path& setupDir : setupDirs) {
    std::error_code error;
    const fs::file_status status = fs::status(setupDir, error);
    if (IsUnreadable(error)) {
      incomplete = true;
      continue;
    }
    if (!fs::is_directory(status)) continue;
    const std::vector<fs::directory_entry> entries = SortedEntries(setupDir, error);
    if (error) {
      incomplete = true;
      continue;
    }
    for (const fs::directory_entry& entry : entries) {
      std::error_code entryError;
      if (!entry.is_regular_file(entryError) ||
          !InstallFolderLayout::IsManifestFileName(entry.path().filename().string())) {
        continue;
      }
      // Exact: on this file system "instance-a.json" and "instance-A.json" are two
      // instances, and taking a neighbour's manifest for our own would leave it unwatched.
      if (own && NormalizedPath(entry.path().string()) == own) continue;
      const std::string root = setupDir.parent_path().string();
      if (root.empty() || std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
      roots.push_back(root);
    }
  }
  return roots;
}

NeighbourPayload InstanceFileRemover::ProbeNeighbourPayload(std::string_view root) {
  NeighbourPayload payload;
  payload.Root = std::string(root);
  const fs::path service = fs::path(payload.Root) / kServicesFolder / kApplicationServiceFolder;
  std::error_code error;
  payload.HasApplicationService = fs::is_directory(service, error);
  payload.HasWeb = fs::is_directory(fs::path(payload.Root) / kWebFolder, error);
  payload.HasUninstallScript = fs::is_regular_file(
      service / kScriptsFolder / manifest::InstallManifestWriter::UninstallScriptName, error);
  return payload;
}

std::vector<NeighbourInstance> InstanceFileRemover::ProbeNeighbourInstances(
    const std::string& root, const std::optional<fs::path>& own) const {
  std::vector<NeighbourInstance> instances;
  std::error_code error;
  for (const fs::directory_entry& entry :
       SortedEntries(InstallFolderLayout(fs::path(root)).SetupDir(), error)) {
    std::error_code entryError;
    const std::string fileName = entry.path().filename().string();
    if (!entry.is_regular_file(entryError) || !InstallFolderLayout::IsManifestFileName(fileName))
      continue;
    if (own && NormalizedPath(entry.path().string()) == own) continue;
    const std::optional<InstallManifest> recorded =
        manifest::InstallManifestWriter::TryReadPrevious(entry.path().string(), clock_);
    NeighbourInstance instance;
    instance.ManifestPath = entry.path().string();
    // An unreadable manifest still names its instance by its file name.
    std::string name(recorded ? Text(recorded->InstanceName) : std::string_view());
    if (IsBlank(name)) {
      name = fileName.substr(layout_names::kManifestPrefix.size(),
                             fileName.size() - layout_names::kManifestPrefix.size() -
                                 layout_names::kManifestSuffix.size());
    }
    std::optional<InstanceLayout> layout;
    if (!common::instance_layout::NormalizeInstanceName(name).empty()) {
      layout.emplace(fs::path(root), name);
    }
    const std::string_view recordedDir =
        recorded && recorded->Paths ? Text(recorded->Paths->InstanceDir) : std::string_view();
    instance.InstanceDir = !IsBlank(recordedDir)
                               ? std::string(recordedDir)
                               : (layout ? layout->InstanceDir().string() : std::string());
    instance.HasInstanceDir =
        !instance.InstanceDir.empty() && fs::is_directory(instance.InstanceDir, entryError);
    if (services_) {
      for (const std::string& service : NeighbourServiceNames(recorded, layout)) {
        instance.Services.emplace_back(service, services_(service));
      }
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

// ---- Comparison ----------------------------------------------------------------------

bool InstanceFileRemover::AssertOtherInstancesUsable(const NeighbourSnapshot* snapshot,
                                                     logging::ProgressSink* progress) {
  return CheckOtherInstances(snapshot, progress) == NeighbourCheck::Intact;
}

NeighbourCheck InstanceFileRemover::CheckOtherInstances(const NeighbourSnapshot* snapshot,
                                                        logging::ProgressSink* progress,
                                                        const ServicePresence& services) {
  if (snapshot == nullptr) return NeighbourCheck::Intact;
  std::vector<std::string> damaged;
  std::vector<std::string> alreadyMissing;
  const auto compare = [&](bool before, bool now, const fs::path& path) {
    if (!before) {
      alreadyMissing.push_back(path.string());
    } else if (!now) {
      damaged.push_back(path.string());
    }
  };
  for (const NeighbourPayload& before : snapshot->Payloads) {
    const NeighbourPayload now = ProbeNeighbourPayload(before.Root);
    const fs::path service = fs::path(before.Root) / kServicesFolder / kApplicationServiceFolder;
    compare(before.HasApplicationService, now.HasApplicationService, service);
    compare(before.HasWeb, now.HasWeb, fs::path(before.Root) / kWebFolder);
    compare(before.HasUninstallScript, now.HasUninstallScript,
            service / kScriptsFolder / manifest::InstallManifestWriter::UninstallScriptName);
    for (const NeighbourInstance& instance : before.Instances) {
      std::error_code error;
      // Missing before and not recorded as present: an instance the run found damaged
      // already is reported only through its payload.
      if (!fs::exists(instance.ManifestPath, error)) damaged.push_back(instance.ManifestPath);
      if (instance.HasInstanceDir && !fs::is_directory(instance.InstanceDir, error)) {
        damaged.push_back(instance.InstanceDir);
      }
      if (!services) continue;
      for (const auto& [name, present] : instance.Services) {
        if (present && !services(name)) damaged.push_back("service " + name);
      }
    }
  }
  const auto joined = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
  };
  const std::string count = std::to_string(snapshot->Payloads.size());
  if (!alreadyMissing.empty()) {
    ReportTo(progress,
             "[warn] " + count +
                 " other instance(s) on this box were ALREADY missing payload before this "
                 "run started: " +
                 joined(alreadyMissing));
    ReportTo(progress,
             "[warn] Reported for the operator, NOT attributed to this uninstall - the snapshot "
             "taken before the first destructive step says they were already gone.");
  }
  if (!damaged.empty()) {
    ReportTo(progress, "[error] THIS RUN removed files that " + count +
                           " other instance(s) depend on: " + joined(damaged) +
                           ". Those instances can no longer run or be uninstalled. Restore the "
                           "Application Service payload (re-run the installer for one of them) "
                           "before touching this box again.");
    return NeighbourCheck::Damaged;
  }
  if (snapshot->ScanIncomplete) {
    ReportTo(progress,
             "[error] The post-condition could not be verified: the machine-wide scan for other "
             "instances was incomplete, so a neighbour this run damaged could have been left out "
             "of the comparison entirely. Treated as a FAILURE rather than as success, because "
             "an unverified 'no damage' is what made this check useless before.");
    return NeighbourCheck::Unverified;
  }
  if (!snapshot->Payloads.empty()) {
    ReportTo(progress, count +
                           " other instance(s) remain installed; every payload artefact they had "
                           "when this run started is still there.");
  }
  return NeighbourCheck::Intact;
}

// ---- Deletion ------------------------------------------------------------------------

UninstallResult InstanceFileRemover::DeleteFiles(
    const InstallManifest* manifest, std::string_view instanceName, std::string_view installDir,
    const NeighbourSnapshot& snapshot, logging::ProgressSink* progress, std::stop_token ct,
    const InstallProof* proof, const RunLockRelease& releaseRunLock) const {
  UninstallResult result;
  const std::optional<InstanceLayout> layout = LayoutOf(installDir, instanceName, manifest);
  const serialization::InstallManifestPaths noPaths;
  const serialization::InstallManifestPaths& paths =
      manifest != nullptr && manifest->Paths ? *manifest->Paths : noPaths;

  std::vector<std::string> targets;
  if (manifest != nullptr) {
    AddIfSet(targets, Text(paths.InstanceDir));
    if (paths.HostDirs) {
      for (const auto& hostDir : *paths.HostDirs) AddIfSet(targets, Text(hostDir));
    }
    AddIfSet(targets, Text(paths.WebDir));
    AddIfSet(targets, Text(paths.LogsDir));
  } else if (layout && (proof != nullptr ? *proof : ProveInstall(*layout)).Proven()) {
    for (const std::string& dir : ResolveInstanceDirs(installDir, layout->InstanceName())) {
      AddIfSet(targets, dir);
    }
  } else {
    ReportUnprovenInstall(installDir, layout, progress);
    result.Neighbours = CheckOtherInstances(&snapshot, progress, services_);
    result.Ok = result.Neighbours == NeighbourCheck::Intact;
    return result;
  }
  ReportUnrecordedHostDir(manifest, targets, installDir, progress);
  if (!AddLeftovers(targets, installDir, progress)) result.StepFailed();

  const std::string ownManifest =
      layout ? OwnManifestPath(manifest, *layout, clock_) : std::string(Text(paths.ManifestPath));
  const int others = CountOtherManifests(installDir, ownManifest);
  std::string instanceDir(Text(paths.InstanceDir));
  if (IsBlank(instanceDir) && layout) instanceDir = layout->InstanceDir().string();
  if (others > 0) {
    ReportTo(progress, "SHARED INSTALL: " + std::to_string(others) +
                           " other instance manifest(s) under " +
                           JoinPath(installDir, {layout_names::kSetupFolder}) +
                           ". Only this instance's own files are deleted (" + instanceDir +
                           " and its manifest); everything shared is kept.");
  }

  // Read while the instance's folder is still there: the root's copy of the id goes with
  // the instance only when it is the same id.
  std::string instanceId = proof != nullptr ? proof->Fingerprint : std::string();
  if (instanceId.empty() && !IsBlank(instanceDir)) {
    instanceId =
        common::instance_layout::TryReadInstanceFingerprint(
            JoinPath(instanceDir, {layout_names::kCacheFolder, layout_names::kFingerprintFileName}))
            .value_or(std::string());
  }

  const fs::path root = NormalizedPath(installDir).value_or(fs::path());
  for (const std::string& target : targets) {
    if (ct.stop_requested()) throw UninstallCancelledError();
    const auto normal = NormalizedPath(target);
    std::error_code error;
    const bool isDirectory = normal && fs::is_directory(*normal, error);
    if (others >= 1 && !IsInstancePrivate(target, instanceDir, ownManifest)) {
      if (isDirectory) {
        ReportTo(progress, "Kept (shared, " + std::to_string(others) +
                               " other instance(s) still installed): " + target);
      }
    } else if (RefuseTarget(target, installDir, layout, progress)) {
      result.Refuse(target);
    } else if (isDirectory && !DeleteTarget(target, root, progress)) {
      result.Survived(target);
    }
  }

  if (!IsBlank(ownManifest) && !DeleteManifest(ownManifest, root, progress)) {
    result.Survived(ownManifest);
  }
  // While the instance's folder stays (it would not go), its own copy of the id stays with
  // it, and so does the root's: a repeated run takes both.
  std::error_code instanceError;
  const bool instanceGone =
      IsBlank(instanceDir) || !fs::exists(fs::symlink_status(instanceDir, instanceError));
  const bool rootCacheEmptied =
      instanceGone &&
      DeleteRootFingerprint(installDir, ownManifest, instanceId, root, result, progress);

  // The lock's file would keep "Setup" and the root from being pruned, and show in their
  // reports; nothing of the folder is removed after this but what the removal emptied.
  if (releaseRunLock) releaseRunLock();
  PruneEmptyDirectories(installDir, targets, rootCacheEmptied, progress);
  PruneInstallRootIfEmpty(installDir, progress);
  result.Neighbours = CheckOtherInstances(&snapshot, progress, services_);
  result.Ok = result.Ok && result.Neighbours == NeighbourCheck::Intact;
  return result;
}

bool InstanceFileRemover::RefuseTarget(const std::string& target, std::string_view installDir,
                                       const std::optional<InstanceLayout>& layout,
                                       logging::ProgressSink* progress) const {
  if (IsProtectedPath(target, installDir)) {
    ReportTo(progress, "[warn] Refusing to delete protected path: " + target);
    return true;
  }
  if (!IsInside(target, installDir)) {
    // A manifest names the instance's folders, all of them below its install root; an
    // entry elsewhere (a sibling of the root, another product's folder) is damage or
    // tampering, and what it names is someone else's.
    ReportTo(progress, "[warn] Refusing to delete " + target +
                           ": it is not inside the install directory " + std::string(installDir) +
                           ".");
    return true;
  }
  if (!layout) return false;
  const auto normal = NormalizedPath(target);
  const auto instances = NormalizedPath(layout->InstancesDir().string());
  const auto setup = NormalizedPath(layout->SetupDir().string());
  const auto own = NormalizedPath(layout->InstanceDir().string());
  // Every instance's folder lies in "Apps\Instance" and every manifest in "Setup": a
  // target that holds either, or another instance's folder, is not this instance's.
  if (common::fs::IsInsideOrSame(*normal, *instances) ||
      common::fs::IsInsideOrSame(*normal, *setup)) {
    ReportTo(progress, "[warn] Refusing to delete " + target + ": it holds " + instances->string() +
                           " or " + setup->string() +
                           ", the folders and manifests of every instance here.");
    return true;
  }
  if (common::fs::IsStrictlyInside(*instances, *normal) &&
      !common::fs::IsInsideOrSame(*own, *normal)) {
    ReportTo(progress, "[warn] Refusing to delete " + target +
                           ": it is not inside this instance's folder " + own->string() + ".");
    return true;
  }
  return false;
}

void InstanceFileRemover::ReportUnprovenInstall(std::string_view installDir,
                                                const std::optional<InstanceLayout>& layout,
                                                logging::ProgressSink* progress) const {
  const std::string fingerprint = layout ? layout->FingerprintPath().string() : std::string();
  ReportTo(progress, "Files: nothing deleted - " + std::string(installDir) +
                         " holds no install manifest of this instance and nothing an install of "
                         "it wrote (no instance fingerprint " +
                         fingerprint + ", no service of this instance whose executable lies in " +
                         std::string(installDir) + "); folders there are not deleted on a guess.");
}

bool InstanceFileRemover::DeleteTarget(const std::string& target, const fs::path& root,
                                       logging::ProgressSink* progress) const {
  ReportTo(progress, "Deleting " + target);
  try {
    Removal().RemoveTree(*NormalizedPath(target), root);
    return true;
  } catch (const std::exception& error) {
    ReportTo(progress, "[warn] Could not delete " + target + ": " + error.what() +
                           " (a service may still hold a file lock - stop it and retry).");
    return false;
  }
}

bool InstanceFileRemover::DeleteManifest(const std::string& manifestFile, const fs::path& root,
                                         logging::ProgressSink* progress) const {
  const auto normal = NormalizedPath(manifestFile);
  std::error_code error;
  if (!normal || !fs::exists(*normal, error)) return true;
  try {
    Removal().RemoveFile(*normal, root);
    ReportTo(progress, "Deleted install manifest " + manifestFile);
    return true;
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not delete the install manifest " + manifestFile + ": " +
                           failure.what());
    return false;
  }
}

bool InstanceFileRemover::DeleteRootFingerprint(std::string_view installDir,
                                                std::string_view ownManifest,
                                                const std::string& instanceId, const fs::path& root,
                                                UninstallResult& result,
                                                logging::ProgressSink* progress) const {
  if (instanceId.empty() || IsBlank(installDir) || root.empty()) return false;
  // Another instance of the root may have been installed from this one's copy and share
  // the id; while any other manifest stays, the root's copy is theirs too.
  if (CountOtherManifests(installDir, ownManifest) != 0) return false;
  const fs::path file = InstallFolderLayout(root).RootFingerprintPath();
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error)) ||
      common::fs::PassesThroughLink(root, file)) {
    return false;
  }
  const std::optional<std::string> held =
      common::instance_layout::TryReadInstanceFingerprint(file.string());
  if (!held || !common::text::EqualsIgnoreCase(*held, instanceId)) return false;
  try {
    Removal().RemoveFile(file, root);
    ReportTo(progress,
             "Deleted the install root's copy of the instance fingerprint " + file.string());
    return true;
  } catch (const std::exception& failure) {
    ReportTo(progress,
             "[warn] Could not delete the install root's copy of the instance "
             "fingerprint " +
                 file.string() + ": " + failure.what());
    result.Survived(file.string());
    return false;
  }
}

bool InstanceFileRemover::AddLeftovers(std::vector<std::string>& targets,
                                       std::string_view installDir,
                                       logging::ProgressSink* progress) const {
  if (IsBlank(installDir)) return true;
  const fs::path dir{std::string(installDir)};
  std::error_code error;
  if (!fs::exists(dir, error)) return true;
  try {
    const std::vector<fs::directory_entry> entries = SortedEntries(dir, error);
    if (error) throw fs::filesystem_error("cannot list folder", dir, error);
    for (std::string_view prefix : {".backup-", ".staging-"}) {
      for (const fs::directory_entry& entry : entries) {
        std::error_code entryError;
        if (entry.is_directory(entryError) &&
            MatchesPattern(entry.path().filename().string(), prefix, "")) {
          AddIfSet(targets, entry.path().string());
        }
      }
    }
    return true;
  } catch (const std::exception& failure) {
    ReportTo(progress, "[warn] Could not enumerate leftovers under " + std::string(installDir) +
                           ": " + failure.what());
    return false;
  }
}

void InstanceFileRemover::ReportUnrecordedHostDir(const InstallManifest* manifest,
                                                  const std::vector<std::string>& targets,
                                                  std::string_view installDir,
                                                  logging::ProgressSink* progress) const {
  if (IsBlank(installDir)) return;
  const auto dir = NormalizedPath(JoinPath(installDir, {kServicesFolder, kUpdateServiceFolder}));
  std::error_code error;
  if (!dir || !fs::is_directory(*dir, error)) return;
  for (const std::string& target : targets) {
    const auto normal = NormalizedPath(target);
    if (!normal) continue;
    if (EqualsIgnoreCaseInvariant(normal->string(), dir->string()) ||
        common::fs::IsStrictlyInside(*normal, *dir)) {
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

// ---- Pruning -------------------------------------------------------------------------

void InstanceFileRemover::PruneEmptyDirectories(std::string_view installDir,
                                                const std::vector<std::string>& targets,
                                                bool rootCacheEmptied,
                                                logging::ProgressSink* progress) const {
  if (IsBlank(installDir)) return;
  std::vector<std::string> candidates;
  std::set<std::string> seen;  // ignoring case
  const auto addCandidate = [&](const std::string& path) {
    const auto normal = NormalizeRootPath(path);
    if (!normal || !IsInside(*normal, installDir)) return;
    if (seen.insert(common::text::ToLowerInvariant(*normal)).second) candidates.push_back(*normal);
  };
  for (const std::string& target : targets) {
    const auto normal = NormalizedPath(target);
    if (!normal) continue;
    fs::path parent = normal->parent_path();
    for (int step = 0; step < kMaxPruneSteps; ++step) {
      if (parent.empty() || !IsInside(parent.string(), installDir)) break;
      addCandidate(parent.string());
      parent = parent.parent_path();
    }
  }
  addCandidate(InstallFolderLayout(fs::path(std::string(installDir))).InstancesDir().string());
  addCandidate(JoinPath(installDir, {kAppsFolder}));
  addCandidate(JoinPath(installDir, {kServicesFolder}));
  addCandidate(JoinPath(installDir, {kSetupFolder}));
  // Only when the instance's fingerprint was what it held: an operator's empty "Cache" is
  // not the removal's to take.
  if (rootCacheEmptied) addCandidate(JoinPath(installDir, {layout_names::kCacheFolder}));
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const fs::path root = NormalizedPath(installDir).value_or(fs::path());
  for (const std::string& candidate : candidates) {
    TryRemoveEmptyDirectory(candidate, kEmptyLeftoverLabel, root, progress);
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

std::string InstanceFileRemover::DescribeEntries(const fs::path& dir, int& count) {
  std::error_code error;
  const std::vector<fs::directory_entry> entries = SortedEntries(dir, error);
  if (error) {
    count = -1;
    return "<unreadable>";
  }
  count = static_cast<int>(entries.size());
  std::string text;
  for (std::size_t i = 0; i < entries.size() && i < kDescribedEntries; ++i) {
    if (i > 0) text += ", ";
    text += entries[i].path().filename().string();
  }
  if (entries.size() > kDescribedEntries) text += ", ...";
  return text;
}

void InstanceFileRemover::PruneInstallRootIfEmpty(std::string_view installDir,
                                                  logging::ProgressSink* progress) const {
  if (IsBlank(installDir)) return;
  const std::string shown(installDir);
  if (IsProtectedPath(installDir, "")) {
    ReportTo(progress, "Install root is a protected path, left in place: " + shown);
    return;
  }
  const fs::path root = *NormalizedPath(installDir);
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
                           " entry/entries: " + description +
                           " - nothing the manifest did not record is ever deleted.");
  }
}

// ---- Path rules ----------------------------------------------------------------------

std::vector<std::string> InstanceFileRemover::ResolveInstanceDirs(std::string_view installDir,
                                                                  std::string_view instanceName) {
  if (IsBlank(installDir)) return {};
  const InstanceLayout layout(fs::path(std::string(installDir)), instanceName);
  return {layout.InstanceDir().string(),
          layout.ApplicationServiceDir().string(),
          layout.WorkflowServiceDir().string(),
          layout.UpdateServiceDir().string(),
          layout.WebDir().string(),
          layout.InstallLogsDir().string(),
          layout.InstallCacheDir().string()};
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
  for (const std::string& service : layout.ServiceNames()) {
    const std::optional<std::string> imagePath = imagePaths_(service);
    if (!imagePath) continue;
    const std::string program = platform::ProgramOfCommandLine(*imagePath);
    if (IsBlank(program)) continue;
    try {
      const fs::path executable = common::fs::NormalizeRoot(machine_.ToNativePath(program));
      if (common::fs::IsStrictlyInside(root, executable)) proof.Services.push_back(service);
    } catch (const std::exception&) {
      // A path this machine cannot place lies in no folder of it.
    }
  }
  return proof;
}

std::string InstanceFileRemover::OwnManifestPath(const InstallManifest* manifest,
                                                 const InstanceLayout& layout,
                                                 const common::time::Clock& clock) {
  if (manifest != nullptr && manifest->Paths && !IsBlank(Text(manifest->Paths->ManifestPath))) {
    return std::string(Text(manifest->Paths->ManifestPath));
  }
  const std::string path = layout.ManifestPath().string();
  // Readable or not, the file of the instance's name is its own, unless it says otherwise.
  const std::optional<InstallManifest> there =
      manifest::InstallManifestWriter::TryReadPrevious(path, clock);
  if (there && !IsBlank(Text(there->InstanceName)) &&
      !common::text::EqualsIgnoreCase(
          common::instance_layout::NormalizeInstanceName(Text(there->InstanceName)),
          layout.InstanceName())) {
    return {};
  }
  return path;
}

void InstanceFileRemover::AddIfSet(std::vector<std::string>& list, std::string_view path) {
  if (IsBlank(path)) return;
  for (const std::string& held : list) {
    if (EqualsIgnoreCaseInvariant(held, path)) return;
  }
  list.emplace_back(path);
}

int InstanceFileRemover::CountOtherManifests(std::string_view installDir,
                                             std::string_view ownManifestPath) {
  try {
    if (IsBlank(installDir)) return 0;
    const fs::path setup = fs::path(std::string(installDir)) / kSetupFolder;
    std::error_code error;
    const fs::file_status status = fs::status(setup, error);
    if (!IsUnreadable(error) && !fs::exists(status)) return 0;
    if (error) return 1;
    const std::vector<fs::directory_entry> entries = SortedEntries(setup, error);
    if (error) return 1;
    int count = 0;
    for (const fs::directory_entry& entry : entries) {
      std::error_code entryError;
      if (!entry.is_regular_file(entryError) ||
          !InstallFolderLayout::IsManifestFileName(entry.path().filename().string())) {
        continue;
      }
      if (IsBlank(ownManifestPath) || !SamePath(entry.path().string(), ownManifestPath)) ++count;
    }
    return count;
  } catch (const std::exception&) {
    return 1;
  }
}

bool InstanceFileRemover::IsInstancePrivate(std::string_view path, std::string_view instanceDir,
                                            std::string_view manifestPath) {
  if (IsBlank(path)) return false;
  if (!IsBlank(manifestPath) && SamePath(path, manifestPath)) return true;
  if (IsBlank(instanceDir)) return false;
  return SamePath(path, instanceDir) || IsInside(path, instanceDir);
}

bool InstanceFileRemover::IsInside(std::string_view path, std::string_view dir) {
  const auto normalPath = NormalizedPath(path);
  const auto normalDir = NormalizedPath(dir);
  if (!normalPath || !normalDir) return false;
  return common::fs::IsStrictlyInside(*normalDir, *normalPath);
}

bool InstanceFileRemover::IsProtectedPath(std::string_view path,
                                          std::string_view installDir) const {
  const auto normal = NormalizedPath(path);
  if (!normal) return true;
  if (*normal == normal->root_path() || IsMachineRoot(*normal)) return true;
  if (IsBlank(installDir)) return false;
  const auto root = NormalizedPath(installDir);
  if (!root) return true;
  // Any folder that holds the install root would take the root with it.
  return EqualsIgnoreCaseInvariant(normal->string(), root->string()) ||
         common::fs::IsInsideOrSame(*normal, *root);
}

bool InstanceFileRemover::IsMachineRoot(const fs::path& normal) const {
  const fs::path machineRoot = common::fs::NormalizeRoot(machine_.root());
  if (common::fs::IsInsideOrSame(normal, machineRoot)) return true;
  const std::optional<char> drive = machine_.DriveOf(normal.string());
  return drive && common::fs::NormalizeRoot(machine_.DriveFolder(*drive)) == normal;
}

std::optional<std::string> InstanceFileRemover::NormalizeRootPath(std::string_view path) {
  if (IsBlank(path)) return std::nullopt;
  try {
    const fs::path normal = common::fs::NormalizeRoot(fs::path(std::string(path)));
    if (normal.empty()) return std::nullopt;
    return normal.string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace morvantel::core::uninstall
