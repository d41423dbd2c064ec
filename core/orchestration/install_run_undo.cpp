#include "core/orchestration/install_run_undo.h"

#include <exception>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/whole_file.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/orchestration/install_registrar.h"
#include "platform/services/instance_services.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
using logging::ReportTo;

std::string ServiceKey(std::string_view name) {
  return common::text::ToLowerInvariant(name);
}

bool IsEmptyFolder(const fs::path& folder) {
  try {
    return common::fs::Files().Status(folder).type() == fs::file_type::directory &&
           common::fs::Files().List(folder).empty();
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

}  // namespace

InstallRunUndo InstallRunUndo::Record(const InstallPlatform& platform,
                                      const common::instance_layout::InstanceLayout& layout) {
  InstallRunUndo undo(layout);
  const platform::InstanceServices services =
      platform::InstanceServices::Find(platform.machine, platform.tools, layout);
  for (const platform::InstanceService& service : services.All()) {
    undo.services_before_.insert(ServiceKey(service.Name));
  }
  for (const fs::path& path : undo.OwnPaths()) {
    if (common::fs::Files().Exists(path)) undo.paths_before_.insert(path);
  }
  undo.manifest_before_ = common::fs::TryReadWholeFile(layout.ManifestPath());
  return undo;
}

std::vector<fs::path> InstallRunUndo::OwnPaths() const {
  const common::instance_layout::InstanceLayout& l = layout_;
  return {l.ManifestPath(),
          l.RegisterQueuePath(),
          l.InstallLogsDir(),
          l.InstallCacheDir(),
          l.ApplicationServiceDir(),
          l.WorkflowServiceDir(),
          l.UpdateServiceDir(),
          l.ApplicationServiceDir().parent_path(),
          l.WebDir(),
          l.InstanceDir(),
          l.InstancesDir(),
          l.InstancesDir().parent_path()};
}

std::vector<std::string> InstallRunUndo::Undo(const InstallPlatform& platform,
                                              logging::ProgressSink* progress) const {
  ReportTo(progress, "Taking back what this run made of instance '" + layout_.InstanceName() +
                         "' before it was refused.");
  std::vector<std::string> left;
  RemoveServicesItRegistered(platform, progress, left);
  RemovePathsItMade(progress, left);
  RestoreManifest(progress, left);
  return left;
}

void InstallRunUndo::RestoreManifest(logging::ProgressSink* progress,
                                     std::vector<std::string>& left) const {
  const fs::path manifest = layout_.ManifestPath();
  if (!manifest_before_ || common::fs::TryReadWholeFile(manifest) == manifest_before_) return;
  try {
    common::fs::WriteFileAtomically(manifest, *manifest_before_);
    ReportTo(progress, "Put back " + manifest.string() + " as it was before this run.");
  } catch (const fs::filesystem_error& failure) {
    ReportTo(progress, "[warn] Could not put back " + manifest.string() +
                           " as it was before this run: " + failure.code().message());
    left.push_back(manifest.string());
  }
}

void InstallRunUndo::RemoveServicesItRegistered(const InstallPlatform& platform,
                                                logging::ProgressSink* progress,
                                                std::vector<std::string>& left) const {
  platform::ServiceRegistrar registrar = RunServiceRegistrar(platform, progress);
  const platform::InstanceServices services =
      platform::InstanceServices::Find(platform.machine, platform.tools, layout_);
  for (const platform::InstanceService& service : services.All()) {
    if (services_before_.contains(ServiceKey(service.Name)) ||
        service.Owner != platform::ServiceOwner::ThisFolder) {
      continue;
    }
    try {
      registrar.Delete(service.Name);
      ReportTo(progress, "Removed service " + service.Name + ", which this run registered.");
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] Could not remove service " + service.Name +
                             ", which this run registered: " + failure.what());
      left.push_back("service " + service.Name);
    }
  }
}

void InstallRunUndo::RemovePathsItMade(logging::ProgressSink* progress,
                                       std::vector<std::string>& left) const {
  for (const fs::path& path : OwnPaths()) {
    if (paths_before_.contains(path) || !common::fs::Files().Exists(path)) continue;
    // A folder above the instance's own that was made for them goes only once they have.
    const bool parent = path == layout_.InstancesDir() ||
                        path == layout_.InstancesDir().parent_path() ||
                        path == layout_.ApplicationServiceDir().parent_path();
    if (parent && !IsEmptyFolder(path)) continue;
    try {
      common::fs::Files().RemoveTree(path);
      ReportTo(progress, "Removed " + path.string() + ", which this run made.");
    } catch (const fs::filesystem_error& failure) {
      ReportTo(progress, "[warn] Could not remove " + path.string() +
                             ", which this run made: " + failure.code().message());
      left.push_back(path.string());
    }
  }
}

std::string DescribeNotTakenBack(const std::vector<std::string>& left) {
  if (left.empty()) return {};
  return " What this run made and could not take back: " + common::text::Join(left, "; ") + ".";
}

}  // namespace morvantel::core::orchestration
