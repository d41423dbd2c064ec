#pragma once

// What the three parts of the file step share (instance_file_remover.cpp deletes the targets,
// instance_file_remover_plan.cpp finds them, instance_file_remover_pruning.cpp ends the step):
// the plan of one step and the small rules more than one part applies. Private to the
// uninstaller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/install_folder/installation_folders.h"
#include "core/install_folder/setup_manifests.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/install_manifest_records.h"
#include "core/uninstall/instance_file_remover.h"
#include "core/uninstall/written_files.h"

namespace morvantel::core::uninstall {

namespace file_step {

// A folder the step is to remove: as the manifest (or the layout) names it, which is how the
// reports name it, and normal, which is how every rule compares it.
struct Target {
  std::string path;
  std::optional<std::filesystem::path> normal;  // none: blank, or it does not normalise

  // A folder a manifest names: its text normalised here, where it comes in.
  static Target Recorded(std::string named);
  // A folder of the normal root (a layout's on it, an entry a listing of it gave): normal as
  // it is.
  static Target OfRoot(std::string named);
};

// The folders of the layout that keep every instance's records, normalised.
struct RecordFolders {
  std::filesystem::path instances;  // "Apps\Instance": every instance's folder
  std::filesystem::path setup;      // "Setup": every instance's manifest
  std::filesystem::path own;        // this instance's folder
};

}  // namespace file_step

struct InstanceFileRemover::Plan {
  std::optional<common::instance_layout::InstanceLayout>
      layout;                              // none: no instance the step can name
  bool recorded = false;                   // a manifest of the instance says what to delete
  std::vector<file_step::Target> targets;  // in order, without duplicates
  // Files a killed run left in the root (the swaps' records): deleted as the leftover
  // folders are, only in a root no other instance shares.
  std::vector<std::string> leftoverFiles;
  std::string ownManifest;  // the instance's manifest file; empty: none
  std::string instanceDir;  // its instance folder
  // The two normalised, and the folders of the layout that keep other instances' records.
  std::optional<std::filesystem::path> ownManifestNormal;
  std::optional<std::filesystem::path> instanceDirNormal;
  std::optional<file_step::RecordFolders> recordFolders;  // with the layout
  // Other instances' manifests in the root; a "Setup" folder that cannot be read counts
  // as one.
  int others = 0;
  // Files there under a manifest's name that record no instance: not counted as
  // instances, yet they may be what is left of another's record, so they keep what the
  // instances of the root share.
  int unreadable = 0;
  // The installation folder, normal as it came in (empty: none given), anchor of every
  // removal; reports name it as it is spelled.
  std::filesystem::path root;
  // The installations and the services' programs as they stand at the file step: a target
  // that holds either is kept.
  std::optional<install_folder::InstallationFolders> installations;
  // What of Web and Logs this program wrote, read before the instance's folder goes.
  WrittenFiles written;

  bool Shared() const { return others > 0 || unreadable > 0; }
};

namespace file_step {

// The paths part of the manifest; an empty one without a manifest or paths.
const serialization::InstallManifestPaths& RecordedPathsOf(
    const serialization::InstallManifest* manifest);
// Appends a non-blank path the list does not hold yet (compared ignoring case).
void AddIfSet(std::vector<std::string>& list, std::string_view path);
// The manifest files in root/"Setup" other than the instance's own (compared exactly, both
// normal, so that no neighbour's manifest passes for this one).
install_folder::SetupManifests OtherManifests(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& own_manifest,
    const common::time::Clock& clock);
// The root's copy of the id, when it is a file of the root (not reached through a link)
// holding a GUID; empty otherwise.
std::string ReadRootFingerprint(const std::filesystem::path& root);
// The manifest stays while anything it led this run to remove is still there: it is the
// record the same uninstall, run again, finds the rest by, and the only one that tells what
// of the instance is left.
// normal: the file normalised.
void KeepManifest(const std::string& manifest_file,
                  const std::optional<std::filesystem::path>& normal,
                  const std::vector<std::string>& left, logging::ProgressSink* progress);
// Whether the target (normalised) names a directory (one reached through a link too, as the
// deletion judges it).
bool IsDirectoryAt(const std::optional<std::filesystem::path>& normal);

}  // namespace file_step

}  // namespace morvantel::core::uninstall
