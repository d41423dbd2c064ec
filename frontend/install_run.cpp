// The second half of the install road: inputs, an existing install, the run and its result.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/result_codes.h"
#include "core/input/existing_install_probe.h"
#include "core/input/install_input_resolver.h"
#include "core/orchestration/earlier_run_leftovers.h"
#include "core/orchestration/install_mode_and_ports.h"
#include "core/orchestration/install_platform.h"
#include "frontend/console/markup.h"
#include "frontend/console_input_source.h"
#include "frontend/exit_codes.h"
#include "frontend/install_road.h"
#include "frontend/instance_run_lock.h"
#include "frontend/process_install_platform.h"
#include "frontend/run_lock.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine/temp_folder.h"
#include "platform/shell/desktop_shortcut.h"

namespace morvantel::frontend {

namespace {

namespace result_codes = core::errors::result_codes;
using common::text::IsBlank;
using core::input::InstallInputError;
using core::orchestration::InstallationOptions;

constexpr std::string_view kNoValidValues = "The supplied installation values are not valid.";
constexpr std::string_view kMainFederationStatus = "n/a";
constexpr std::string_view kExistingInstallKept =
    "An installation with this name already exists and was kept.";
constexpr std::string_view kInstallVerb = "install";

// The input resolution's own lines ("[input] Instance name 'a b' normalised to 'ab'.",
// the install directory's reasons, the ports it picked): shown with the run's progress
// and kept in the setup log, so that no input is changed without a word.
class InputResolutionLog final : public core::logging::ProgressSink {
 public:
  InputResolutionLog(core::logging::ProgressSink& progress, core::logging::Logger& logger)
      : progress_(progress), logger_(logger) {}
  void Report(std::string_view line) override {
    progress_.Report(line);
    logger_.Info(line);
  }

 private:
  core::logging::ProgressSink& progress_;
  core::logging::Logger& logger_;
};

// The machine the install works on and the tools that see it, for the whole run.
struct InstallMachine {
  platform::Machine machine;
  std::shared_ptr<platform::ToolRunner> tools;
  platform::EnvironmentLookup environment;
};

core::orchestration::InstallPlatform PlatformOf(InstallMachine& target,
                                                const InstallRoadServices& services) {
  core::orchestration::InstallPlatform platform = ProcessInstallPlatform(
      target.machine, *target.tools, services.clock, services.random, target.environment);
  if (services.network_interfaces) platform.network_interfaces = services.network_interfaces;
  return platform;
}

// The machine named by the environment (a run without one stops here with the message
// that says how to make one); the environment as Windows shows it to the install and its
// tools: the machine's folders and System32 on the search path, over the process's own.
InstallMachine OpenInstallMachine(const InstallRoadServices& services) {
  platform::Machine machine = platform::RequireMachine(services.read_environment);
  platform::EnvironmentLookup environment = platform::MachineEnvironmentLookup(
      machine, services.read_environment, platform::MachineAccount::InteractiveUser);
  std::shared_ptr<platform::ToolRunner> tools = services.tools;
  if (!tools) {
    platform::ProcessToolRunnerOptions options;
    const std::string inherited_path =
        services.read_environment ? services.read_environment("PATH").value_or("") : std::string();
    options.environment_overrides = platform::MachineEnvironmentVariables(
        machine, inherited_path, platform::MachineAccount::InteractiveUser);
    tools = std::make_shared<platform::ProcessToolRunner>(std::move(options));
  }
  return InstallMachine{std::move(machine), std::move(tools), std::move(environment)};
}

// The run as one place reads it: the road's state, the program's reporting and the machine.
class InstallRunFinish {
 public:
  InstallRunFinish(InstallRun& run, Program& program, const InstallRoadServices& services)
      : run_(run), program_(program), services_(services) {}

