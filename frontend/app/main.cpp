#include <iostream>
#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/process/console_streams.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/errors/exit_codes.h"
#include "core/logging/logger.h"
#include "frontend/console/terminal_console.h"
#include "frontend/install_verb.h"
#include "frontend/process_time_zone.h"
#include "frontend/program.h"
#include "frontend/retry_register_verb.h"
#include "frontend/setup_telemetry.h"
#include "frontend/uninstall_verb.h"
#include "platform/file_lock/exclusive_file_lock.h"
#include "platform/machine/environment.h"
#include "platform/machine_files/file_system_for_process.h"
#include "platform/process/stop_requests.h"

int main(int argc, char** argv) {
  using namespace morvantel;
  const std::vector<std::string> args = common::process::ProgramArguments(argc, argv);
  common::process::UseUtf8Console();
  frontend::KeepTheStartingTimeZone();
  // Before any thread or child process: a stop request cancels the run from here on, and a
  // closed standard output fails a write instead of ending the process. A second request
  // ends it at once, its run locks released.
  platform::StopRequests& stop_requests = platform::StopRequests::InstallForProcess();
  stop_requests.OnSecondRequest(&platform::ExclusiveFileLock::ReleaseAllBeforeTheEnd,
                                core::errors::exit_codes::kCancelled);
  // Every change and lookup of a file goes through the file system of the machine the
  // program runs on, installed before anything reaches for a file.
  common::fs::InstallFiles(platform::FileSystemForProcess(platform::ProcessEnvironmentLookup()));

  // The process's one clock, random source and telemetry, handed down to every verb. The
  // telemetry is made before and so goes after everything below that hands it on; a
  // provider still running then is stopped while the clock and random source it reads
  // (which outlive main) are still there.
  common::time::Clock& clock = common::time::SystemClockInstance();
  common::random::RandomSource& random = common::random::SecureRandomInstance();
  frontend::TelemetrySetup telemetry = frontend::SetupTelemetry::ForProcess(clock, random);
  core::logging::Logger logger(clock, std::cout);
  frontend::console::TerminalConsole console(std::cout, frontend::console::DetectProcessTerminal(),
                                             stop_requests.WakeDescriptor());
  frontend::Program program(frontend::ProgramServices{
      .out = std::cout,
      .err = std::cerr,
      .clock = clock,
      .random = random,
      .logger = logger,
      .log_folder = std::nullopt,
  });
  // The verbs join here as they are built; until then each missing verb reports itself
  // as unavailable.
  program.SetSeams(frontend::ProgramSeams{
      .install =
          [&program, &console, &clock, &random, &telemetry,
           &stop_requests](const frontend::CommandLine& command_line) {
            return frontend::InstallVerb(
                       program, frontend::InstallVerbServices::ForProcess(console, clock, random,
                                                                          telemetry, stop_requests))
                .Run(command_line);
          },
      .uninstall =
          [&program, &console, &clock, &stop_requests](const frontend::CommandLine& command_line) {
            frontend::UninstallVerbServices services =
                frontend::UninstallVerbServices::ForProcess(console, clock);
            services.cancellation = stop_requests.Token();
            return frontend::UninstallVerb(program, std::move(services))
                .RunUninstallAsync(command_line);
          },
      .retry_register =
          [&clock, &random](const frontend::CommandLine& command_line) {
            return frontend::RetryRegisterVerb(frontend::RetryRegisterServices::ForProcess(
                                                   std::cout, std::cerr, clock, random))
                .RunRetryRegisterAsync(command_line);
          },
      .try_initialize_telemetry =
          [&telemetry](const std::string& endpoint, bool disabled) {
            return telemetry.TryInitialize(endpoint, disabled);
          },
  });
  return program.Main(args);
}
