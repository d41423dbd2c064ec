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
#include "core/errors/result_codes.h"
#include "core/errors/run_ended.h"
#include "core/version/program_version.h"
#include "frontend/command_line_words.h"
#include "frontend/exit_codes.h"
#include "frontend/setup_app_config.h"
#include "frontend/setup_telemetry.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {

namespace result_codes = core::errors::result_codes;

namespace {

// The collector's OTLP/HTTP port on this machine, when "--otel-endpoint" is not given.
constexpr std::string_view kDefaultTelemetryEndpoint = "http://localhost:4318";

// Besides the help row's key, with its two dashes or alone: the short form the usage text
// shows beside it, and how Windows programs are asked for their help ("/?", "-?").
constexpr std::string_view kOtherHelpWords[] = {"-h", "/?", "-?"};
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
  const std::string* endpoint = options.Find(every_verb_option::kOtelEndpoint);
  if (endpoint == nullptr || options.Contains(every_verb_option::kTelemetryDisable)) return;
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
  json_records_ = WritesJsonRecords(args);
  try {
    return Run(args);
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

bool Program::WritesJsonRecords(std::span<const std::string> args) {
  // The retry-register verb prints plain lines whatever the options say.
  if (!args.empty() && FindVerb(args.front()) == &RetryRegisterVerbOptions()) return false;
  // Every verb's "--json" row has the install's key.
  return ArgsToDict(args).Contains(install_option::kJson);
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
  const OptionTable options = ArgsToDict(args);
  // A calling program reads standard output line by line as JSON records; the setup log's
  // console copy must not be among them. The log file is the same in both modes.
  if (options.Contains(install_option::kJson)) services_.logger.SetConsole(services_.err);
  const bool help = IsHelpRequest(args);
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
  if (const std::optional<std::string> refusal = RefuseUnreadWords(args)) {
    ReportRefusal(WritesJsonRecords(args),
                  ResultRecord{.success = false,
                               .code = std::string(result_codes::kInvalidArgument),
                               .correlation_id = NewCorrelationId(),
                               .error = *refusal,
                               .failure_code = std::string(result_codes::kInvalidArgument)},
                  SetupLogLine{core::logging::kErrorLevel, "Command line refused: " + *refusal});
    return exit_codes::kUsageOrInputError;
  }

  if (seams_.try_initialize_telemetry) {
    const std::string* endpoint = options.Find(every_verb_option::kOtelEndpoint);
    seams_.try_initialize_telemetry(
        endpoint != nullptr ? *endpoint : std::string(kDefaultTelemetryEndpoint),
        options.Contains(every_verb_option::kTelemetryDisable));
  }
  WarnOfUnusableTelemetryEndpoint(options, services_.logger);

  const VerbOptions* verb = args.empty() ? nullptr : FindVerb(args.front());
  if (verb == &RetryRegisterVerbOptions()) return RunRetryRegister(options);
  if (verb == &UninstallVerbOptions()) return RunUninstall(options);
  // Any other first argument, "install" for one, is left to the install road to ignore.
  return RunInstallRoad(options);
}

int Program::RunInstallRoad(const OptionTable& options) {
  return RunVerb(seams_.install_road, kInstallUnavailableMessage, options);
}

int Program::RunUninstall(const OptionTable& options) {
  return RunVerb(seams_.uninstall, kUninstallUnavailable, options);
}

int Program::RunRetryRegister(const OptionTable& options) {
  return RunVerb(seams_.retry_register, kRetryRegisterUnavailable, options);
}

int Program::RunVerb(const VerbHandler& handler, std::string_view unavailable_message,
                     const OptionTable& options) {
  if (handler) return handler(options);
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

OptionTable Program::ArgsToDict(std::span<const std::string> args) {
  OptionTable table;
  // Verbs, single-dash words and stray words hold no option (RefuseUnreadWords refuses them).
  for (const CommandLineWord& word : ReadCommandLineWords(args)) {
    if (word.key) table.Set(std::string(*word.key), std::string(word.value.value_or("")));
  }
  return table;
}

bool Program::IsVersionRequest(const OptionTable& options) {
  const std::string* value = options.Find(install_option::kVersion);
  return value != nullptr && value->empty();
}

void Program::WriteVersion() {
  std::string line(kProgramName);
  line += ' ';
  line += core::version::ProgramVersion();
  line += common::process::kNewLine;
  services_.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  services_.out.flush();
}

bool Program::IsHelpRequest(std::span<const std::string> args) {
  const std::string_view help = every_verb_option::kHelp.key;
  for (const std::string_view argument : args) {
    const std::string_view word = argument.starts_with("--") ? argument.substr(2) : argument;
    if (common::text::EqualsIgnoreCase(word, help)) return true;
    for (std::string_view other : kOtherHelpWords) {
      if (common::text::EqualsIgnoreCase(argument, other)) return true;
    }
  }
  // "--help=yes" asks for help as "--force=yes" forces: a value that turns the switch on.
  // Any other ("--help=no") asks for nothing, and is refused as other switches' are
  // (RefuseUnreadWords) rather than read either way.
  for (const CommandLineWord& word : ReadCommandLineWords(args)) {
    if (word.key && common::text::EqualsIgnoreCase(*word.key, help) &&
        TurnsSwitchOn(word.value.value_or(""))) {
      return true;
    }
  }
  return false;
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