  int Finish() {
    InstallMachine target = OpenInstallMachine(services_);
    const core::orchestration::InstallPlatform platform = PlatformOf(target, services_);
    const core::orchestration::InstallStepServices steps =
        services_.bind_install_steps ? services_.bind_install_steps(platform)
                                     : core::orchestration::ProductionInstallStepServices(platform);
    ConsoleInputSource source(run_.console, run_.non_interactive);
    core::input::InstallInputResolver resolver(target.machine, *target.tools, platform.clock,
                                               platform.random);
    // The instance's name is the machine's (its services, site and pool are named after
    // it), whichever folder holds its files: its lock is held for the whole run, taken
    // before the folder's, as soon as the name is settled. A run that cannot prompt has it
    // now; a name the resolution would refuse takes none, and is refused there.
    const std::optional<std::filesystem::path> folder =
        resolver.LockableInstallDir(options().InstallDir);
    std::optional<InstanceNameRunLock> name_lock;
    if (!source.CanPrompt()) {
      if (const std::optional<std::string> name =
              core::input::InstallInputResolver::LockableInstanceName(options())) {
        if (std::optional<int> refused =
                TakeNameLock(target.machine, *name, folder, platform.clock, name_lock))
          return *refused;
      }
    }
    // Held from before the write probe of the input resolution to the end of the run, so
    // that a second run in the same folder neither probes nor writes under this one.
    // A folder that cannot take the lock file is left to the input resolution to refuse.
    std::optional<InstallFolderRunLock> lock;
    if (folder) {
      if (std::optional<int> refused =
              TakeRunLock(*folder, platform.clock, lock, /*refuse_when_unmade=*/false))
        return *refused;
    }
    if (std::optional<int> refused = ResolveInputs(resolver, source)) return *refused;
    if (!name_lock || !name_lock->Guards(options().InstanceName)) {
      // The name was settled at a prompt: its lock, then the folder's again, in that order.
      lock.reset();
      name_lock.reset();
      if (std::optional<int> refused =
              TakeNameLock(target.machine, options().InstanceName,
                           std::filesystem::path(options().InstallDir), platform.clock, name_lock))
        return *refused;
    }
    if (!lock || lock_folder_ != options().InstallDir) {
      // The operator chose another folder at the prompt, or the folder could take no lock
      // file before the resolution made it.
      lock.reset();
      if (std::optional<int> refused = TakeRunLock(options().InstallDir, platform.clock, lock,
                                                   /*refuse_when_unmade=*/true))
        return *refused;
    }
    name_lock->RecordInstallDir(options().InstallDir);
    AnnounceInstall();
    if (std::optional<int> stopped = HandleExistingInstall(target, source, steps)) return *stopped;
    // Its inputs are settled: the request is complete from here on, and the run only reads it.
    core::orchestration::CompleteInstallRequest(options());
    // The temporary folder the framework drivers stage in and the desktop a main
    // instance's shortcut goes to: the ones the run's environment names.
    core::orchestration::RemoveEarlierRunLeftovers(
        options().InstallDir, options().InstanceName,
        morvantel::platform::UserTempFolder(platform.environment),
        morvantel::platform::DesktopShortcut::DesktopFolder(/*per_user=*/true,
                                                            platform.environment),
        &run_.progress);
    return RunOrchestrator(platform, steps);
  }

 private:
  InstallationOptions& options() { return run_.options; }

  // Exit code 1 when another run holds the folder, or, when refuse_when_unmade, its lock
  // file cannot be made.
  std::optional<int> TakeRunLock(const std::filesystem::path& folder, common::time::Clock& clock,
                                 std::optional<InstallFolderRunLock>& lock,
                                 bool refuse_when_unmade) {
    std::string refusal;
    std::string_view code = result_codes::kRunInProgress;
    try {
      lock = InstallFolderRunLock::Take(folder, kInstallVerb, clock, refusal);
    } catch (const std::exception& failure) {
      if (!refuse_when_unmade) return std::nullopt;
      refusal = "The run lock of '" + folder.string() + "' could not be taken: " + failure.what();
      code = result_codes::kInstallError;
    }
    if (lock) {
      lock_folder_ = folder.string();
      return std::nullopt;
    }
    return RefuseRun(code, refusal);
  }

