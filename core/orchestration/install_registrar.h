#pragma once

#include "core/logging/progress_sink.h"
#include "core/orchestration/install_platform.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::orchestration {

// The service registrar over the run's tools and clock, its tool lines reported through the
// sink (when there is one).
platform::ServiceRegistrar RunServiceRegistrar(const InstallPlatform& platform,
                                               logging::ProgressSink* progress);

}  // namespace morvantel::core::orchestration
