#include "core/uninstall/neighbour_guard.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/instance_name.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/install_folder/folder_paths.h"
#include "core/install_folder/installation_folders.h"
#include "core/install_folder/setup_manifests.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/removal_path_rules.h"
#include "core/uninstall/uninstall_report.h"

namespace morvantel::core::uninstall {

using install_folder::EntriesInNameOrder;
using install_folder::InstallationFolder;
using install_folder::InstallationFolders;
using install_folder::InstanceManifestFile;
using install_folder::IsUnreadable;
using install_folder::ListSetupManifests;
using install_folder::NormalizeRootPath;
using install_folder::SetupManifests;

namespace fs = std::filesystem;
using common::text::IsBlank;
using serialization::InstallManifest;

namespace {

namespace layout_names = common::instance_layout::layout_names;
using common::instance_layout::InstanceLayout;

fs::path NeighbourApplicationServiceDir(const fs::path& root) {
  return root / layout_names::kServicesFolder / layout_names::kApplicationServiceFolder;
}

fs::path NeighbourWebDir(const fs::path& root) {
  return root / layout_names::kWebFolder;
}

fs::path NeighbourUninstallScript(const fs::path& root) {
  return NeighbourApplicationServiceDir(root) / layout_names::kScriptsFolder /
         manifest::InstallManifestWriter::UninstallScriptName;
}

// The payload artefacts of the root as they are now (root: as the payload names it).
NeighbourPayload ProbeNeighbourPayload(const fs::path& root, std::string named) {
  NeighbourPayload payload;
  payload.Root = std::move(named);
  std::error_code error;
  payload.HasApplicationService = fs::is_directory(NeighbourApplicationServiceDir(root), error);
  payload.HasWeb = fs::is_directory(NeighbourWebDir(root), error);
  payload.HasUninstallScript = fs::is_regular_file(NeighbourUninstallScript(root), error);
  return payload;
}

// ---- Where the other instances are ------------------------------------------------------

// The "Setup" folders the scan for other instances looks in, normalised, each once
// (compared exactly), in the order met.
class NeighbourSetupDirScan {
 public:
  explicit NeighbourSetupDirScan(bool& incomplete) : incomplete_(incomplete) {}

  // path: normal (built on a normal folder, or on an entry a listing of one gave).
  void AddSetupDir(const fs::path& path) {
    if (std::find(setup_dirs_.begin(), setup_dirs_.end(), path) == setup_dirs_.end()) {
      setup_dirs_.push_back(path);
    }
  }

  // The "Setup" folder of every folder up to depth levels below dir.
  void AddRootsUnder(const fs::path& dir, int depth) {
    if (dir.empty() || depth < 1) return;
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    if (IsUnreadable(error)) {
      incomplete_ = true;
      return;
    }
    if (!fs::is_directory(status)) return;
    const std::vector<fs::directory_entry> entries = EntriesInNameOrder(dir, error);
    if (error) incomplete_ = true;
    for (const fs::directory_entry& entry : entries) {
      std::error_code entryError;
      // A link is another name of a folder, not a folder beside this one: through it the
      // scan would meet the root being removed as its own neighbour.
      const bool isDirectory = fs::is_directory(entry.symlink_status(entryError));
      if (IsUnreadable(entryError)) {
        incomplete_ = true;
        return;
      }
      if (!isDirectory) continue;
      AddSetupDir(entry.path() / layout_names::kSetupFolder);
      AddRootsUnder(entry.path(), depth - 1);
    }
  }

  const std::vector<fs::path>& SetupDirs() const { return setup_dirs_; }

