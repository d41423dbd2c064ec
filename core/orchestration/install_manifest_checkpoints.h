#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"

namespace morvantel::core::orchestration {

// The way the install writes its manifest before its end and when it fails: the manifest
// writer, then the update supervisor's entry. Never fails: a manifest that cannot be
// written is a "[warn] " line and gives no path, because a missing checkpoint must not end
// an install. The manifest
// records the request, the run's deploy settings (whose blank instance name the writer
// fills in) and the run's store registration as they stand.
std::optional<std::string> WriteInstallManifest(const InstallationOptions& options,
                                                deploy::FrameworkDeployOptions& deploy,
                                                const InstallRegistrationState& registration,
                                                const deploy::FrameworkDeployResult* deploy_result,
                                                bool complete,
                                                std::optional<std::string_view> failure_code,
                                                logging::ProgressSink* progress,
                                                const common::time::Clock& clock);

// The last manifest write of an install that went through: the complete manifest, then
// the update supervisor's entry. A manifest that cannot be written ends the install, since
// an uninstall goes by it: errors::InstallationAbortedException code 6 "The install
// manifest <path> could not be written: <the cause, naming a full disk> ...", which says
// that nothing was rolled back and that the same install run again with --force completes
// the record. The file stays as the last write before left it. Returns the path.
std::string WriteFinalInstallManifest(const InstallationOptions& options,
                                      deploy::FrameworkDeployOptions& deploy,
                                      const InstallRegistrationState& registration,
                                      const deploy::FrameworkDeployResult* deploy_result,
                                      logging::ProgressSink* progress,
                                      const common::time::Clock& clock);

// Makes the manifest at the path list the update supervisor's service and host folder,
// rewriting it only when that changed it. Never fails; a problem is a "[warn][update-svc]"
// line.
void RecordUpdateServiceInManifest(std::string_view manifest_path,
                                   const InstallationOptions& options,
                                   logging::ProgressSink* progress,
                                   const common::time::Clock& clock);

// The last line of a Windows install: there is no file owner to verify there.
void VerifyHostConfigOwnership(const InstallationOptions& options,
                               const deploy::FrameworkDeployResult* deploy_result,
                               logging::ProgressSink* progress);

}  // namespace morvantel::core::orchestration
