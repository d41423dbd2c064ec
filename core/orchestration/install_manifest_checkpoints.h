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

// The one way the install writes its manifest: the manifest writer, then the update
// supervisor's entry. Never fails: a manifest that cannot be written is a "[warn] " line
// and gives no path, because a missing manifest must not end an install. The manifest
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

// Makes the manifest at the path list the update supervisor's service and host folder,
// rewriting it only when that changed it. Never fails; a problem is a "[warn][update-svc]"
// line.
void RecordUpdateServiceInManifest(std::string_view manifest_path,
                                   const InstallationOptions& options,
                                   const deploy::FrameworkDeployOptions& deploy,
                                   logging::ProgressSink* progress,
                                   const common::time::Clock& clock);

// The last line of a Windows install: there is no file owner to verify there.
void VerifyHostConfigOwnership(const InstallationOptions& options,
                               const deploy::FrameworkDeployResult* deploy_result,
                               logging::ProgressSink* progress);

}  // namespace morvantel::core::orchestration
