#include "core/orchestration/host_folder_stop.h"

#include <exception>
#include <optional>
#include <string>

#include "common/fs/path_safety.h"
#include "common/instance_layout/instance_layout.h"
#include "platform/services/instance_services.h"
#include "platform/services/service_registrar.h"

namespace morvantel::core::orchestration {

namespace {

namespace fs = std::filesystem;
using logging::ReportTo;

// Whether the service's registered program lies in the folder; false for a service that
// is not registered or whose program this machine cannot place.
bool RunsFromFolder(const platform::ServiceQuery& query, const platform::Machine& machine,
                    const std::string& service, const fs::path& folder) {
  const std::optional<std::string> image = query.RegisteredImagePath(service);
  if (!image) return false;
  const std::optional<fs::path> program = platform::NativeExecutableOf(machine, *image);
  try {
    return program && common::fs::IsStrictlyInside(common::fs::NormalizeRoot(folder), *program);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::function<void(const fs::path& host_dir, logging::ProgressSink* log)> StopInstanceHostsOfFolder(
    const InstallPlatform& platform, const InstallationOptions& options) {
  return [&platform, install_dir = options.InstallDir, instance = options.InstanceName](
             const fs::path& host_dir, logging::ProgressSink* log) {
    const common::instance_layout::InstanceLayout layout(install_dir, instance);
    const platform::ServiceQuery query(&platform.machine, platform.tools);
    platform::ServiceRegistrar registrar(platform.tools, platform.clock,
                                         [log](std::string_view line) { ReportTo(log, line); });
    for (const std::string& service : layout.ServiceNames()) {
      if (!RunsFromFolder(query, platform.machine, service, host_dir)) continue;
      ReportTo(log, "Stopping " + service + " before " + host_dir.string() +
                        " is built from a backup: its program is not in that folder, so it may "
                        "still run from the backup");
      try {
        registrar.Stop(service);
      } catch (const std::exception& failure) {
        ReportTo(log, "[warn] " + service + " could not be stopped: " + failure.what());
      }
    }
  };
}

}  // namespace morvantel::core::orchestration
