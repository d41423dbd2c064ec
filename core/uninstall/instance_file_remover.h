#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/install_manifest_records.h"
#include "core/uninstall/file_removal.h"
#include "core/uninstall/uninstall_result.h"
#include "platform/machine/machine.h"

namespace morvantel::core::uninstall {

// Whether a Windows service of that name is registered.
using ServicePresence = std::function<bool(std::string_view name)>;
// The image path a Windows service of that name is registered with (Windows form, quotes
// included); nothing when there is no such service.
using ServiceImagePath = std::function<std::optional<std::string>(std::string_view name)>;
// Lets go of the run's own lock of the installation folder. The file step calls it once,
// just before it prunes the folders the removal emptied, so that the lock's file keeps no
// folder and shows in no report.
using RunLockRelease = std::function<void()>;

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

// One other instance as found before an uninstall run removed anything.
struct NeighbourInstance {
  std::string ManifestPath;     // its install manifest, a file then
  std::string InstanceDir;      // its instance folder
  bool HasInstanceDir = false;  // InstanceDir was a directory
  // Its services (recorded in its manifest, else derived from its name) and whether each
  // was registered; none when the machine's services were not looked at.
  std::vector<std::pair<std::string, bool>> Services;

  friend bool operator==(const NeighbourInstance&, const NeighbourInstance&) = default;
};

// One other install root as found before an uninstall run removed anything: which of the
// artefacts that keep its instances runnable and removable were there.
struct NeighbourPayload {
  std::string Root;                    // the normalised install root
  bool HasApplicationService = false;  // Root/"Services"/"Application Service" is a directory
  bool HasWeb = false;                 // Root/"Web" is a directory
  bool HasUninstallScript = false;     // the Application Service's uninstall script is a file
  // The instances of the root other than the one being removed.
  std::vector<NeighbourInstance> Instances;

  friend bool operator==(const NeighbourPayload&, const NeighbourPayload&) = default;
};

// The payloads of every other install root on the machine, taken before the first
// destructive step of an uninstall, so that the end of the run can prove it left them
// intact.
struct NeighbourSnapshot {
  std::vector<NeighbourPayload> Payloads;  // one per distinct other root, in discovery order
  bool ScanIncomplete = false;             // some directory of the scan could not be listed
};

// The file step of the instance uninstaller: deletes only the directories that the install
// manifest records for the instance, and of those only the ones inside the install root
// (an entry elsewhere is refused with a "[warn] " line), keeps everything that other
// instances of the same install root still use, never deletes the install root or a drive
// root, prunes the
// directories the deletion left empty, and proves afterwards that no other instance on the
// machine lost a payload artefact.
//
// Paths are native paths of this machine. Every decision about where a path lies ("inside
// the instance folder", "the install root itself") is taken on normalised absolute paths,
// component by component and exactly, as this file system tells letter case apart; and
// deletion never follows a link out of the install root (see FileRemoval).
class InstanceFileRemover {
 public:
  // Where the machine-wide scan for other instances looks, two levels deep, besides the
  // folders beside the install root. Rooted paths of the system drive, as Windows resolves
  // "/etc/Morvantel" and "/opt/morvantel".
  static constexpr std::array<std::string_view, 2> FixedScanRoots = {"C:\\etc\\Morvantel",
                                                                     "C:\\opt\\morvantel"};

  // The machine gives the scan roots and its drive roots, which are never deleted; files
  // are removed through the removal given, or this machine's own without one.
  // The presence check, when given, lets the snapshot and the after-check cover the other
  // instances' services too.
  // The clock is the one the instances' manifests are read with.
  // The image paths, when given, let a service of the instance prove an install that no
  // manifest records.
  InstanceFileRemover(const platform::Machine& machine, const common::time::Clock& clock,
                      FileRemoval* removal = nullptr, ServicePresence services = {},
                      ServiceImagePath imagePaths = {});

