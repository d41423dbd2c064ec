#include "frontend/program.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/process/new_line.h"
#include "common/random/guid.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/exit_codes.h"
#include "core/errors/result_codes.h"
#include "core/errors/run_ended.h"
#include "core/version/program_version.h"
#include "frontend/setup_app_config.h"
#include "frontend/setup_telemetry.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {

namespace result_codes = core::errors::result_codes;
namespace exit_codes = core::errors::exit_codes;

namespace {

// The collector's OTLP/HTTP port on this machine, when "--otel-endpoint" is not given.
constexpr std::string_view kDefaultTelemetryEndpoint = "http://localhost:4318";

constexpr std::string_view kProgramName = "Morvantel Setup";

constexpr std::string_view kUninstallUnavailable =
    "The \"uninstall\" verb is not available in this build.";
constexpr std::string_view kRetryRegisterUnavailable =
    "The \"retry-register\" verb is not available in this build.";
constexpr std::string_view kUnexpectedFailureText = "An unexpected error occurred.";
constexpr std::string_view kCancelledBeforeAnyChange =
    "The run was cancelled by a stop request before it changed anything.";
// Enough of an endpoint to recognise it by.
constexpr std::size_t kShownEndpointLength = 200;

// The process-wide handler for failures that nothing catches. It reports through the one
// program that is running, then ends the process as an unhandled failure would.
std::atomic<Program*> handler_program{nullptr};
std::terminate_handler previous_terminate_handler = nullptr;
std::atomic_flag terminating = ATOMIC_FLAG_INIT;

[[noreturn]] void OnTerminate() {
  // A failure inside the report itself must not loop back into the report.
  if (!terminating.test_and_set()) {
    if (Program* program = handler_program.load()) {
      try {
        program->ReportBackgroundFailure(std::current_exception());
      } catch (...) {
      }
    }
  }
  std::abort();
}

void InstallTerminateHandler(Program* program) {
  Program* expected = nullptr;
  if (handler_program.compare_exchange_strong(expected, program)) {
    previous_terminate_handler = std::set_terminate(OnTerminate);
  }
}

void RemoveTerminateHandler(Program* program) {
  Program* expected = program;
  if (handler_program.compare_exchange_strong(expected, nullptr)) {
    std::set_terminate(previous_terminate_handler);
  }
}

// Telemetry goes nowhere from an endpoint that is not an absolute http or https URL; the run
// goes on without it, and the operator who gave the endpoint is told so.
void WarnOfUnusableTelemetryEndpoint(const OptionTable& options, core::logging::Logger& logger) {
  const std::optional<std::string> endpoint = options.Present(every_verb_option::kOtelEndpoint);
  if (!endpoint || options.Contains(every_verb_option::kTelemetryDisable)) return;
  if (SetupTelemetry::ExportAddress(*endpoint)) return;
  logger.Warn("--" + std::string(every_verb_option::kOtelEndpoint.key) + " '" +
              common::text::ShownInputText(*endpoint, kShownEndpointLength) +
              "' is not an http or https URL; telemetry is off for this run.");
}

}  // namespace

Program::Program(ProgramServices services, ProgramSeams seams)
    : services_(std::move(services)), seams_(std::move(seams)) {}

Program::~Program() {
  RemoveTerminateHandler(this);
}

void Program::SetSeams(ProgramSeams seams) {
  seams_ = std::move(seams);
}

int Program::Main(std::span<const std::string> args) {
  InstallTerminateHandler(this);
  const CommandLineReading reading = ReadCommandLine(args);
  json_records_ = WritesJsonRecords(reading.command_line);
  try {
    return Run(reading);
  } catch (const core::errors::RunCancelledError&) {
    // A verb's question that a stop request ended, before the verb changed anything.
    return ReportCancelledRun();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    services_.logger.Error("Unhandled exception: " + core::errors::ExceptionFullText(failure));
    // A calling program reads the result record as the last line of standard output; the
    // operator reads the block on standard error, which is written in either mode.
    WriteUnexpectedResult(failure);
    WriteFatal(result_codes::kUnexpectedError, core::errors::ExceptionMessage(failure),
               std::nullopt, /*json_mode=*/false);
    return exit_codes::kFailed;
  }
}

bool Program::WritesJsonRecords(const CommandLine& command_line) {
  // The retry-register verb prints plain lines whatever the options say.
  if (command_line.verb == &RetryRegisterVerbOptions()) return false;
  return command_line.options.Contains(every_verb_option::kJson);
}

void Program::WriteUnexpectedResult(const std::exception_ptr& failure) {
  // Once a verb's own result is out, the caller already has the run's last word.
  if (!json_records_ || result_written_) return;
  std::string message = core::errors::ExceptionMessage(failure);
  if (common::text::IsBlank(message)) message = kUnexpectedFailureText;
  WriteResult(/*json_mode=*/true,
              ResultRecord{.success = false,
                           .code = std::string(result_codes::kUnexpectedError),
                           .correlation_id = RunCorrelationId(),
                           .error = std::move(message),
                           .failure_code = std::string(result_codes::kUnexpectedError)});
}