  // Exit code 1 when another run, anywhere on the machine, holds the instance's name, or
  // its lock file cannot be made. The name is the resolution's (normalised).
  std::optional<int> TakeNameLock(const platform::Machine& machine, const std::string& name,
                                  const std::optional<std::filesystem::path>& folder,
                                  common::time::Clock& clock,
                                  std::optional<InstanceNameRunLock>& lock) {
    std::string refusal;
    std::string_view code = result_codes::kRunInProgress;
    try {
      std::optional<std::string> folder_text;
      if (folder) folder_text = folder->string();
      lock = InstanceNameRunLock::Take(machine.ProgramDataFolder(), name, kInstallVerb, folder_text,
                                       clock, refusal);
    } catch (const std::exception& failure) {
      refusal = "The run lock of instance '" + name + "' could not be taken: " + failure.what();
      code = result_codes::kInstallError;
    }
    if (lock) return std::nullopt;
    return RefuseRun(code, refusal);
  }

  int RefuseRun(std::string_view code, const std::string& refusal) {
    program_.WriteResult(run_.json_mode, run_.correlation_id, /*success=*/false, code, refusal,
                         std::nullopt, std::nullopt, options().IsMainInstance, std::nullopt,
                         std::nullopt, code, std::nullopt);
    program_.WriteFatal(code, refusal, run_.correlation_id, run_.json_mode);
    program_.logger().Error("Install refused (" + std::string(code) + "): " + refusal);
    return exit_codes::kFailed;
  }

  std::optional<int> ResolveInputs(core::input::InstallInputResolver& resolver,
                                   ConsoleInputSource& source) {
    std::vector<InstallInputError> errors;
    InputResolutionLog log(run_.progress, program_.logger());
    if (resolver.Resolve(&options(), &source, errors, &log, run_.environment_explicit,
                         /*probe=*/nullptr)) {
      return std::nullopt;
    }
    const std::string code =
        errors.empty() ? std::string(result_codes::kInvalidArgument) : errors.front().Code;
    const std::string message = DescribeInputErrors(errors);
    program_.WriteResult(run_.json_mode, run_.correlation_id, /*success=*/false, code, message,
                         std::nullopt, std::nullopt, options().IsMainInstance, std::nullopt,
                         std::nullopt, code, std::nullopt);
    program_.WriteFatal(code, message, run_.correlation_id, run_.json_mode);
    program_.logger().Error("Install inputs rejected (" + code + "): " + message);
    return exit_codes::kUsageOrInputError;
  }

  void AnnounceInstall() {
    const InstallationOptions& o = options();
    const std::string ports = std::to_string(o.AppPort) + "/" + std::to_string(o.WorkflowPort) +
                              "/" + std::to_string(o.MgmtPort);
    const std::string main_url = o.MainInstanceUrl.value_or("");
    program_.logger().Info("Inputs resolved: dir=" + o.InstallDir + ", instance=" + o.InstanceName +
                           ", isMain=" + (o.IsMainInstance ? "True" : "False") +
                           ", ports=" + ports +
                           ", mainUrl=" + (IsBlank(main_url) ? std::string("-") : main_url));
    if (run_.json_mode) return;
    run_.console.MarkupLine("[grey]Installing[/] " + console::EscapeMarkup(o.InstanceName) +
                            " [grey]to[/] " + console::EscapeMarkup(o.InstallDir) +
                            " [grey]on ports[/] " + ports);
  }