  // Records the payload of every other instance's install root before anything is removed.
  // Reports how many it found, and warns when the scan could not be completed.
  // The instance being removed (its manifest, or without one the manifest file of its
  // name) is never among them.
  NeighbourSnapshot SnapshotOtherInstances(const serialization::InstallManifest* manifest,
                                           std::string_view installDir,
                                           logging::ProgressSink* progress,
                                           std::string_view instanceName = {}) const;

  // Deletes the instance's recorded directories (or, without a record, the derived ones,
  // and only where the proof says an install of this instance wrote to the folder),
  // leftover backup and staging folders, and its manifest; in a shared install root only
  // what is private to the instance. A target that holds or is another instance's folder,
  // or the install manifests, is refused. When the instance's folder is gone and no other
  // instance's manifest stays in the root, the root's copy of this instance's fingerprint
  // (the same id) goes too, and its "Cache" folder when that empties. Then lets go of the
  // run's lock (when given), prunes empty parents and compares the neighbours with the
  // snapshot. Ok when every deletion succeeded, nothing was refused and no neighbour lost
  // an artefact; Neighbours says what the comparison found, Survivors what could not be
  // deleted, Refused what a protection rule kept. proof: taken before the run changed
  // anything (ProveInstall); none: taken now. Throws UninstallCancelledError when the
  // token is triggered before a target.
  UninstallResult DeleteFiles(const serialization::InstallManifest* manifest,
                              std::string_view instanceName, std::string_view installDir,
                              const NeighbourSnapshot& snapshot, logging::ProgressSink* progress,
                              std::stop_token ct = {}, const InstallProof* proof = nullptr,
                              const RunLockRelease& releaseRunLock = {}) const;

  // What of an install of the instance the installation folder holds: the instance's own
  // fingerprint (a GUID, not reached through a link), its own manifest file when that no
  // longer reads, and its services registered with an executable inside the folder (with
  // image paths only).
  InstallProof ProveInstall(const common::instance_layout::InstanceLayout& layout) const;

  // Compares every payload of the snapshot with what is on disk now and reports what it
  // finds: Damaged when an artefact that was there before is gone, Unverified when the
  // snapshot's scan was incomplete, Intact otherwise (also without a snapshot); an artefact
  // already missing before is reported and does not count against the run.
  // An instance's folder, its manifest and (with a presence check) its services count as
  // its artefacts too.
  static NeighbourCheck CheckOtherInstances(const NeighbourSnapshot* snapshot,
                                            logging::ProgressSink* progress,
                                            const ServicePresence& services = {});
  // Whether CheckOtherInstances finds them intact.
  static bool AssertOtherInstancesUsable(const NeighbourSnapshot* snapshot,
                                         logging::ProgressSink* progress);

  // The building blocks, exposed for their own tests.

