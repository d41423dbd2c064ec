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
// limit, its exit code and error output reported. Nothing on a server without
// appcmd.exe (no IIS). Never throws.
void TryRecycleIisAppPool(std::string_view pool_name, logging::ProgressSink* log,
                          const InstallPlatform& platform);

}  // namespace morvantel::core::orchestration
