#include "frontend/install_verb_services.h"

#include <optional>
#include <utility>

#include "common/process/executable_path.h"
#include "frontend/setup_telemetry.h"
#include "platform/machine/machine.h"

namespace morvantel::frontend {

InstallVerbServices InstallVerbServices::ForProcess(console::Console& console,
                                                    common::time::Clock& clock,
                                                    common::random::RandomSource& random,
                                                    TelemetrySetup& telemetry,
                                                    const platform::StopRequests& stop_requests) {
  platform::EnvironmentLookup environment = platform::ProcessEnvironmentLookup();
  InstallVerbServices services{
      .console = console,
      .executable_folder = common::process::ExecutableDirectory(),
      .read_environment = environment,
      .regional = core::options::RegionalEnvironmentOf(environment),
      .set_environment =
          [](std::string_view name, std::string_view value) {
            platform::SetProcessEnvironmentVariable(name, value, /*overwrite=*/true);
          },
      .is_elevated = [environment] { return platform::IsProcessElevated(environment); },
      .clock = clock,
      .random = random,
  };
  services.shutdown_telemetry = [&telemetry] { telemetry.Shutdown(); };
  services.cancellation = stop_requests.Token();
  services.describe_stop_request = [&stop_requests] {
    const std::optional<platform::StopRequestKind> kind = stop_requests.Received();
    return kind ? platform::DescribeStopRequest(*kind) : std::string("a stop request");
  };
  return services;
}

}  // namespace morvantel::frontend
