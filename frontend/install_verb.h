#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/errors/refusal.h"
#include "core/input/existing_install_probe.h"
#include "core/input/install_input_error.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/options/regional_install_defaults.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"
#include "frontend/command_line.h"
#include "frontend/console/console.h"
#include "frontend/console_records.h"
#include "frontend/install_verb_services.h"
#include "frontend/program.h"
#include "frontend/verb_steps.h"
#include "platform/machine/environment.h"
#include "platform/net/network_interfaces.h"
#include "platform/process/stop_requests.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {

struct InstallVerbRun;

// The install verb, one table of steps over the run's state: the options the install does
// not know refused, the refusals of runs that lack what they need, the options object from
// its defaults, the command line, "appsettings.json", the regional defaults and the
// environment variables, in that order of precedence; then the machine: the install's
// inputs judged and resolved under the run locks, an existing install of the same name
// dealt with, the orchestrator run, and its result record or console summary.
class InstallVerb {
 public:
  InstallVerb(Program& program, InstallVerbServices services);
  InstallVerb(const InstallVerb&) = delete;
  InstallVerb& operator=(const InstallVerb&) = delete;

  // The exit code: 0 ("OK") for a completed install, 1 ("INSTALL_ERROR") for a failed one,
  // 2 for a refused run (an option the install does not know among them, before it reads
  // one), 1 for a run lock not taken or a machine that cannot be judged. Input that ends at
  // any question of the run ends it there ("INPUT_ENDED", exit code 2), before the install
  // has changed anything; a stop request before the install began ends it as "CANCELLED"
  // with exit code 130, nothing installed, and one after it began as "CANCELLED" with 130,
  // naming what it left.
  int Run(const CommandLine& command_line);

 private:
  // One step of a run, in the order of the verb's table; a step that refuses hands back its
  // refusal, which the verb's one reporter (ReportRefusal) reports.
  using Step = StepOutcome (InstallVerb::*)(InstallVerbRun& run);
  using Refusal = core::errors::Refusal;

  void StartRun(InstallVerbRun& run);
  // The command line and the checks that need nothing of the machine (install_verb_options.cpp).
  StepOutcome RefuseUnknownOptions(InstallVerbRun& run);
  StepOutcome ReadRole(InstallVerbRun& run);
  StepOutcome CheckWhatTheRunMustBeGiven(InstallVerbRun& run);
  StepOutcome CheckElevation(InstallVerbRun& run);
  StepOutcome ApplyIdentityKeys(InstallVerbRun& run);
  StepOutcome ConfirmAgreement(InstallVerbRun& run);
  StepOutcome StartProgress(InstallVerbRun& run);
  StepOutcome LoadSettingsFile(InstallVerbRun& run);
  StepOutcome ApplyRegionalSettings(InstallVerbRun& run);
  StepOutcome ApplyFederationAndBindKeys(InstallVerbRun& run);
  StepOutcome ApplyWebKeys(InstallVerbRun& run);
  StepOutcome ApplySourceAndDatabaseKeys(InstallVerbRun& run);
  StepOutcome ApplyInstallationType(InstallVerbRun& run);
  StepOutcome ApplyInstancePorts(InstallVerbRun& run);
  StepOutcome ApplyOwnershipAndSwitches(InstallVerbRun& run);
  // The machine, its checks and the run locks (install_verb_checks.cpp).
  StepOutcome OpenMachine(InstallVerbRun& run);
  StepOutcome JudgeGivenInputs(InstallVerbRun& run);
  StepOutcome JudgeFrameworkSource(InstallVerbRun& run);
  StepOutcome JudgeIisPresence(InstallVerbRun& run);
  StepOutcome JudgeNesting(InstallVerbRun& run);
  StepOutcome TakeNameLock(InstallVerbRun& run);
  StepOutcome JudgeNameOwnership(InstallVerbRun& run);
  StepOutcome TakeFolderLock(InstallVerbRun& run);
  StepOutcome ResolveInputs(InstallVerbRun& run);
  StepOutcome SettleRunLocks(InstallVerbRun& run);
  StepOutcome JudgeLongestPath(InstallVerbRun& run);
  StepOutcome JudgeSharedHostFolders(InstallVerbRun& run);
  // The install itself (install_verb_install.cpp).
  StepOutcome AnnounceInstall(InstallVerbRun& run);
  StepOutcome HandleExistingInstall(InstallVerbRun& run);
  StepOutcome CompleteRequest(InstallVerbRun& run);
  StepOutcome RemoveEarlierRunLeftovers(InstallVerbRun& run);
  StepOutcome RunOrchestrator(InstallVerbRun& run);

  // The checks of the folder and of the name's services and web site, before the locks
  // and again under them (install_verb_checks.cpp); nothing when the run may go on.
  std::optional<Refusal> NestingRefusal(InstallVerbRun& run, const std::filesystem::path& folder);
  std::optional<Refusal> OwnershipRefusal(InstallVerbRun& run,
                                          const common::instance_layout::InstanceLayout& layout);
  std::optional<Refusal> ServicesOfOthersRefusal(
      InstallVerbRun& run, const common::instance_layout::InstanceLayout& layout);
  std::optional<Refusal> WebSiteOfOthersRefusal(
      InstallVerbRun& run, const common::instance_layout::InstanceLayout& layout);
  StepOutcome RemoveExistingServices(InstallVerbRun& run);
  void SayUnfinished(InstallVerbRun& run, const core::input::ExistingInstall& existing);

  // The verb's one reporter: the result record and fatal block of the refusal, with what
  // the run has settled by then (the role once the machine is judged; the ports, main URL,
  // federation status and closing lines once the install began changing it), then the
  // refusal's setup-log line; gives the refusal's exit code.
  int ReportRefusal(InstallVerbRun& run, const Refusal& refusal);
  int ReportEndedBeforeInstall(InstallVerbRun& run, std::string_view code,
                               const std::string& message, int exit_code);
  int ReportCompletion(InstallVerbRun& run);
  void ReportSuccess(InstallVerbRun& run);
  template <typename ReportOutcome>
  void WithClosingLines(InstallVerbRun& run, bool completed, ReportOutcome report_outcome);
  void ReportClosingLines(InstallVerbRun& run, bool completed);

  Program& program_;
  InstallVerbServices services_;
};

// What the install's refusals add to a check's refusal: their exit code and setup-log line.
namespace install_refusals {
// A refusal over what the machine holds (another's folder, services or site, an existing
// install): exit code 2, "Install refused (<code>): <message>" at "INFO".
core::errors::Refusal OfWhatIsThere(core::errors::Refusal refusal);
// A failure of the machine before the run changed anything, or a run lock not taken: exit
// code 1, "Install refused (<code>): <message>" at "ERROR".
core::errors::Refusal OfAFailure(core::errors::Refusal refusal);
// An input the install cannot take: exit code 2, "Install inputs rejected (<code>):
// <message>" at "ERROR".
core::errors::Refusal OfAnInput(core::errors::Refusal refusal);
// The rejected inputs as one: the first one's code ("INVALID_ARGUMENT" for none) and
// DescribeInputErrors.
core::errors::Refusal OfInputs(const std::vector<core::input::InstallInputError>& errors);
// The install failed after it began: "INSTALL_ERROR", exit code 1, the setup-log line at
// "ERROR".
core::errors::Refusal InstallFailure(std::string message, std::string log_text);
}  // namespace install_refusals

// "Ctrl-C", or the words of the services' stop request; "a stop request" without any.
std::string StopRequestWords(const InstallVerbServices& services);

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
