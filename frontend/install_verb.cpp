// The install verb's run: its table of steps, its one reporter and its result.
#include "frontend/install_verb.h"

#include <utility>

#include "common/fs/path_text.h"
#include "common/net/absolute_uri.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/errors/run_ended.h"
#include "core/logging/logger.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/serialization/install_manifest_records.h"
#include "frontend/command_line_options.h"
#include "frontend/install_verb_run.h"
#include "frontend/process_install_platform.h"
#include "frontend/verb_option_tables.h"
#include "platform/machine/machine_environment.h"

namespace morvantel::frontend {

namespace {

namespace result_codes = core::errors::result_codes;
using common::text::IsBlank;
using core::errors::Refusal;
using core::input::InstallInputError;
using core::orchestration::InstallationOptions;

// Markup for the console only: StartRun prints it when the run is not in "--json" mode, so the
// machine-readable output never begins with it.
constexpr std::string_view kBanner = "[green]Morvantel Tarrowind[/] (preview)";
constexpr std::string_view kNoValidValues = "The supplied installation values are not valid.";
// Reported as the federation status of a main instance, ahead of whatever the federation step or
// the skip switch would say.
constexpr std::string_view kMainFederationStatus = "n/a";

// The environment as Windows shows it to the install and its tools: the machine's folders
// and System32 on the search path, over the process's own.
std::shared_ptr<platform::ToolRunner> ToolsOn(const platform::Machine& machine,
                                              const InstallVerbServices& services) {
  // A runner supplied by the caller is used exactly as it came: none of the environment overrides
  // built below reach it.
  if (services.tools) return services.tools;
  platform::ProcessToolRunnerOptions options;
  // Both a missing reader and an unset PATH come out as an empty string, so the overrides are
  // still built, just with no inherited search path to add to.
  const std::string inherited_path =
      services.read_environment ? services.read_environment("PATH").value_or("") : std::string();
  options.environment_overrides = platform::MachineEnvironmentVariables(
      machine, inherited_path, platform::MachineAccount::InteractiveUser);
  return std::make_shared<platform::ProcessToolRunner>(std::move(options));
}

// Reads machine, tools and environment from a target whose constructor is still running, so those
// three must already be initialized when it is called. A network interface source given in the
// services replaces the one the process platform came with; otherwise that one stays.
core::orchestration::InstallPlatform PlatformOf(const InstallTarget& target,
                                                const InstallVerbServices& services) {
  core::orchestration::InstallPlatform platform = ProcessInstallPlatform(
      target.machine, *target.tools, services.clock, services.random, target.environment);
  if (services.network_interfaces) platform.network_interfaces = services.network_interfaces;
  return platform;
}

// An absent URL and a blank one both become nullopt, so a result record never carries an address
// made of spaces.
std::optional<std::string> MainInstanceUrl(const InstallationOptions& o) {
  if (!o.MainInstanceUrl) return std::nullopt;
  return common::text::OwnedCopy(NullIfBlank(*o.MainInstanceUrl));
}

// Adds an exit code and a log line to a refusal. With the lead "Install refused", code X and
// message M the log reads "Install refused (X): M". The text is composed first because the refusal
// is moved from in the return statement, after which its code and message could no longer be read.
Refusal Logged(Refusal refusal, int exit_code, std::string_view level, std::string_view lead) {
  std::string text = std::string(lead) + " (" + refusal.code + "): " + refusal.message;
  return std::move(refusal).WithExitCode(exit_code).WithLogLine(level, std::move(text));
}

}  // namespace

// The order of the members matters here, and C++ takes it from their declaration in the class, not
// from this list. The tools need the machine; PlatformOf needs machine, tools and environment; the
// steps are bound to this object's own platform, and the resolver takes its clock and random
// source. Moving platform above any of the three it reads would use a member before it is
// constructed.
InstallTarget::InstallTarget(const InstallVerbServices& services, bool non_interactive)
    : machine(platform::RequireMachine(services.read_environment)),
      tools(ToolsOn(machine, services)),
      environment(platform::MachineEnvironmentLookup(machine, services.read_environment,
                                                     platform::MachineAccount::InteractiveUser)),
      platform(PlatformOf(*this, services)),
      steps(services.bind_install_steps
                ? services.bind_install_steps(platform)
                : core::orchestration::ProductionInstallStepServices(platform)),
      source(services.console, non_interactive),
      resolver(machine, *tools, platform.clock, platform.random) {}

InstallVerbRun::InstallVerbRun(const CommandLine& given, common::time::Clock& clock)
    : command_line(given.options),
      options(ReadThrough(given.options, InstallVerbOptions())),
      locks(std::string(kInstallVerbWord), result_codes::kInstallError, clock) {}

InstallVerbRun::~InstallVerbRun() = default;

namespace install_refusals {

// Ends with the usage-or-input exit code but logs at info level, which sets it apart from
// OfAnInput: the same exit code, logged there as an error.
Refusal OfWhatIsThere(Refusal refusal) {
  return Logged(std::move(refusal), exit_codes::kUsageOrInputError, core::logging::kInfoLevel,
                "Install refused");
}

// The same log wording as OfWhatIsThere, but with the failed exit code and at error level.
Refusal OfAFailure(Refusal refusal) {
  return Logged(std::move(refusal), exit_codes::kFailed, core::logging::kErrorLevel,
                "Install refused");
}

Refusal OfAnInput(Refusal refusal) {
  return Logged(std::move(refusal), exit_codes::kUsageOrInputError, core::logging::kErrorLevel,
                "Install inputs rejected");
}

// The refusal has room for one code, so the first error supplies it while the message covers them
// all. With no errors the code falls back to kInvalidArgument and DescribeInputErrors supplies its
// general sentence, so front() is never called on an empty list.
Refusal OfInputs(const std::vector<InstallInputError>& errors) {
  const std::string code =
      errors.empty() ? std::string(result_codes::kInvalidArgument) : errors.front().Code;
  return OfAnInput(Refusal::Of(code, DescribeInputErrors(errors)));
}

// Takes the operator's message and the log text separately, so the log can say more than the
// result does. The other builders here derive the log text from the message.
Refusal InstallFailure(std::string message, std::string log_text) {
  return Refusal::Of(result_codes::kInstallError, std::move(message))
      .WithExitCode(exit_codes::kFailed)
      .WithLogLine(core::logging::kErrorLevel, std::move(log_text));
}

}  // namespace install_refusals

InstallVerb::InstallVerb(Program& program, InstallVerbServices services)
    : program_(program), services_(std::move(services)) {}

// The whole run in its order. The install's own steps, from the runtime preflight to the
// ownership note, are InstallerOrchestrator::RunAsync's, in RunOrchestrator.
int InstallVerb::Run(const CommandLine& command_line) {
  // Declared outside the try block so that the catch handlers can still release its locks and
  // report with its correlation id and output mode.
  InstallVerbRun run(command_line, services_.clock);
  StartRun(run);
  // The order is part of the behaviour: each step gets the same run and works on what earlier ones
  // left in it. When adding a step, place it after the ones that fill what it reads, and keep
  // anything that changes the machine behind the checks and locks it depends on.
  static constexpr Step kSteps[] = {
      &InstallVerb::RefuseUnknownOptions,
      &InstallVerb::ReadRole,
      &InstallVerb::CheckWhatTheRunMustBeGiven,
      &InstallVerb::CheckElevation,
      &InstallVerb::ApplyIdentityKeys,
      &InstallVerb::ConfirmAgreement,
      &InstallVerb::StartProgress,
      &InstallVerb::LoadSettingsFile,
      &InstallVerb::ApplyRegionalSettings,
      &InstallVerb::ApplyFederationAndBindKeys,
      &InstallVerb::ApplyWebKeys,
      &InstallVerb::ApplySourceAndDatabaseKeys,
      &InstallVerb::ApplyInstallationType,
      &InstallVerb::ApplyInstancePorts,
      &InstallVerb::ApplyOwnershipAndSwitches,
      &InstallVerb::OpenMachine,
      &InstallVerb::JudgeGivenInputs,
      &InstallVerb::JudgeFrameworkSource,
      &InstallVerb::JudgeIisPresence,
      &InstallVerb::JudgeNesting,
      &InstallVerb::TakeNameLock,
      &InstallVerb::JudgeNameOwnership,
      &InstallVerb::TakeFolderLock,
      &InstallVerb::ResolveInputs,
      &InstallVerb::SettleRunLocks,
      &InstallVerb::JudgeLongestPath,
      &InstallVerb::JudgeSharedHostFolders,
      &InstallVerb::AnnounceInstall,
      &InstallVerb::HandleExistingInstall,
      &InstallVerb::CompleteRequest,
      &InstallVerb::RemoveEarlierRunLeftovers,
      &InstallVerb::RunOrchestrator,
  };
  try {
    // The stop check sits in front of a step, not inside it. A request that arrives while a step
    // is working is noticed here only before the next one, and so not at all once RunOrchestrator,
    // the last entry, has started.
    const std::optional<StepOutcome> ended = RunSteps(kSteps, [this, &run](const Step step) {
      // Nothing is installed before the orchestrator: a stop request once the machine is
      // open ends the run as one that began nothing.
      if (run.target && services_.cancellation.stop_requested()) {
        throw core::errors::RunCancelledError();
      }
      return (this->*step)(run);
    });
    // No outcome means that the whole table ran through, which is the only way to a success
    // report. Otherwise a step ended the run, either with a refusal that still has to be reported
    // or with a bare exit code, which is returned with no further report from here.
    if (!ended) return ReportCompletion(run);
    if (const Refusal* refusal = ended->Refusal()) return ReportRefusal(run, *refusal);
    return ended->ExitCode();
  } catch (const core::errors::InputEndedError& input_ended) {
    // Every question comes before the install's first change.
    return ReportEndedBeforeInstall(run, result_codes::kInputEnded,
                                    std::string(input_ended.what()) + "; nothing was installed",
                                    exit_codes::kUsageOrInputError);
  } catch (const core::errors::RunCancelledError&) {
    // At a question or between the steps before the install began: nothing is installed.
    return ReportEndedBeforeInstall(run, result_codes::kCancelled,
                                    "The install was cancelled by " + StopRequestWords(services_) +
                                        " before it began; nothing was installed.",
                                    exit_codes::kCancelled);
  }
}

// How the run talks to its caller, settled before anything else.
void InstallVerb::StartRun(InstallVerbRun& run) {
  // Settled first because the banner depends on it, and so does every later report.
  run.json_mode = run.options.Contains(every_verb_option::kJson);
  if (!run.json_mode) services_.console.MarkupLine(kBanner);
  run.correlation_id = program_.NewCorrelationId();
  // Asking for JSON makes the run non-interactive even at a real terminal; redirected input does
  // the same in either output mode.
  run.non_interactive = run.json_mode || services_.console.IsInputRedirected();
}

// Reports as much as the run has established, judged by run.reporting: the refusal alone, the
// refusal with the instance's role, or the full record with ports, main instance URL, federation
// status and closing lines. The last form dereferences run.orchestrator, and its closing lines
// also use run.warnings and perhaps run.target, so a step may select it only once these exist.
int InstallVerb::ReportRefusal(InstallVerbRun& run, const Refusal& refusal) {
  ResultRecord record{.success = false,
                      .code = refusal.code,
                      .correlation_id = run.correlation_id,
                      .error = refusal.message};
  record.is_main = refusal.is_main;
  record.failure_code = refusal.failure_code;
  std::optional<Program::SetupLogLine> log_line;
  if (refusal.log_line)
    log_line = Program::SetupLogLine{refusal.log_line->level, refusal.log_line->text};
  // At this level the role comes from the refusal itself, since the request is not consulted. Past
  // this point the request's own IsMainInstance overwrites it.
  if (run.reporting == InstallReporting::kRefusalOnly) {
    program_.ReportRefusal(run.json_mode, std::move(record), std::move(log_line));
    return refusal.exit_code;
  }
  const InstallationOptions& o = run.request;
  record.is_main = o.IsMainInstance;
  if (run.reporting == InstallReporting::kWithRole) {
    program_.ReportRefusal(run.json_mode, std::move(record), std::move(log_line));
    return refusal.exit_code;
  }
  record.ports = DescribePorts(o);
  record.main_instance_url = MainInstanceUrl(o);
  // With completed false, a secondary that did not skip registration is reported as Failed
  // whatever the orchestrator recorded, even if registration had already succeeded before a later
  // step failed.
  record.federation_status = DescribeFederationStatus(
      o, run.orchestrator->outcome().Federation.Status, /*completed=*/false);
  // The lambda moves the record and the log line out of this scope, which works because
  // WithClosingLines calls it exactly once.
  WithClosingLines(run, /*completed=*/false, [&] {
    program_.ReportRefusal(run.json_mode, std::move(record), std::move(log_line));
  });
  return refusal.exit_code;
}

// The run ended before the install changed anything: its record says only why, and the
// run's locks are released before it is written.
int InstallVerb::ReportEndedBeforeInstall(InstallVerbRun& run, std::string_view code,
                                          const std::string& message, int exit_code) {
  run.locks.ReleaseAll();
  const std::string ending =
      code == result_codes::kCancelled ? "Install cancelled (" : "Install ended (";
  // Logged here at info level, so the refusal built below carries no log line of its own and the
  // ending is not logged twice.
  program_.logger().Info(ending + std::string(code) + "): " + message);
  // Lowers the level whatever an earlier step had set: the run can end here before an orchestrator
  // exists, and the fuller report would dereference it.
  run.reporting = InstallReporting::kRefusalOnly;
  return ReportRefusal(run, Refusal::Of(code, message).WithExitCode(exit_code));
}

int InstallVerb::ReportCompletion(InstallVerbRun& run) {
  // Telemetry is shut down only after the result and the closing lines are out, and only on this
  // path; refusals return without it.
  WithClosingLines(run, /*completed=*/true, [&] { ReportSuccess(run); });
  if (services_.shutdown_telemetry) services_.shutdown_telemetry();
  return exit_codes::kSuccess;
}

void InstallVerb::ReportSuccess(InstallVerbRun& run) {
  const InstallationOptions& o = run.request;
  const core::orchestration::InstallOutcome& outcome = run.orchestrator->outcome();
  // A blank version is left out of the record instead of being written as an empty string.
  std::optional<std::string> installed_version;
  if (!IsBlank(outcome.InstalledFrameworkVersion))
    installed_version = outcome.InstalledFrameworkVersion;
  // Without services nothing was started, so no address would answer.
  std::optional<std::string> portal;
  if (!o.SkipServices) portal = "http://localhost:" + std::to_string(o.AppPort);
  program_.WriteResult(
      run.json_mode,
      ResultRecord{.success = true,
                   .code = std::string(result_codes::kOk),
                   .correlation_id = run.correlation_id,
                   .data = ResultDataRecord{.installed_version = std::move(installed_version),
                                            .portal = std::move(portal)},
                   .is_main = o.IsMainInstance,
                   .ports = DescribePorts(o),
                   .main_instance_url = MainInstanceUrl(o),
                   .federation_status = DescribeFederationStatus(o, outcome.Federation.Status,
                                                                 /*completed=*/true)});
  if (!run.json_mode) services_.console.MarkupLine("[green]Installation successful[/]");
  program_.logger().Info("Install finished: ok=True, dir=" + o.InstallDir);
}

// The closing lines end what an operator reads: after the outcome's own lines on a
// console, and before the result record in "--json" mode, which stays the last record.
template <typename ReportOutcome>
void InstallVerb::WithClosingLines(InstallVerbRun& run, bool completed,
                                   ReportOutcome report_outcome) {
  // Exactly one of the two conditions holds, so the closing lines and the outcome are each written
  // once. In JSON mode the order is closing lines, then record; on a console it is outcome, then
  // closing lines.
  if (run.json_mode) ReportClosingLines(run, completed);
  report_outcome();
  if (!run.json_mode) ReportClosingLines(run, completed);
}

// Needs the orchestrator and the warnings in place, and for a run that did not complete the target
// as well, whose clock the manifest reader takes.
void InstallVerb::ReportClosingLines(InstallVerbRun& run, bool completed) {
  const InstallationOptions& o = run.request;
  // The registration outcome is passed on only for a completed run; after a failure it stays
  // empty, so the closing lines are not given a registration result to describe.
  InstallClosing closing{
      .setup_log = program_.logger().LogFilePath(),
      .install_log = run.orchestrator->install_log_file(),
      .warnings = run.warnings->Warnings(),
      .registration =
          completed ? std::optional(run.orchestrator->outcome().Registration) : std::nullopt,
      .install_dir = o.InstallDir,
      .base_apps_wait_for_registration = o.BaseAppInstall.Enabled};
  if (!completed) {
    // A failed run whose manifest says it did not finish left what it made for the operator
    // to finish or remove; the closing lines say how.
    const common::instance_layout::InstanceLayout layout(common::fs::PathFromUtf8(o.InstallDir),
                                                         o.InstanceName);
    const std::optional<core::serialization::InstallManifest> manifest =
        core::manifest::InstallManifestWriter::TryReadPrevious(layout.ManifestPath().string(),
                                                               run.target->platform.clock);
    // The two unfinished fields are set together or not at all. No readable manifest, or one whose
    // status is not partial, leaves both empty.
    if (manifest && core::serialization::IsPartialStatus(manifest->Status)) {
      closing.unfinished_instance = layout.InstanceName();
      closing.unfinished_manifest = layout.ManifestPath();
    }
  }
  for (const std::string& line : InstallClosingLines(closing)) run.Progress().Report(line);
}

// The words fit into the middle of a sentence: without a describer, Run's message becomes "The
// install was cancelled by a stop request before it began; nothing was installed."
std::string StopRequestWords(const InstallVerbServices& services) {
  return services.describe_stop_request ? services.describe_stop_request()
                                        : std::string("a stop request");
}

// A single message is returned untouched, with no full stop added. Several are joined into one
// line, each closed with a full stop if it lacks one: "Bad port" and "No name." become "Bad port.
// No name."
std::string DescribeInputErrors(const std::vector<InstallInputError>& errors) {
  if (errors.empty()) return std::string(kNoValidValues);
  if (errors.size() == 1) return errors.front().Message;
  std::string text;
  for (const InstallInputError& error : errors) {
    if (!text.empty()) text += ' ';
    text += error.Message;
    if (!error.Message.ends_with('.')) text += '.';
  }
  return text;
}

ResultPortsRecord DescribePorts(const InstallationOptions& options) {
  // Filled by position, so the order here must follow the record's fields: app, workflow,
  // management.
  return ResultPortsRecord{options.AppPort, options.WorkflowPort, options.MgmtPort};
}

// The cases are tried in order of precedence. A main instance yields "n/a" even when registration
// was also skipped; a skipped registration yields Skipped even when the run failed; only then do
// completion and the recorded status count.
std::string DescribeFederationStatus(const InstallationOptions& options,
                                     core::orchestration::FederationStatus recorded,
                                     bool completed) {
  using core::orchestration::FederationStatus;
  using core::orchestration::FederationStatusText;
  if (options.IsMainInstance) return std::string(kMainFederationStatus);
  if (options.SkipFederationRegister)
    return std::string(FederationStatusText(FederationStatus::Skipped));
  // A secondary whose federation step recorded nothing was not registered.
  if (!completed || recorded == FederationStatus::NotApplicable) {
    return std::string(FederationStatusText(FederationStatus::Failed));
  }
  // Reached only by a completed secondary that did not skip registration and whose federation step
  // recorded a status.
  return std::string(FederationStatusText(recorded));
}

// True when the host ends in ".ai" in any letter case. The host "demo.AI" passes; "shopai" does
// not, because its last three characters are "pai" and the dot is required. Text without an
// absolute URI's host gives false.
bool IsHostedBaseUrl(std::string_view base_url) {
  const std::optional<std::string_view> host =
      common::net::HostOfAbsoluteUri(common::text::TrimWhiteSpace(base_url));
  // The length check protects the subtraction below: for a two-character host, size() - 3 would
  // wrap to a huge unsigned offset and substr would throw.
  if (!host || host->size() < 3) return false;
  const std::string_view tail = host->substr(host->size() - 3);
  return tail[0] == '.' && (tail[1] == 'a' || tail[1] == 'A') && (tail[2] == 'i' || tail[2] == 'I');
}

}  // namespace morvantel::frontend
