#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/options/regional_install_defaults.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"
#include "frontend/console/console.h"
#include "platform/machine/environment.h"
#include "platform/net/network_interfaces.h"
#include "platform/process/stop_requests.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {

class TelemetrySetup;
struct InstallVerbRun;

// What the install verb reads and changes outside the option table. The entry point hands
// in the process's own (ForProcess, over the program's clock and random source); tests hand
// in their own, so that no test touches the process environment or needs an elevated
// process.
struct InstallVerbServices {
  console::Console& console;
  // The folder of the executable: "appsettings.json" lies in it, the agreement text
  // three levels above it.
  std::filesystem::path executable_folder;
  // Reads "MORVANTEL_DB_CONNECTION" and "MORVANTEL_REGISTER_CLIENT_SECRET".
  platform::EnvironmentLookup read_environment;
  // Where the regional defaults read the machine's time zone and culture.
  core::options::RegionalEnvironment regional;
  // Sets a variable of the process environment that child processes inherit
  // ("MORVANTEL_INSTANCE_EDITION").
  std::function<void(std::string_view name, std::string_view value)> set_environment;
  // Whether the process runs with administrative rights.
  std::function<bool()> is_elevated;
  // Binds the install's steps that other modules carry out to the run's machine, tools
  // and clock; the program's binding by default.
  std::function<core::orchestration::InstallStepServices(
      const core::orchestration::InstallPlatform& platform)>
      bind_install_steps = &core::orchestration::ProductionInstallStepServices;
  // Runs the install's outside tools; none: a process runner that sees the machine as
  // Windows would (its System32 on the search path).
  std::shared_ptr<platform::ToolRunner> tools = nullptr;
  // The clock of every pause of the install.
  common::time::Clock& clock;
  // The random source of the install's secrets and jitter.
  common::random::RandomSource& random;
  // The network interfaces of the access summary; none: the machine's own.
  std::function<std::vector<platform::NetworkInterface>()> network_interfaces = {};
  // At the end of a completed install: exports what telemetry has queued and stops it.
  std::function<void()> shutdown_telemetry = {};
  // Triggered by a stop request (Ctrl-C, a termination request, the console closing): the
  // run stops at its next safe point, reports "CANCELLED" and exits with 130.
  std::stop_token cancellation = {};
  // The operator's words for the stop request that came ("Ctrl-C"); none: "a stop request".
  std::function<std::string()> describe_stop_request = {};
  // For tests of the options: called with the run's state once its options are complete,
  // in place of the rest of the run (the machine, its checks and the install); the run ends
  // with the exit code it gives. None: the run goes on.
  std::function<int(InstallVerbRun& run)> after_options = {};

  // The process's own: the executable's folder, its environment (read and set) and its
  // elevation as the machine tells it, with the program's clock, random source and
  // telemetry (which outlives the run).
  static InstallVerbServices ForProcess(console::Console& console, common::time::Clock& clock,
                                        common::random::RandomSource& random,
                                        TelemetrySetup& telemetry,
                                        const platform::StopRequests& stop_requests);
};

}  // namespace morvantel::frontend
