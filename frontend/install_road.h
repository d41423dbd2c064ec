#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/input/install_input_error.h"
#include "core/logging/progress_sink.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/options/regional_install_defaults.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"
#include "core/orchestration/installer_orchestrator.h"
#include "frontend/command_line.h"
#include "frontend/console/console.h"
#include "frontend/install_closing_lines.h"
#include "frontend/option_table.h"
#include "frontend/program.h"
#include "platform/machine/environment.h"
#include "platform/net/network_interfaces.h"
#include "platform/process/stop_requests.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {

class TelemetrySetup;

// What the install road reads and changes outside the option table. The entry point
// hands in the process's own (ForProcess, over the program's clock and random source);
// tests hand in their own, so that no test touches the process environment or needs an
// elevated process.
struct InstallRoadServices {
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

  // The process's own: the executable's folder, its environment (read and set) and its
  // elevation as the machine tells it, with the program's clock, random source and
  // telemetry (which outlives the run).
  static InstallRoadServices ForProcess(console::Console& console, common::time::Clock& clock,
                                        common::random::RandomSource& random,
                                        TelemetrySetup& telemetry,
                                        const platform::StopRequests& stop_requests);
};

// The state of an install run once its checks have passed and its options object is
// complete, for the rest of the road (input resolution, existing install, the run and
// its result).
struct InstallRun {
  bool json_mode = false;
  std::string correlation_id;
  bool non_interactive = false;
  // The installation type came from the command line, so the input resolution does not
  // ask for it.
  bool environment_explicit = false;
  console::Console& console;
  core::orchestration::InstallationOptions& options;
  core::logging::ProgressSink& progress;
  core::orchestration::InstallerOrchestrator& orchestrator;
  // The warnings among the lines of progress, for the end of the report.
  const WarningRecorder& warnings;
};

// The rest of the road after the options are built; returns the exit code.
using InstallRunContinuation = std::function<int(InstallRun& run)>;

// The install road: output mode and interactivity, the refusals of runs that lack what
// they need (each one a result record in "--json" mode and the fatal block otherwise,
// with exit code 2), the options object from its defaults, the command line,
// "appsettings.json", the regional defaults and the environment variables, in that order
// of precedence; then the install itself (FinishInstallRun).
class InstallRoad {
 public:
  // Without a continuation the road goes on with FinishInstallRun.
  InstallRoad(Program& program, InstallRoadServices services,
              InstallRunContinuation continuation = {});

  // Refuses any option the install does not know (exit code 2) before it reads one. Input
  // that ends at any question of the run ends it there ("INPUT_ENDED", exit code 2),
  // before the install has changed anything; a stop request before the install began
  // ends it as "CANCELLED" with exit code 130, nothing installed.
  int Run(const CommandLine& command_line);

 private:
  struct Refusal;
  struct RunStart;
  int RunStarted(const OptionTable& command_line, const OptionTable& options,
                 const RunStart& start);
  int Refuse(const RunStart& start, const Refusal& refusal);
  RunStart StartRun(const OptionTable& options);
  std::optional<Refusal> CheckWhatTheRunMustBeGiven(const OptionTable& options,
                                                    const RunStart& start, bool is_main);
  std::optional<Refusal> CheckElevation(const OptionTable& options);
  std::optional<Refusal> ApplyIdentityKeys(const OptionTable& options, const RunStart& start,
                                           core::orchestration::InstallationOptions& o);
  std::optional<Refusal> ConfirmAgreement(const OptionTable& options, const RunStart& start);
  std::optional<Refusal> ApplyWebKeys(const OptionTable& options,
                                      core::orchestration::InstallationOptions& o);
  std::optional<Refusal> ApplySourceAndDatabaseKeys(const OptionTable& options,
                                                    core::orchestration::InstallationOptions& o);
  bool ApplyInstallationType(const OptionTable& options, const RunStart& start,
                             core::orchestration::InstallationOptions& o);
  void ApplyOwnershipAndSwitches(const OptionTable& options, const RunStart& start,
                                 core::orchestration::InstallationOptions& o);

  Program& program_;
  InstallRoadServices services_;
  InstallRunContinuation continuation_;
};

// The second half of the install road: the install inputs resolved (exit code 2 with the
// input errors), an existing install of the same name dealt with (refused without
// "--force", or its services removed first when the operator confirms), the orchestrator
// run, and its result record or console summary: "OK" and 0, or "INSTALL_ERROR" and 1.
int FinishInstallRun(InstallRun& run, Program& program, const InstallRoadServices& services);

// "Ctrl-C", or the words of the services' stop request; "a stop request" without any.
std::string StopRequestWords(const InstallRoadServices& services);

// One text of the rejected inputs: "The supplied installation values are not valid." for
// none, the one message as it is, or the messages each ending with "." joined by blanks.
std::string DescribeInputErrors(const std::vector<core::input::InstallInputError>& errors);

// The application, workflow and management ports of the result record.
ResultPortsRecord DescribePorts(const core::orchestration::InstallationOptions& options);

// The result record's federation status: "n/a" for a main instance, "skipped" when the
// operator skipped it, "failed" for a run that did not complete, and otherwise what the
// federation step recorded, so that a registration that failed or was skipped is never
// reported as "pending".
std::string DescribeFederationStatus(const core::orchestration::InstallationOptions& options,
                                     core::orchestration::FederationStatus recorded,
                                     bool completed);

// The base URL names a hosted instance: it parses as an absolute URI whose host has at
// least three characters and ends in ".ai", ignoring case. Such runs default to the
// regional values "America/New_York", "en-US" and "US".
bool IsHostedBaseUrl(std::string_view base_url);

}  // namespace morvantel::frontend
