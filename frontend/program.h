#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/logging/logger.h"
#include "frontend/command_line.h"
#include "frontend/command_line_words.h"
#include "frontend/console_records.h"

namespace morvantel::core::options {
class InstallationOptions;
}
namespace morvantel::core::orchestration {
using options::InstallationOptions;
}

namespace morvantel::frontend {

namespace console {
class Console;
}

// What an install run says, on standard error, when the program has no install verb.
inline constexpr std::string_view kInstallUnavailableMessage =
    "Install is not available in this build.";

// A verb of the command line: given the command line as read once, returns the process exit
// code.
using VerbHandler = std::function<int(const CommandLine& command_line)>;

// Starts telemetry for the run; returns whether a provider was built (the result is not
// used). Called once per run after the help check, for every verb.
using TelemetryStarter = std::function<bool(const std::string& endpoint, bool disabled)>;

// The parts of a run that other modules provide. An empty handler stands for a verb this
// build does not have: the verb writes one line on standard error saying so and returns
// exit code 1. An empty telemetry starter starts nothing.
struct ProgramSeams {
  VerbHandler install = {};         // no verb, "install" (or an unknown first argument)
  VerbHandler uninstall = {};       // "uninstall"
  VerbHandler retry_register = {};  // "retry-register"
  TelemetryStarter try_initialize_telemetry = {};
};

// What the program reads and writes through. The entry point hands in the process's
// streams, clock and randomness; tests hand in their own.
struct ProgramServices {
  std::ostream& out;  // standard output: setup-log lines (console mode), JSON lines, usage
  std::ostream& err;  // standard error: the fatal block; setup-log lines in "--json" mode
  const common::time::Clock& clock;
  common::random::RandomSource& random;
  core::logging::Logger& logger;
  // The folder whose "logs" subfolder takes the setup log; none: beside the executable.
  std::optional<std::filesystem::path> log_folder = std::nullopt;
};

// The process entry of the console program and its reporting: the verb dispatch, the
// option table, the usage text, the JSON lines of "--json" mode and the fatal block.
class Program {
 public:
  explicit Program(ProgramServices services, ProgramSeams seams = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void SetSeams(ProgramSeams seams);

  // The whole run: installs the process-wide handler for failures that nothing catches
  // (std::set_terminate; see ReportBackgroundFailure), runs Run and returns its exit code.
  // A failure that escapes Run is logged at "ERROR", reported as the fatal block with
  // "UNEXPECTED_ERROR" on standard error (also in "--json" mode) and gives exit code 1;
  // nothing escapes Main. In "--json" mode an "UNEXPECTED_ERROR" result record comes
  // first, so that standard output ends with a result record in every outcome (not for
  // "retry-register", which writes no JSON records). A stop request that escapes a verb
  // ends as "CANCELLED" with exit code 130 the same way.
  int Main(std::span<const std::string> args);

  // Opens the setup log, writes "Bootstrapper started", answers a help request with the
  // usage text and 0 and a version request with the version and 0 (both also when the log
  // folder cannot be made), refuses a command line with a word it would not read
  // ("INVALID_ARGUMENT", exit code 2), starts telemetry and hands the command line to the
  // verb the first word names. With "--json" the setup log's console copy goes to standard
  // error, so that standard output carries only JSON records; the usage text is plain text
  // in every mode. The words are read once (ReadCommandLine).
  int Run(std::span<const std::string> args);
  int Run(const CommandLineReading& reading);

  // The verbs, through their seams.
  int RunInstall(const CommandLine& command_line);
  int RunUninstall(const CommandLine& command_line);
  int RunRetryRegister(const CommandLine& command_line);

  // "--version" given without a value (with one it is the artifact version of an install).
  static bool IsVersionRequest(const OptionTable& options);
  // "Morvantel Setup " and the program's version, to standard output.
  void WriteVersion();

  // The usage text, to standard output.
  void WriteUsage();
  static void WriteUsage(std::ostream& out);

  // A ProgressRecord of the text, as one JSON line on standard output. Call it only in
  // "--json" mode; the console form of a progress line is the verb's.
  void WriteProgressLine(std::string_view correlation_id, std::string_view text);

  // The run's result record as one JSON line on standard output; nothing unless json_mode.
  // The caller fills every member but "meta", which is the writer's: when and by what the
  // record was written. "data" is written exactly when success is true: the caller's, or
  // two nulls when it gave none.
  void WriteResult(bool json_mode, ResultRecord result);

  // The fatal block on standard error; nothing in json_mode. The message is put on one
  // line and trimmed, and an empty one reads "An unexpected error occurred."; it is shown
  // whole, wrapped at blanks into lines of at most 200 characters, each continuation
  // indented to the value column. The id line is left out without a correlation id, the
  // details line without a setup log file.
  void WriteFatal(std::string_view code, std::optional<std::string_view> message,
                  std::optional<std::string_view> correlation_id, bool json_mode);

  // One line of the setup log: its level (core::logging::kInfoLevel, ...) and its text.
  struct SetupLogLine {
    std::string_view level;
    std::string text;
  };

  // A run that a verb refuses, or that failed in a way the verb handles: the result record
  // (WriteResult), then the fatal block with the record's code, error and correlation id
  // (WriteFatal), so that exactly one of the two writes, then the verb's own setup-log
  // line when it has one.
  void ReportRefusal(bool json_mode, ResultRecord result,
                     std::optional<SetupLogLine> log_line = std::nullopt);

  // The install verb's text prompt ("Base URL"): the label is markup, followed by ":",
  // with the default (or the empty text) offered. The answer comes back untrimmed; an
  // empty answer gives the default, or the empty text when there is none. A
  // non-interactive run, or one whose standard input is redirected, is not asked and
  // gets the default as it was passed. Input that ends at the prompt raises
  // core::errors::InputEndedError.
  static std::optional<std::string> Prompt(console::Console& console, std::string_view label,
                                           std::optional<std::string_view> default_value,
                                           bool non_interactive);

  // The end-user agreement: shows "packaging/EULA.txt" three folders above the
  // executable's folder when it exists, then asks "Do you accept the agreement?" with the
  // default no. A non-interactive run, or redirected input, declines without asking. A
  // file that exists but cannot be read throws std::runtime_error; input that ends at the
  // question raises core::errors::InputEndedError, as nobody declined.
  static bool ConfirmEula(console::Console& console, const std::filesystem::path& executable_folder,
                          bool non_interactive);

  // The settings file beside the executable ("appsettings.json" in executable_folder)
  // applied to the run's options (SetupAppConfig::Apply).
  static void LoadFrameworkAndDeployConfig(core::orchestration::InstallationOptions& options,
                                           const std::filesystem::path& executable_folder);

  // A new correlation id for an install or uninstall run: a random GUID, lower case with
  // hyphens. The last one made is the run's, which a last-resort result record carries.
  std::string NewCorrelationId();

  // What the process-wide handler does for a failure outside the run (for example one
  // raised on another thread): an "ERROR" line "Unhandled exception (background): " with
  // the failure's full text, the "UNEXPECTED_ERROR" result record in "--json" mode when
  // the run has written none yet, and the fatal block with "UNEXPECTED_ERROR" on standard
  // error whatever the output mode. The handler then ends the process (std::abort).
  void ReportBackgroundFailure(const std::exception_ptr& failure);

  // The streams, clock, randomness and setup log of the run, for the verbs: their console
  // lines go to the same standard output as the program's own.
  const ProgramServices& services() const { return services_; }
  core::logging::Logger& logger() { return services_.logger; }

 private:
  int RunVerb(const VerbHandler& handler, std::string_view unavailable_message,
              const CommandLine& command_line);
  int ReportUnavailable(std::string_view message);
  void WriteJsonLine(const std::string& json);
  std::string ConsoleRecordTime() const;
  // Whether the run's standard output carries JSON records: "--json" given, and a verb
  // that writes them.
  static bool WritesJsonRecords(const CommandLine& command_line);
  // The last-resort result record of a failure that no verb reported.
  void WriteUnexpectedResult(const std::exception_ptr& failure);
  // A stop request that a verb did not report (one that ended a question of the verb):
  // "CANCELLED", its result record in "--json" mode, the fatal block, exit code 130.
  int ReportCancelledRun();
  std::string RunCorrelationId();

  ProgramServices services_;
  ProgramSeams seams_;
  // What the last-resort handlers need to know of the run; the process-wide one may run on
  // any thread.
  std::atomic<bool> json_records_{false};
  std::atomic<bool> result_written_{false};
  std::mutex correlation_mutex_;
  std::optional<std::string> correlation_id_;
};

}  // namespace morvantel::frontend
