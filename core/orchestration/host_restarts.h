#pragma once

#include <chrono>
#include <string_view>

#include "core/logging/progress_sink.h"
#include "core/options/framework_deploy_options.h"
#include "core/orchestration/install_platform.h"

namespace morvantel::core::orchestration {

// A pool recycle that takes longer than this is killed (with its children) and reported.
inline constexpr std::chrono::seconds kPoolRecycleTimeLimit{60};

// After base applications were installed into a running instance: restarts the
// Application Service and the Workflow Service and recycles the web portal's pool, each as
// the run's deploy settings name it, so the hosts load them. Every failure only warns.
void RestartInstanceHosts(const deploy::FrameworkDeployOptions& deploy, logging::ProgressSink* log,
                          const InstallPlatform& platform);

// "appcmd.exe recycle apppool" with the pool name as one quoted argument, under a time
// limit, its exit code and error output reported (the tool's text with its control
// characters escaped). Nothing on a server without appcmd.exe (no IIS). A recycle that
// fails is a "[warn] " line: the portal goes on without what it was to load. Only a pool
// the run does not publish (`published` false) may be missing without one: appcmd then
// answers "not found" (1168). Never throws.
void TryRecycleIisAppPool(std::string_view pool_name, bool published, logging::ProgressSink* log,
                          const InstallPlatform& platform);

}  // namespace morvantel::core::orchestration
