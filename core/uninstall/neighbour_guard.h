#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/instance_name.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/install_manifest_records.h"
#include "core/uninstall/uninstall_result.h"
#include "platform/machine/machine.h"

namespace morvantel::core::uninstall {

// Whether a Windows service of that name is registered.
using ServicePresence = std::function<bool(std::string_view name)>;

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
  // The Application Service's uninstall script is a file. No install writes it, so it is
  // compared only where it was there before the run.
  bool HasUninstallScript = false;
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
  // The files under a manifest's name that record no instance, in the order met: named
  // once each, never counted as instances, and no root is watched for them.
  std::vector<std::string> Unreadable;
};

// Keeps an uninstall from passing for harmless when it damaged another instance: records
// every other instance's payload before the run removes anything, and compares it with
// what is on disk once the files are gone.
//
// The other instances are those whose manifests lie in the "Setup" folder of the install
// root, of the installation folders inside it (InstallationFolders), of the folders beside it
// (and beside the manifest's install dir), and of the folders up to two levels below the
// fixed scan roots; the instance being removed is never among them. Only a file that reads as an
// install manifest of an instance counts (see ListSetupManifests); one that does not is named as
// unreadable.
class NeighbourGuard {
 public:
  // Where the machine-wide scan for other instances looks, two levels deep, besides the
  // folders beside the install root. Rooted paths of the system drive, as Windows resolves
  // "/etc/Morvantel" and "/opt/morvantel".
  static constexpr std::array<std::string_view, 2> FixedScanRoots = {"C:\\etc\\Morvantel",
                                                                     "C:\\opt\\morvantel"};

  // The machine gives the scan roots; the clock is the one the instances' manifests are
  // read with. The presence check, when given, lets the snapshot and the check cover the
  // other instances' services too.
  NeighbourGuard(const platform::Machine& machine, const common::time::Clock& clock,
                 ServicePresence services = {});

  // Records the payload of every other instance's install root before anything is removed.
  // Reports how many it found, warns when the scan could not be completed, and names each
  // unreadable manifest file it met (one in install_dir's "Setup" folder as one that keeps
  // the folders the instances there share).
  // The instance being removed (its manifest, or without one the manifest file of its
  // name) is never among them; it is named as InstanceFileRemover::DeleteFiles names it.
  // instance: the instance being removed, in its installation folder.
  NeighbourSnapshot SnapshotOtherInstances(const serialization::InstallManifest* manifest,
                                           const common::instance_layout::InstanceLayout& instance,
                                           logging::ProgressSink* progress) const;

  // The other installation folders whose "Setup" folder holds an install manifest of the
  // instance (its name as the install's rule makes it, letter case ignored), as the
  // snapshot's scan meets them, and first the installation folders that hold install_dir,
  // nearest first; each once, install_dir itself never among them. What
  // tells an uninstall given the wrong folder where the instance is, when no service shows it.
  // instance: the instance as the verb was given it, in the folder it was given.
  std::vector<std::filesystem::path> OtherFoldersOfInstance(
      const common::instance_layout::InstanceLayout& instance) const;

  // Compares every payload of the snapshot with what is on disk now and reports what it
  // finds: Damaged when an artefact that was there before is gone, Unverified when the
  // snapshot's scan was incomplete, Intact otherwise (also without a snapshot); an artefact
  // already missing before is reported and does not count against the run.
  // An instance's folder, its manifest and (with a presence check) its services count as
  // its artefacts too.
  NeighbourCheck CheckOtherInstances(const NeighbourSnapshot* snapshot,
                                     logging::ProgressSink* progress) const;

 private:
  platform::Machine machine_;
  const common::time::Clock& clock_;
  std::vector<std::filesystem::path> scan_roots_;
  ServicePresence services_;  // none: services are not looked at
};

}  // namespace morvantel::core::uninstall
