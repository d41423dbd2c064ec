#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/input/install_input_resolver.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_step_services.h"
#include "core/orchestration/installer_orchestrator.h"
#include "frontend/command_line.h"
#include "frontend/console_input_source.h"
#include "frontend/install_closing_lines.h"
#include "frontend/install_verb_services.h"
#include "frontend/option_table.h"
#include "frontend/verb_run_locks.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {

// The verb's word, as its run locks and refusals name it.
inline constexpr std::string_view kInstallVerbWord = "install";

// The machine one install works on, and what the run reaches it through: the tools that see
// it, the environment as Windows shows it to the install, the install's platform and step
// services, the operator's answers and the input resolution.
struct InstallTarget {
  // The machine named by the environment (a run without one stops here with the message
  // that says how to make one).
  InstallTarget(const InstallVerbServices& services, bool non_interactive);
  InstallTarget(const InstallTarget&) = delete;
  InstallTarget& operator=(const InstallTarget&) = delete;

  platform::Machine machine;
  std::shared_ptr<platform::ToolRunner> tools;
  platform::EnvironmentLookup environment;
  const core::orchestration::InstallPlatform platform;
  const core::orchestration::InstallStepServices steps;
  ConsoleInputSource source;
  core::input::InstallInputResolver resolver;
};

// What a refusal's result record says besides the refusal itself, as the run goes on.
enum class InstallReporting {
  // While the options are read: only what the refusal carries.
  kRefusalOnly,
  // Once the options are complete and the machine is judged: the role they settled.
  kWithRole,
  // Once the install began changing the machine: the role, the ports, the main URL, the
  // federation status, and the closing lines.
  kWithWhatWasLeft,
};

// The state of one run of the install verb, from the command line to the result, and the
// run locks it holds until it ends.
struct InstallVerbRun {
  InstallVerbRun(const CommandLine& given, common::time::Clock& clock);
  InstallVerbRun(const InstallVerbRun&) = delete;
  InstallVerbRun& operator=(const InstallVerbRun&) = delete;
  ~InstallVerbRun();

  // The run's progress, through the warning recorder; there from StartProgress on.
  core::logging::ProgressSink& Progress() { return *warnings; }

  // As given, and as read through the install's option table.
  const OptionTable& command_line;
  const OptionTable options;
  bool json_mode = false;
  std::string correlation_id;
  bool non_interactive = false;
  // The role the command line gives (ReadRole); the settings file may still change it.
  bool is_main = true;
  // The installation type came from the command line, so the input resolution does not
  // ask for it.
  bool environment_explicit = false;
  // The install's request, from its defaults, the command line, the settings file, the
  // regional defaults and the environment; completed before the orchestrator reads it.
  core::orchestration::InstallationOptions request;
  // The sink of the run's output mode, and the recorder every line passes, so that the
  // warnings can be repeated at the end.
  std::unique_ptr<core::logging::ProgressSink> sink;
  std::optional<WarningRecorder> warnings;
  std::optional<core::orchestration::InstallerOrchestrator> orchestrator;
  InstallReporting reporting = InstallReporting::kRefusalOnly;
  // From OpenMachine on.
  std::optional<InstallTarget> target;
  VerbRunLocks locks;
};

}  // namespace morvantel::frontend
