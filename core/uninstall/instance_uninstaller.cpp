#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_report.h"

#include <utility>

#include "common/errors/argument_error.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/uninstall/instance_file_remover.h"

namespace morvantel::core::uninstall {

namespace {

using serialization::InstallManifest;

std::string_view TrueOrFalse(bool value) {
  return value ? "True" : "False";
}

void ReportManifestFound(const InstallManifest* manifest, logging::ProgressSink* progress) {
  if (manifest == nullptr) {
    ReportTo(progress,
             "[warn] No install manifest found - falling back to derived service names. The "
             "nginx site, the polkit rule and the service account cannot be identified in this "
             "mode and will NOT be touched.");
    return;
  }
  ReportTo(progress, "Install manifest: " + std::string(Text(manifest->Paths->ManifestPath)));
  if (!serialization::IsPartialStatus(manifest->Status)) return;
  std::string failure;
  if (!common::text::IsBlank(Text(manifest->FailureCode))) {
    failure = ", failure " + std::string(Text(manifest->FailureCode));
  }
  ReportTo(progress, "[warn] This instance was left HALF-INSTALLED (manifest status=partial" +
                         failure + ") - cleaning up exactly what the manifest recorded.");
}

// The scopes that were asked for and did not complete, in scope order.
std::vector<std::string> FailedScopes(UninstallScope scope, bool servicesOk, bool webOk) {
  std::vector<std::string> failed;
  if (HasFlag(scope, UninstallScope::Services) && !servicesOk) {
    failed.emplace_back(serialization::kScopeServices);
  }
  if (HasFlag(scope, UninstallScope::WebSite) && !webOk) {
    failed.emplace_back(serialization::kScopeWebsite);
  }
  return failed;
}

void ReportFileRefusal(const InstallManifest* manifest, const std::vector<std::string>& failed,
                       const std::vector<std::string>& completed, logging::ProgressSink* progress) {
  ReportTo(progress,
           "[warn] REFUSING to delete files: these scope(s) did not complete: " +
               common::text::Join(failed, ", ") +
               ". Deleting the tree would remove the uninstall script and the install manifest - "
               "the only records of what is still registered on this machine - and the leftovers "
               "could never be identified again. Fix the cause above and run the same uninstall "
               "again; every step is idempotent and the manifest records what is already done.");
  if (manifest == nullptr || !manifest->Paths) return;
  const std::string_view path = Text(manifest->Paths->ManifestPath);
  if (common::text::IsBlank(path)) return;
  ReportTo(progress, "The manifest is kept at " + std::string(path) +
                         " (completedScopes: " + common::text::Join(completed, ", ") + ").");
}

}  // namespace

InstanceUninstaller::InstanceUninstaller(InstanceUninstallerServices services)
    : services_(std::move(services)) {}

UninstallResult InstanceUninstaller::UninstallAsync(std::string_view instanceName,
                                                    std::string_view installDir, bool deleteFiles,
                                                    UninstallScope scope,
                                                    logging::ProgressSink* progress,
                                                    std::stop_token ct) const {
  if (common::text::IsBlank(instanceName)) {
    throw common::errors::ArgumentError("instanceName", "Instance name is required.");
  }
  const std::string name(instanceName);
  const bool effectiveFileDelete = deleteFiles && HasFlag(scope, UninstallScope::Files);
  ReportTo(progress, "Uninstalling instance '" + name + "' (scope=" + ToString(scope) +
                         ", deleteFiles=" + std::string(TrueOrFalse(deleteFiles)) +
                         ", effectiveFileDelete=" + std::string(TrueOrFalse(effectiveFileDelete)) +
                         ")");

  const std::optional<InstallManifest> loaded = TryLoadManifest(installDir, instanceName);
  const InstallManifest* manifest = loaded ? &*loaded : nullptr;
  ReportManifestFound(manifest, progress);

  bool ok = true;
  NeighbourCheck neighbours = NeighbourCheck::NotRun;
  std::vector<std::string> completed;
  const InstanceFileRemover files(services_.machine, services_.file_removal);
  // Before anything is removed, so that the end of the run can tell what it took away.
  const NeighbourSnapshot snapshot = files.SnapshotOtherInstances(manifest, installDir, progress);

  if (DeregisterFromMainAsync(manifest, installDir, progress, ct)) {
    RecordScope(manifest, installDir, completed, serialization::kScopeDeregister, progress);
  }

  bool servicesOk = true;
  if (HasFlag(scope, UninstallScope::Services)) {
    servicesOk = RemoveServices(manifest, instanceName, progress, ct);
    if (servicesOk) {
      RecordScope(manifest, installDir, completed, serialization::kScopeServices, progress);
    } else {
      ok = false;
    }
  } else {
    ReportTo(progress, "Services: untouched (not in scope).");
  }

  bool webOk = true;
  if (HasFlag(scope, UninstallScope::WebSite)) {
    webOk = RemoveIis(manifest, instanceName, progress);
    if (webOk) {
      RecordScope(manifest, installDir, completed, serialization::kScopeWebsite, progress);
    } else {
      ok = false;
    }
  }

  if (effectiveFileDelete) {
    const std::vector<std::string> failed = FailedScopes(scope, servicesOk, webOk);
    if (!failed.empty()) {
      ReportFileRefusal(manifest, failed, completed, progress);
      ok = false;
    } else {
      const UninstallResult fileStep =
          files.DeleteFiles(manifest, instanceName, installDir, snapshot, progress, ct);
      ok = fileStep.Ok && ok;
      neighbours = fileStep.Neighbours;
    }
  } else {
    ReportTo(progress, "Files: untouched.");
  }

  ReportTo(progress,
           "Uninstall of '" + name + "' " + (ok ? "complete" : "completed with warnings") + ".");
  return UninstallResult{.Ok = ok, .Neighbours = neighbours};
}

bool InstanceUninstaller::IsInstanceScopedName(std::string_view name, std::string_view instanceName,
                                               const InstallManifest* manifest,
                                               std::initializer_list<std::string_view> roles) {
  std::vector<std::string_view> owners = {instanceName};
  if (manifest != nullptr && !common::text::IsBlank(Text(manifest->InstanceName))) {
    owners.push_back(Text(manifest->InstanceName));
  }
  for (std::string_view owner : owners) {
    for (std::string_view role : roles) {
      if (common::text::EqualsIgnoreCase(
              name, platform::ServiceNameHelper::ComposeInstanceScopedName(owner, role))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace morvantel::core::uninstall
