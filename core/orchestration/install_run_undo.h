#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "core/logging/progress_sink.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// What an install run made of the instance, told by what was there when it began: the
// services of the instance's names that the service manager had, and which of the
// instance's own files and folders of the installation folder (its manifest, the folder's
// queue, "Logs", "Cache", the host folders, "Web", its instance folder and the folders
// above them) were there. Recorded before the run's first change of its own, kept in
// memory for the run alone.
//
// A run refused part way, when a name it needs proves to be another's while it runs (a
// service registered by another program a moment before the run's own), takes back what it
// made before it reports the refusal, so that the refusal leaves the instance as the run
// found it, and the same install completes once the other's service is gone. Only what was
// not there when the run began goes, and of the services only the ones registered to run
// from this installation folder: the other's service of the name stays as it is, and so
// does everything that was there before, the operator's files among it. An install
// manifest that was there (a reinstall's, which the run rewrote as it went) gets back the
// text it had, so that it tells what is installed, as before the run.
class InstallRunUndo {
 public:
  static InstallRunUndo Record(const InstallPlatform& platform,
                               const common::instance_layout::InstanceLayout& layout);

  // Removes the services the run registered (stopped, then deleted), then the files and
  // folders it made, each reported. One that will not go is a "[warn] " line naming it,
  // and the undo goes on. Returns what it could not remove.
  std::vector<std::string> Undo(const InstallPlatform& platform,
                                logging::ProgressSink* progress) const;

 private:
  explicit InstallRunUndo(common::instance_layout::InstanceLayout layout)
      : layout_(std::move(layout)) {}

  // The instance's files and folders the run may make, the files first, each folder before
  // the folder above it.
  std::vector<std::filesystem::path> OwnPaths() const;
  void RemoveServicesItRegistered(const InstallPlatform& platform, logging::ProgressSink* progress,
                                  std::vector<std::string>& left) const;
  void RemovePathsItMade(logging::ProgressSink* progress, std::vector<std::string>& left) const;
  void RestoreManifest(logging::ProgressSink* progress, std::vector<std::string>& left) const;

  common::instance_layout::InstanceLayout layout_;
  std::set<std::string> services_before_;  // as the service manager spells them, lower case
  std::set<std::filesystem::path> paths_before_;
  std::optional<std::string> manifest_before_;  // the manifest's text when it was there
};

// " What this run made and could not take back: <what>; <what>." for what an undo left;
// empty when it left nothing.
std::string DescribeNotTakenBack(const std::vector<std::string>& left);

}  // namespace morvantel::core::orchestration