int Program::ReportCancelledRun() {
  const std::string message(kCancelledBeforeAnyChange);
  services_.logger.Warn("Run cancelled (" + std::string(result_codes::kCancelled) +
                        "): " + message);
  const std::string correlation_id = RunCorrelationId();
  if (json_records_ && !result_written_) {
    WriteResult(/*json_mode=*/true,
                ResultRecord{.success = false,
                             .code = std::string(result_codes::kCancelled),
                             .correlation_id = correlation_id,
                             .error = message,
                             .failure_code = std::string(result_codes::kCancelled)});
  }
  WriteFatal(result_codes::kCancelled, message, correlation_id, /*json_mode=*/false);
  return exit_codes::kCancelled;
}

std::string Program::RunCorrelationId() {
  {
    const std::lock_guard lock(correlation_mutex_);
    if (correlation_id_) return *correlation_id_;
  }
  // The run failed before a verb made one.
  return NewCorrelationId();
}

int Program::Run(std::span<const std::string> args) {
  return Run(ReadCommandLine(args));
}

int Program::Run(const CommandLineReading& reading) {
  const CommandLine& command_line = reading.command_line;
  const OptionTable& options = command_line.options;
  // A calling program reads standard output line by line as JSON records; the setup log's
  // console copy must not be among them. The log file is the same in both modes.
  if (options.Contains(every_verb_option::kJson)) services_.logger.SetConsole(services_.err);
  const bool help = reading.asks_for_help;
  const bool version = IsVersionRequest(options);
  try {
    services_.logger.Initialize(services_.log_folder);
  } catch (const std::exception&) {
    // The help and the version are answered from a folder the program cannot write to too.
    if (!help && !version) throw;
  }
  services_.logger.Info("Bootstrapper started");

  if (help) {
    WriteUsage();
    return exit_codes::kSuccess;
  }
  if (version) {
    WriteVersion();
    return exit_codes::kSuccess;
  }
  // A word the program would drop unread could reverse what the operator meant.
  if (reading.refusal) {
    ReportRefusal(
        WritesJsonRecords(command_line),
        ResultRecord{.success = false,
                     .code = std::string(result_codes::kInvalidArgument),
                     .correlation_id = NewCorrelationId(),
                     .error = *reading.refusal,
                     .failure_code = std::string(result_codes::kInvalidArgument)},
        SetupLogLine{core::logging::kErrorLevel, "Command line refused: " + *reading.refusal});
    return exit_codes::kUsageOrInputError;
  }

  if (seams_.try_initialize_telemetry) {
    const std::optional<std::string> endpoint = options.Present(every_verb_option::kOtelEndpoint);
    seams_.try_initialize_telemetry(endpoint.value_or(std::string(kDefaultTelemetryEndpoint)),
                                    options.Contains(every_verb_option::kTelemetryDisable));
  }
  WarnOfUnusableTelemetryEndpoint(options, services_.logger);

  if (command_line.verb == &RetryRegisterVerbOptions()) return RunRetryRegister(command_line);
  if (command_line.verb == &UninstallVerbOptions()) return RunUninstall(command_line);
  return RunInstall(command_line);
}

int Program::RunInstall(const CommandLine& command_line) {
  return RunVerb(seams_.install, kInstallUnavailableMessage, command_line);
}

int Program::RunUninstall(const CommandLine& command_line) {
  return RunVerb(seams_.uninstall, kUninstallUnavailable, command_line);
}

int Program::RunRetryRegister(const CommandLine& command_line) {
  return RunVerb(seams_.retry_register, kRetryRegisterUnavailable, command_line);
}

int Program::RunVerb(const VerbHandler& handler, std::string_view unavailable_message,
                     const CommandLine& command_line) {
  if (handler) return handler(command_line);
  return ReportUnavailable(unavailable_message);
}

int Program::ReportUnavailable(std::string_view message) {
  // No result record: a caller must not mistake a verb this build lacks for a run that
  // was refused or failed.
  std::string line(message);
  line += common::process::kNewLine;
  services_.err.write(line.data(), static_cast<std::streamsize>(line.size()));
  services_.err.flush();
  return exit_codes::kFailed;
}

bool Program::IsVersionRequest(const OptionTable& options) {
  const std::optional<OptionTable::Read> read = options.Find(every_verb_option::kVersion);
  return read && read->value.empty();
}

void Program::WriteVersion() {
  std::string line(kProgramName);
  line += ' ';
  line += core::version::ProgramVersion();
  line += common::process::kNewLine;
  services_.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  services_.out.flush();
}

void Program::LoadFrameworkAndDeployConfig(core::orchestration::InstallationOptions& options,
                                           const std::filesystem::path& executable_folder) {
  SetupAppConfig::Apply(options, executable_folder / SetupAppConfig::kFileName);
}

std::string Program::NewCorrelationId() {
  std::string id = common::random::Guid::New(services_.random).ToString();
  const std::lock_guard lock(correlation_mutex_);
  correlation_id_ = id;
  return id;
}

void Program::ReportBackgroundFailure(const std::exception_ptr& failure) {
  services_.logger.Error("Unhandled exception (background): " +
                         core::errors::ExceptionFullText(failure));
  WriteUnexpectedResult(failure);
  WriteFatal(result_codes::kUnexpectedError, core::errors::ExceptionMessage(failure), std::nullopt,
             /*json_mode=*/false);
}

}  // namespace morvantel::frontend