 private:
  std::vector<fs::path> setup_dirs_;
  bool& incomplete_;
};

// scan_roots and install_dir (empty: none): normal.
std::vector<fs::path> NeighbourSetupDirs(const std::vector<fs::path>& scan_roots,
                                         const InstallationFolders& installations,
                                         const InstallManifest* manifest,
                                         const fs::path& install_dir, bool& incomplete) {
  NeighbourSetupDirScan scan(incomplete);
  std::vector<fs::path> ownRoots;
  if (!install_dir.empty()) ownRoots.push_back(install_dir);
  if (manifest != nullptr) {
    // The folder the manifest records: text from outside.
    if (std::optional<fs::path> recorded = NormalizeRootPath(Text(manifest->InstallDir))) {
      ownRoots.push_back(std::move(*recorded));
    }
  }
  for (const fs::path& root : ownRoots) {
    scan.AddSetupDir(root / layout_names::kSetupFolder);
    // An installation inside the root is the removal's nearest neighbour: the file step
    // keeps it, and the check proves it kept it whole.
    for (const InstallationFolder& inside : installations.Within(root, /*itself=*/false)) {
      if (inside.Instance) scan.AddSetupDir(inside.Folder / layout_names::kSetupFolder);
    }
    scan.AddRootsUnder(root.parent_path(), 1);
  }
  for (const fs::path& scanRoot : scan_roots) scan.AddRootsUnder(scanRoot, 2);
  return scan.SetupDirs();
}

// The instance's installation folder, normal as it came in; none when none was given.
std::optional<fs::path> NormalFolderOf(const InstanceLayout& instance) {
  if (instance.InstallDir().empty()) return std::nullopt;
  return instance.InstallDir();
}

// ---- Who the other instances are --------------------------------------------------------

// The services a neighbour's manifest records, else those of its name.
std::vector<std::string> NeighbourServiceNames(const InstallManifest& recorded,
                                               const InstanceLayout& layout) {
  std::vector<std::string> names;
  if (recorded.Services) {
    for (const auto& entry : *recorded.Services) {
      if (entry && !IsBlank(Text(entry->Name))) names.emplace_back(Text(entry->Name));
    }
  }
  if (names.empty()) names = layout.ServiceNames();
  return names;
}

NeighbourInstance ProbeNeighbourInstance(const fs::path& root, const InstanceManifestFile& file,
                                         const ServicePresence& services) {
  const InstallManifest& recorded = file.Manifest;
  const InstanceLayout layout(root, file.Name);
  NeighbourInstance instance;
  instance.ManifestPath = file.Path.string();
  const std::string_view recordedDir =
      recorded.Paths ? Text(recorded.Paths->InstanceDir) : std::string_view();
  instance.InstanceDir =
      !IsBlank(recordedDir) ? std::string(recordedDir) : layout.InstanceDir().string();
  std::error_code error;
  instance.HasInstanceDir = fs::is_directory(common::fs::PathFromUtf8(instance.InstanceDir), error);
  if (services) {
    for (const std::string& service : NeighbourServiceNames(recorded, layout)) {
      instance.Services.emplace_back(service, services(service));
    }
  }
  return instance;
}

// A file under a manifest's name that records no instance: named, and never counted. In
// the root being removed it still keeps what the instances there share, since it may be
// what is left of another instance's record.
void ReportUnreadableManifest(const fs::path& file, const std::optional<fs::path>& own_root,
                              logging::ProgressSink* progress) {
  std::string text = "[warn] Unreadable install manifest " + file.string() +
                     ": it records no instance, so it is not counted as one.";
  if (own_root) {
    text += " It may be another instance's torn record: the folders the instances of " +
            own_root->string() + " share are kept.";
  }
  ReportTo(progress, text);
}

// What one "Setup" folder of the scan holds: its root as a payload when other instances'
// manifests are there, and its unreadable manifest files, named.
void RecordSetupDir(const fs::path& setup_dir, const SetupManifests& found,
                    const std::optional<fs::path>& own_root, const ServicePresence& services,
                    NeighbourSnapshot& snapshot, logging::ProgressSink* progress) {
  if (found.Unlisted) snapshot.ScanIncomplete = true;
  const fs::path root = setup_dir.parent_path();
  for (const fs::path& file : found.Unreadable) {
    snapshot.Unreadable.push_back(file.string());
    ReportUnreadableManifest(file, own_root == root ? own_root : std::nullopt, progress);
  }
  if (found.Instances.empty() || root.empty()) return;
  NeighbourPayload payload = ProbeNeighbourPayload(root, root.string());
  for (const InstanceManifestFile& file : found.Instances) {
    payload.Instances.push_back(ProbeNeighbourInstance(root, file, services));
  }
  snapshot.Payloads.push_back(std::move(payload));
}

void ReportSnapshot(const NeighbourSnapshot& snapshot, logging::ProgressSink* progress) {
  if (snapshot.ScanIncomplete) {
    ReportTo(progress,
             "[warn] The machine-wide scan for other instances could not be completed - this "
             "uninstall cannot prove afterwards that it left every neighbour usable.");
  }
  ReportTo(progress, "Recorded the payload of " + std::to_string(snapshot.Payloads.size()) +
                         " other instance(s) on this machine before removing anything.");
}

// ---- What the run left of them ----------------------------------------------------------

// The artefacts gone since the snapshot, and those that were missing already.
struct NeighbourFindings {
  std::vector<std::string> damaged;
  std::vector<std::string> alreadyMissing;