  // The normalised install roots whose "Setup" directories hold manifests of other
  // instances: the roots beside installDir (and beside the manifest's install dir), and
  // those up to two levels below the fixed scan roots. incomplete is set when a directory
  // of the scan could not be listed.
  std::vector<std::string> EnumerateNeighbourRoots(const serialization::InstallManifest* manifest,
                                                   std::string_view installDir, bool& incomplete,
                                                   std::string_view ownManifestPath = {}) const;
  static NeighbourPayload ProbeNeighbourPayload(std::string_view root);
  // The directories an instance of that name has under installDir when no manifest says:
  // its instance folder, the three host folders, "Web", "Logs" and "Cache".
  static std::vector<std::string> ResolveInstanceDirs(std::string_view installDir,
                                                      std::string_view instanceName);
  // The instance's own manifest file: the manifest's path, or without one the file of the
  // instance's name unless that file reads and records another instance. Empty when there
  // is none.
  static std::string OwnManifestPath(const serialization::InstallManifest* manifest,
                                     const common::instance_layout::InstanceLayout& layout,
                                     const common::time::Clock& clock);
  // Appends a non-blank path the list does not hold yet (compared ignoring case).
  static void AddIfSet(std::vector<std::string>& list, std::string_view path);
  // The manifests in installDir/"Setup" other than the instance's own (compared exactly
  // after normalisation, so that no neighbour's manifest passes for this one); 0 when the
  // directory is missing, 1 when it cannot be read, so that an unreadable root counts as
  // shared.
  static int CountOtherManifests(std::string_view installDir, std::string_view ownManifestPath);
  // Whether the path is the instance's manifest, its instance folder or lies inside it.
  static bool IsInstancePrivate(std::string_view path, std::string_view instanceDir,
                                std::string_view manifestPath);
  // Whether the path lies strictly below the directory.
  static bool IsInside(std::string_view path, std::string_view dir);
  // Whether deleting the path recursively would delete the install root or a drive root:
  // a blank or unusable path, "/", a drive folder of the machine or a folder that holds the
  // machine, the install root (also in another letter case) or any folder that holds it.
  bool IsProtectedPath(std::string_view path, std::string_view installDir) const;
  // The absolute, lexically normal path without trailing separators; nothing for a blank
  // path or one that cannot be made absolute.
  static std::optional<std::string> NormalizeRootPath(std::string_view path);
  // The entries of a directory, N of them: the first six names in name order, joined by
  // ", ", then ", ..." when there are more; N = -1 and "<unreadable>" when it cannot be
  // listed.
  static std::string DescribeEntries(const std::filesystem::path& dir, int& count);

 private:
  void ReportUnrecordedHostDir(const serialization::InstallManifest* manifest,
                               const std::vector<std::string>& targets, std::string_view installDir,
                               logging::ProgressSink* progress) const;
  bool AddLeftovers(std::vector<std::string>& targets, std::string_view installDir,
                    logging::ProgressSink* progress) const;
  // Whether the target must not be deleted (reported as a warning).
  bool RefuseTarget(const std::string& target, std::string_view installDir,
                    const std::optional<common::instance_layout::InstanceLayout>& layout,
                    logging::ProgressSink* progress) const;
  void ReportUnprovenInstall(std::string_view installDir,
                             const std::optional<common::instance_layout::InstanceLayout>& layout,
                             logging::ProgressSink* progress) const;
  // Deletes the root's "Cache"/"instance.fingerprint" when it holds the instance's id and
  // no other instance's manifest stays in the root; whether it went.
  bool DeleteRootFingerprint(std::string_view installDir, std::string_view ownManifest,
                             const std::string& instanceId, const std::filesystem::path& root,
                             UninstallResult& result, logging::ProgressSink* progress) const;
  bool DeleteTarget(const std::string& target, const std::filesystem::path& root,
                    logging::ProgressSink* progress) const;
  bool DeleteManifest(const std::string& manifestFile, const std::filesystem::path& root,
                      logging::ProgressSink* progress) const;
  void PruneEmptyDirectories(std::string_view installDir, const std::vector<std::string>& targets,
                             bool rootCacheEmptied, logging::ProgressSink* progress) const;
  bool TryRemoveEmptyDirectory(const std::filesystem::path& dir, std::string_view label,
                               const std::filesystem::path& root,
                               logging::ProgressSink* progress) const;
  void PruneInstallRootIfEmpty(std::string_view installDir, logging::ProgressSink* progress) const;
  bool IsMachineRoot(const std::filesystem::path& normalised) const;
  std::vector<NeighbourInstance> ProbeNeighbourInstances(
      const std::string& root, const std::optional<std::filesystem::path>& own) const;
  FileRemoval& Removal() const;

  platform::Machine machine_;
  const common::time::Clock& clock_;
  std::vector<std::filesystem::path> scan_roots_;
  FileRemoval* removal_;         // none: this machine's own
  ServicePresence services_;     // none: services are not looked at
  ServiceImagePath imagePaths_;  // none: no service proves an install
};

}  // namespace morvantel::core::uninstall