  std::optional<int> HandleExistingInstall(InstallMachine& target, ConsoleInputSource& source,
                                           const core::orchestration::InstallStepServices& steps) {
    InstallationOptions& o = options();
    const core::input::ExistingInstallProbe probe(&target.machine, *target.tools);
    const std::optional<core::input::ExistingInstall> existing =
        probe.Detect(o.InstallDir, o.InstanceName);
    if (!existing) return std::nullopt;
    program_.logger().Info(existing->Describe());
    // Service names are the machine's: an instance found only by its services may be
    // installed in another folder. Reinstalling it here would take its services over and
    // leave that folder's install without them, so neither --force nor a yes at the prompt
    // does it; its own folder is where it is reinstalled or removed.
    if (const std::optional<std::string> elsewhere = InstalledElsewhere(*existing, probe))
      return RefuseInstalledElsewhere(*elsewhere);
    if (!source.CanPrompt()) {
      if (o.Framework.OverwriteExisting) return std::nullopt;
      return RefuseAlreadyInstalled();
    }
    if (!source.Confirm("An instance named '" + o.InstanceName +
                            "' is already installed. Remove and reinstall?",
                        /*default_answer=*/false)) {
      program_.WriteFatal(result_codes::kAlreadyInstalled, kExistingInstallKept,
                          run_.correlation_id, run_.json_mode);
      program_.logger().Info(
          "Operator declined to remove the existing installation; nothing was changed.");
      return exit_codes::kUsageOrInputError;
    }
    return RemoveExistingServices(steps);
  }

  // The installation folder the instance's services run from, when nothing of the instance
  // (no manifest, no instance folder) is in this one and they run from another.
  std::optional<std::string> InstalledElsewhere(const core::input::ExistingInstall& existing,
                                                const core::input::ExistingInstallProbe& probe) {
    if (existing.ManifestPath || existing.InstanceDir) return std::nullopt;
    std::optional<std::string> folder = probe.ServicesInstallDir(options().InstanceName);
    if (!folder || SameFolder(*folder, options().InstallDir)) return std::nullopt;
    return folder;
  }

  int RefuseAlreadyInstalled() {
    const InstallationOptions& o = options();
    return RefuseExistingInstall("An instance named '" + o.InstanceName +
                                 "' is already installed in this directory. Pass --force to "
                                 "reinstall over it, or run `uninstall --instance " +
                                 o.InstanceName + "` first.");
  }

  int RefuseInstalledElsewhere(const std::string& folder) {
    const InstallationOptions& o = options();
    return RefuseExistingInstall("An instance named '" + o.InstanceName +
                                 "' is already installed in " + folder +
                                 ". Its services are the machine's, so it is not reinstalled "
                                 "into another folder, --force or not: reinstall it into " +
                                 folder + ", or run `uninstall --instance " + o.InstanceName +
                                 " --install-dir \"" + folder + "\"` first.");
  }

  int RefuseExistingInstall(const std::string& message) {
    const InstallationOptions& o = options();
    program_.WriteResult(run_.json_mode, run_.correlation_id, /*success=*/false,
                         result_codes::kAlreadyInstalled, message, std::nullopt, std::nullopt,
                         o.IsMainInstance, std::nullopt, std::nullopt,
                         result_codes::kAlreadyInstalled, std::nullopt);
    program_.WriteFatal(result_codes::kAlreadyInstalled, message, run_.correlation_id,
                        run_.json_mode);
    program_.logger().Info("Install refused (" + std::string(result_codes::kAlreadyInstalled) +
                           "): " + message);
    return exit_codes::kUsageOrInputError;
  }