  void Compare(bool before, bool now, const fs::path& path) {
    if (!before) {
      alreadyMissing.push_back(path.string());
    } else if (!now) {
      damaged.push_back(path.string());
    }
  }
};

void ComparePayloadArtefacts(const NeighbourPayload& before, NeighbourFindings& findings) {
  const fs::path root = common::fs::PathFromUtf8(before.Root);
  const NeighbourPayload now = ProbeNeighbourPayload(root, before.Root);
  findings.Compare(before.HasApplicationService, now.HasApplicationService,
                   NeighbourApplicationServiceDir(root));
  findings.Compare(before.HasWeb, now.HasWeb, NeighbourWebDir(root));
  // No install writes the script: only one that was there can be lost, and one that never
  // was is nothing the neighbour misses.
  if (before.HasUninstallScript) {
    findings.Compare(true, now.HasUninstallScript, NeighbourUninstallScript(root));
  }
}

void CompareNeighbourInstances(const std::vector<NeighbourInstance>& instances,
                               const ServicePresence& services, NeighbourFindings& findings) {
  for (const NeighbourInstance& instance : instances) {
    std::error_code error;
    // Missing before and not recorded as present: an instance the run found damaged
    // already is reported only through its payload.
    if (!fs::exists(common::fs::PathFromUtf8(instance.ManifestPath), error))
      findings.damaged.push_back(instance.ManifestPath);
    if (instance.HasInstanceDir &&
        !fs::is_directory(common::fs::PathFromUtf8(instance.InstanceDir), error)) {
      findings.damaged.push_back(instance.InstanceDir);
    }
    if (!services) continue;
    for (const auto& [name, present] : instance.Services) {
      if (present && !services(name)) findings.damaged.push_back("service " + name);
    }
  }
}

NeighbourCheck ReportFindings(const NeighbourFindings& findings, const NeighbourSnapshot& snapshot,
                              logging::ProgressSink* progress) {
  using common::text::Join;
  const std::string count = std::to_string(snapshot.Payloads.size());
  if (!findings.alreadyMissing.empty()) {
    ReportTo(progress,
             "[warn] " + count +
                 " other instance(s) on this box were ALREADY missing payload before this "
                 "run started: " +
                 Join(findings.alreadyMissing, "; "));
    ReportTo(progress,
             "[warn] Reported for the operator, NOT attributed to this uninstall - the snapshot "
             "taken before the first destructive step says they were already gone.");
  }
  if (!findings.damaged.empty()) {
    ReportTo(progress, "[error] THIS RUN removed files that " + count +
                           " other instance(s) depend on: " + Join(findings.damaged, "; ") +
                           ". Those instances can no longer run or be uninstalled. Restore the "
                           "Application Service payload (re-run the installer for one of them) "
                           "before touching this box again.");
    return NeighbourCheck::Damaged;
  }
  if (snapshot.ScanIncomplete) {
    ReportTo(progress,
             "[error] The post-condition could not be verified: the machine-wide scan for other "
             "instances was incomplete, so a neighbour this run damaged could have been left out "
             "of the comparison entirely. Treated as a FAILURE rather than as success, because "
             "an unverified 'no damage' is what made this check useless before.");
    return NeighbourCheck::Unverified;
  }
  if (!snapshot.Payloads.empty()) {
    ReportTo(progress, count +
                           " other instance(s) remain installed; every payload artefact they had "
                           "when this run started is still there.");
  }
  return NeighbourCheck::Intact;
}

}  // namespace

NeighbourGuard::NeighbourGuard(const platform::Machine& machine, const common::time::Clock& clock,
                               ServicePresence services)
    : machine_(machine), clock_(clock), services_(std::move(services)) {
  for (std::string_view root : FixedScanRoots) {
    // The machine's name of a fixed folder: normalised once here, so that every folder the
    // scan lists below it is normal as it is listed.
    if (std::optional<fs::path> normal = NormalizeRootPath(machine.ToNativePath(root).string())) {
      scan_roots_.push_back(std::move(*normal));
    }
  }
}

NeighbourSnapshot NeighbourGuard::SnapshotOtherInstances(
    const InstallManifest* manifest, const common::instance_layout::InstanceLayout& instance,
    logging::ProgressSink* progress) const {
  const std::optional<InstanceLayout> layout = RemovedInstanceLayout(instance);
  std::string ownPath;
  if (layout) {
    ownPath = OwnManifestPath(manifest, *layout, clock_);
  } else if (manifest != nullptr && manifest->Paths) {
    ownPath = Text(manifest->Paths->ManifestPath);
  }
  const std::optional<fs::path> own = OwnManifestNormal(manifest, layout, ownPath);
  const std::optional<fs::path> ownRoot = NormalFolderOf(instance);
  NeighbourSnapshot snapshot;
  const InstallationFolders installations(machine_, clock_);
  for (const fs::path& setupDir : NeighbourSetupDirs(
           scan_roots_, installations, manifest, instance.InstallDir(), snapshot.ScanIncomplete)) {
    RecordSetupDir(setupDir, ListSetupManifests(setupDir, own, clock_), ownRoot, services_,
                   snapshot, progress);
  }
  ReportSnapshot(snapshot, progress);
  return snapshot;
}

std::vector<fs::path> NeighbourGuard::OtherFoldersOfInstance(
    const common::instance_layout::InstanceLayout& given) const {
  const common::instance_layout::InstanceName& instance = given.Name();
  const std::optional<fs::path> ownRoot = NormalFolderOf(given);
  const auto holdsManifest = [&](const fs::path& setupDir) {
    const SetupManifests found = ListSetupManifests(setupDir, std::nullopt, clock_);
    return std::any_of(
        found.Instances.begin(), found.Instances.end(),
        [&](const InstanceManifestFile& file) { return file.Name.SameInstance(instance); });
  };
  const InstallationFolders installations(machine_, clock_);
  std::vector<fs::path> folders;
  // An installation that holds the given folder is nearest, and no scan root reaches it.
  if (ownRoot) {
    for (const InstallationFolder& above : installations.Above(*ownRoot)) {
      if (holdsManifest(above.Folder / layout_names::kSetupFolder)) folders.push_back(above.Folder);
    }
  }
  bool incomplete = false;
  for (const fs::path& setupDir :
       NeighbourSetupDirs(scan_roots_, installations, nullptr, given.InstallDir(), incomplete)) {
    const fs::path root = setupDir.parent_path();
    if (ownRoot && common::fs::SameFolder(root, *ownRoot)) continue;
    const bool listed = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
      return common::fs::SameFolder(folder, root);
    });
    if (!listed && holdsManifest(setupDir)) folders.push_back(root);
  }
  return folders;
}

NeighbourCheck NeighbourGuard::CheckOtherInstances(const NeighbourSnapshot* snapshot,
                                                   logging::ProgressSink* progress) const {
  if (snapshot == nullptr) return NeighbourCheck::Intact;
  NeighbourFindings findings;
  for (const NeighbourPayload& before : snapshot->Payloads) {
    ComparePayloadArtefacts(before, findings);
    CompareNeighbourInstances(before.Instances, services_, findings);
  }
  return ReportFindings(findings, *snapshot, progress);
}

}  // namespace morvantel::core::uninstall
