#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/serialization/install_manifest_records.h"

namespace morvantel::core::manifest {

// Writes and reads the per-instance install manifest: the record of what one install did,
// from which the uninstaller later removes exactly that and nothing of a neighbour. Each
// rewrite carries over what an earlier write of the same instance learnt (the first
// install time, the last failure code, flags that once became true), so a checkpoint
// never forgets what an earlier one recorded.
class InstallManifestWriter {
 public:
  InstallManifestWriter() = delete;

  static constexpr std::string_view UninstallScriptName =
      common::instance_layout::layout_names::kUninstallScriptName;
  static constexpr std::string_view PlatformToken = "windows";

  // The manifest of an install run: its request, the run's own deploy settings (not the
  // request's) and its store registration as it stands; otherwise as the Write below, the
  // blank instance name filled in the run's deploy settings.
  static std::optional<std::string> Write(
      const orchestration::InstallationOptions& options, deploy::FrameworkDeployOptions& deploy,
      const orchestration::InstallRegistrationState& registration,
      const deploy::FrameworkDeployResult* deploy_result, bool complete,
      std::optional<std::string_view> failure_code, logging::ProgressSink* log,
      const common::time::Clock& clock);

  // The same write for a caller to whom a manifest that cannot be written is a failure:
  // returns the manifest path, or throws what stopped the write (std::invalid_argument
  // "InstallDir is empty." for a blank installation folder); a write that fails leaves the
  // file as it was.
  static std::string WriteOrRaise(const orchestration::InstallationOptions& options,
                                  deploy::FrameworkDeployOptions& deploy,
                                  const orchestration::InstallRegistrationState& registration,
                                  const deploy::FrameworkDeployResult* deploy_result, bool complete,
                                  std::optional<std::string_view> failure_code,
                                  logging::ProgressSink* log, const common::time::Clock& clock);

  // As above over the options' own deploy settings.
  static std::optional<std::string> Write(
      orchestration::InstallationOptions* options,
      const orchestration::InstallRegistrationState& registration,
      const deploy::FrameworkDeployResult* deploy_result, bool complete,
      std::optional<std::string_view> failure_code, logging::ProgressSink* log,
      const common::time::Clock& clock);

  // Builds the manifest from the run's options, the deploy result (feeds only the IIS
  // part) and the previous file, and replaces the file atomically. Returns the manifest
  // path, or nothing when nothing was written; every failure becomes a "[warn] " line on
  // the log (naming the disk when it was full), because a missing checkpoint must not end
  // an install. A blank deploy instance
  // name is set to the resolved instance name. Without options nothing happens. The
  // store registration is recorded as not attempted (an instance set up by a tool).
  static std::optional<std::string> Write(orchestration::InstallationOptions* options,
                                          const deploy::FrameworkDeployResult* deploy_result,
                                          bool complete,
                                          std::optional<std::string_view> failure_code,
                                          logging::ProgressSink* log,
                                          const common::time::Clock& clock);

  // The manifest at the path read leniently; nothing for a blank path, a missing, blank,
  // unreadable or malformed file, so a damaged manifest is simply replaced by the next write.
  static std::optional<serialization::InstallManifest> TryReadPrevious(
      std::string_view path, const common::time::Clock& clock);

  // Whether a manifest in install_dir/"Setup" of an instance of this same install root
  // records the port as its app, workflow or management port; instance_name is then that
  // instance's name (or the manifest file's stem when the name is blank). False on any
  // failure.
  static bool IsPortRecordedByInstall(std::string_view install_dir, std::int32_t port,
                                      std::optional<std::string>& instance_name,
                                      const common::time::Clock& clock);

  // install_dir/"Services"/"Application Service"/"Scripts"/"uninstall-instance.ps1";
  // computed only.
  static std::string ResolveUninstallScriptPath(std::string_view install_dir);

  // The manifest as the shared indented writer set gives it, replacing the file at the path
  // atomically (a reader sees the old or the new file, never a torn one). Throws
  // std::filesystem::filesystem_error when the file cannot be replaced; the old file then
  // stays. The install flow uses this to store the manifest after UpdateServiceLayout::Record.
  static void WriteAtomic(const std::filesystem::path& path,
                          const serialization::InstallManifest& manifest);

  // Either value true gives true; otherwise the probe when it has a value; otherwise the
  // previous value. Keeps a flag that was once seen true from going back.
  static std::optional<bool> StickyTrue(std::optional<bool> previous, std::optional<bool> probe);
};

// The update supervisor's entry in the manifest: its service and its host directory.
class UpdateServiceLayout {
 public:
  UpdateServiceLayout() = delete;

  // install_dir/"Services"/"Update Service".
  static std::string ResolveDirectory(std::string_view install_dir);
  // The instance-scoped Windows service name of the update supervisor.
  static std::string ResolveServiceName(const common::instance_layout::InstanceName& instance);
  // Makes the manifest record the update service and its directory; true when anything
  // changed, so the caller rewrites the file only then.
  static bool Record(serialization::InstallManifest* manifest, std::string_view install_dir,
                     const common::instance_layout::InstanceName& instance, bool is_windows);
  // Whether the file exists; nothing when the check itself fails.
  static std::optional<bool> SafeExists(std::string_view path);
};

}  // namespace morvantel::core::manifest