  // Only the instance's services go; its files stay for the install to replace. An
  // install over services that could not be removed would register against the old
  // ones, so a removal that failed or left anything registered ends the run with its
  // reason, before anything of the old instance is replaced.
  std::optional<int> RemoveExistingServices(const core::orchestration::InstallStepServices& steps) {
    InstallationOptions& o = options();
    std::string message;
    try {
      const core::uninstall::UninstallResult removal =
          steps.RemoveInstanceServices(o.InstanceName, o.InstallDir, &run_.progress);
      if (removal.Ok) {
        o.Framework.OverwriteExisting = true;
        return std::nullopt;
      }
      message = removal.Survivors.empty()
                    ? std::string("the removal finished with warnings (see above).")
                    : "still there: " + common::text::Join(removal.Survivors, "; ") + ".";
    } catch (...) {
      message = core::errors::ExceptionMessage(std::current_exception());
    }
    const int exit_code =
        ReportInstallFailure("The existing installation could not be removed: " + message);
    program_.logger().Error("Could not remove the existing installation: " + message);
    return exit_code;
  }

  int ReportInstallFailure(const std::string& message) {
    const InstallationOptions& o = options();
    program_.WriteResult(run_.json_mode, run_.correlation_id, /*success=*/false,
                         result_codes::kInstallError, message, std::nullopt, std::nullopt,
                         o.IsMainInstance, DescribePorts(o), MainInstanceUrl(o),
                         result_codes::kInstallError,
                         DescribeFederationStatus(o, run_.orchestrator.outcome().Federation.Status,
                                                  /*completed=*/false));
    program_.WriteFatal(result_codes::kInstallError, message, run_.correlation_id, run_.json_mode);
    return exit_codes::kFailed;
  }

  int RunOrchestrator(const core::orchestration::InstallPlatform& platform,
                      const core::orchestration::InstallStepServices& steps) {
    try {
      run_.orchestrator.RunAsync(platform, steps);
    } catch (...) {
      const std::string message = core::errors::ExceptionMessage(std::current_exception());
      const int exit_code = ReportInstallFailure(message);
      program_.logger().Error("Install failed: " + message);
      return exit_code;
    }
    return ReportCompletion();
  }

  int ReportCompletion() {
    const InstallationOptions& o = options();
    const std::string portal = "http://localhost:" + std::to_string(o.AppPort);
    std::optional<std::string_view> installed_version;
    const core::orchestration::InstallOutcome& outcome = run_.orchestrator.outcome();
    if (!IsBlank(outcome.InstalledFrameworkVersion))
      installed_version = outcome.InstalledFrameworkVersion;
    program_.WriteResult(
        run_.json_mode, run_.correlation_id, /*success=*/true, result_codes::kOk, std::nullopt,
        installed_version, portal, o.IsMainInstance, DescribePorts(o), MainInstanceUrl(o),
        std::nullopt, DescribeFederationStatus(o, outcome.Federation.Status, /*completed=*/true));
    if (!run_.json_mode) run_.console.MarkupLine("[green]Installation successful[/]");
    program_.logger().Info("Install finished: ok=True, dir=" + o.InstallDir);
    if (services_.shutdown_telemetry) services_.shutdown_telemetry();
    return exit_codes::kSuccess;
  }

  // Both native absolute paths; trailing separators do not count, letter case does, as
  // this machine's file system tells folders apart.
  static bool SameFolder(const std::string& a, const std::string& b) {
    const auto normal = [](const std::string& text) {
      std::filesystem::path path = std::filesystem::path(text).lexically_normal();
      if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
      return path;
    };
    return normal(a) == normal(b);
  }

  static std::optional<std::string_view> MainInstanceUrl(const InstallationOptions& o) {
    if (!o.MainInstanceUrl) return std::nullopt;
    return Program::NullIfBlank(*o.MainInstanceUrl);
  }

  InstallRun& run_;
  Program& program_;
  const InstallRoadServices& services_;
  std::string lock_folder_;
};

}  // namespace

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
  return ResultPortsRecord{options.AppPort, options.WorkflowPort, options.MgmtPort};
}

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
  return std::string(FederationStatusText(recorded));
}

int FinishInstallRun(InstallRun& run, Program& program, const InstallRoadServices& services) {
  return InstallRunFinish(run, program, services).Finish();
}

}  // namespace morvantel::frontend
