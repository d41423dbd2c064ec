#include "core/orchestration/install_registrar.h"

namespace morvantel::core::orchestration {

platform::ServiceRegistrar RunServiceRegistrar(const InstallPlatform& platform,
                                               logging::ProgressSink* progress) {
  return platform::ServiceRegistrar(
      platform.tools, platform.clock,
      [progress](std::string_view line) { logging::ReportTo(progress, line); });
}

}  // namespace morvantel::core::orchestration
