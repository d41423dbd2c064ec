// The second half of the install road: inputs, an existing install, the run and its result.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/ascii_text.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/exit_codes.h"
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/result_codes.h"
#include "core/errors/run_ended.h"
#include "core/input/existing_install_probe.h"
#include "core/input/install_input_resolver.h"
#include "core/install_folder/installation_folders.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/orchestration/earlier_run_leftovers.h"
#include "core/orchestration/install_dir_findings.h"
#include "core/orchestration/install_mode_and_ports.h"
#include "core/orchestration/install_platform.h"
#include "core/orchestration/install_run_undo.h"
#include "core/serialization/install_manifest_records.h"
#include "frontend/command_line_options.h"
#include "frontend/console/markup.h"
#include "frontend/console_input_source.h"
#include "frontend/install_closing_lines.h"
#include "frontend/install_road.h"
#include "frontend/install_web_site_check.h"
#include "frontend/process_install_platform.h"
#include "frontend/verb_run_locks.h"
#include "frontend/verb_steps.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine/temp_folder.h"
#include "platform/services/instance_services.h"
#include "platform/services/registered_programs.h"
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
// and kept in the setup log's file, so that no input is changed without a word, and no
// line is shown twice.
class InputResolutionLog final : public core::logging::ProgressSink {
 public:
  InputResolutionLog(core::logging::ProgressSink& progress, core::logging::Logger& logger)
      : progress_(progress), logger_(logger) {}
  void Report(std::string_view line) override {
    progress_.Report(line);
    logger_.WriteToFile(core::logging::kInfoLevel, line);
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

// One install run after its options are built, as one list of named steps over the run's
// state: the road's, the program's reporting, the machine, and the run locks, held until
// the run ends. Each step says whether the run goes on; one that ends it has reported why
// and gives the exit code.
class InstallRunFinish {
 public:
  InstallRunFinish(InstallRun& run, Program& program, const InstallRoadServices& services)
      : run_(run),
        program_(program),
        services_(services),
        target_(OpenInstallMachine(services)),
        platform_(PlatformOf(target_, services)),
        steps_(services.bind_install_steps
                   ? services.bind_install_steps(platform_)
                   : core::orchestration::ProductionInstallStepServices(platform_)),
        source_(run.console, run.non_interactive),
        resolver_(target_.machine, *target_.tools, platform_.clock, platform_.random) {}
  InstallRunFinish(const InstallRunFinish&) = delete;
  InstallRunFinish& operator=(const InstallRunFinish&) = delete;

  // The whole run in its order. The install's own steps, from the runtime preflight to the
  // ownership note, are InstallerOrchestrator::RunAsync's, in RunOrchestrator.
  int Finish() {
    using Step = StepOutcome (InstallRunFinish::*)();
    static constexpr Step kRunSteps[] = {
        &InstallRunFinish::JudgeGivenInputs,
        &InstallRunFinish::JudgeFrameworkSource,
        &InstallRunFinish::JudgeIisPresence,
        &InstallRunFinish::JudgeNesting,
        &InstallRunFinish::TakeNameLock,
        &InstallRunFinish::JudgeNameOwnership,
        &InstallRunFinish::TakeFolderLock,
        &InstallRunFinish::ResolveInputs,
        &InstallRunFinish::SettleRunLocks,
        &InstallRunFinish::JudgeLongestPath,
        &InstallRunFinish::JudgeSharedHostFolders,
        &InstallRunFinish::AnnounceInstall,
        &InstallRunFinish::HandleExistingInstall,
        &InstallRunFinish::CompleteRequest,
        &InstallRunFinish::RemoveEarlierRunLeftovers,
        &InstallRunFinish::RunOrchestrator,
    };
    const std::optional<StepOutcome> ended = RunSteps(kRunSteps, [this](const Step step) {
      // Nothing is installed before the orchestrator: a stop request here ends the run as
      // one that began nothing (InstallRoad::Run reports it).
      if (services_.cancellation.stop_requested()) throw core::errors::RunCancelledError();
      return (this->*step)();
    });
    return ended ? ended->ExitCode() : ReportCompletion();
  }

 private:
  InstallationOptions& options() { return run_.options; }

  // What a run that cannot prompt gives is judged on its text before the run takes a lock
  // or reads or writes anything on the machine: a folder or a name the resolution would
  // refuse is refused here, with the resolution's own errors, and leaves no trace. The
  // folders the run reads are then placed on the machine, as Windows reads them.
  StepOutcome JudgeGivenInputs() {
    InputResolutionLog log(run_.progress, program_.logger());
    const std::vector<InstallInputError> errors =
        resolver_.JudgeGivenInputs(options(), source_.CanPrompt(), &log);
    if (!errors.empty()) return RefuseInputs(errors);
    resolver_.PlaceReadFolders(options());
    return StepOutcome::GoOn();
  }

  // A payload that is not there or is no archive, or an online run with no store address,
  // would fail the acquisition after the run wrote its manifest and folders; refused here
  // instead, before anything is written, it leaves nothing that the retry would meet.
  StepOutcome JudgeFrameworkSource() {
    if (!steps_.JudgeFrameworkSource) return StepOutcome::GoOn();
    const std::optional<core::orchestration::FrameworkSourceRefusal> refusal =
        steps_.JudgeFrameworkSource(options());
    if (!refusal) return StepOutcome::GoOn();
    return RefuseInputs({InstallInputError{refusal->Field, refusal->Code, refusal->Message}});
  }

  // A server without IIS cannot publish the portal that --iis asks for: refused before the
  // run asks, locks or writes anything, rather than failing after its services are in.
  StepOutcome JudgeIisPresence() {
    if (!options().Deploy.EnableIis) return StepOutcome::GoOn();
    const std::optional<WebSiteRefusal> refusal = RefuseWithoutIis(target_.machine);
    return refusal ? RefuseFailed({refusal->code, refusal->message}) : StepOutcome::GoOn();
  }

  // A folder the run will not ask for is judged against the machine's other installations
  // before the run takes a lock or writes anything: one that lies inside another
  // installation folder, or holds one, is refused with nothing made anywhere. One settled
  // at a prompt is judged once it is settled (HandleExistingInstall), as every run's is
  // again there, under its locks.
  StepOutcome JudgeNesting() {
    if (source_.CanPrompt() && !options().InstallDirExplicit) return StepOutcome::GoOn();
    // A folder the rule refuses has been refused (JudgeGivenInputs).
    const std::optional<std::filesystem::path> folder =
        resolver_.LockableInstallDir(options().InstallDir);
    if (!folder) return StepOutcome::GoOn();
    return RefuseNesting(*folder);
  }

  // Installation folders never nest: an uninstall of the outer one with its files would
  // take the inner one with it, and an install of either would replace the other's files.
  // Nor does an install write into a folder that another program's service runs from or
  // that holds files no installation made.
  StepOutcome RefuseNesting(const std::filesystem::path& folder) {
    std::string unreadable;
    std::optional<std::vector<platform::RegisteredProgram>> programs =
        platform::ListRegisteredPrograms(target_.machine, &unreadable);
    if (!programs) {
      return RefuseFailed(core::orchestration::ServicesUnreadableRefusal(
          target_.machine.ToWindowsPath(folder), unreadable));
    }
    const core::install_folder::InstallationFolders installations(target_.machine, platform_.clock,
                                                                  std::move(*programs));
    const std::string given = installations.WindowsPath(folder);
    if (const std::vector<core::install_folder::InstallationFolder> above =
            installations.Above(folder);
        !above.empty()) {
      const std::string outer = installations.WindowsPath(above.front().Folder);
      return RefuseExisting(
          result_codes::kInstallDirNested,
          "Install directory " + given + " lies inside the installation folder " +
              installations.Describe(above.front()) +
              ". Installation folders never nest: an uninstall of " + outer +
              " with its files would take this installation with it. Nothing was changed: "
              "install into a folder outside " +
              outer + ".");
    }
    if (const std::vector<core::install_folder::InstallationFolder> within =
            installations.Within(folder, /*itself=*/false);
        !within.empty()) {
      const std::string inner = installations.WindowsPath(within.front().Folder);
      return RefuseExisting(
          result_codes::kInstallDirNested,
          "Install directory " + given + " holds the installation folder " +
              installations.Describe(within.front()) +
              ". Installation folders never nest: this install would replace files of the "
              "installation in " +
              inner + ", and an uninstall of " + given +
              " with its files would take it with it. Nothing was changed: install into a "
              "folder that holds no other installation.");
    }
    // What the folder holds stays whose it is: another program's, or the operator's.
    if (const std::optional<core::orchestration::FoundContentRefusal> found =
            core::orchestration::JudgeFoundContent(installations, folder)) {
      return RefuseExisting(found->code, found->message);
    }
    return StepOutcome::GoOn();
  }

  // The instance's name is the machine's (its services, site and pool are named after
  // it), whichever folder holds its files: its lock is held for the whole run, taken
  // before anything of the name is looked at and before the folder's, as soon as the name
  // is settled. A run that cannot prompt has it now; one that can settles it at a prompt
  // and takes it then. Its file lies in the machine's ProgramData, not in the folder.
  StepOutcome TakeNameLock() {
    if (source_.CanPrompt()) return StepOutcome::GoOn();
    const std::optional<common::instance_layout::InstanceName> name =
        core::input::InstallInputResolver::LockableInstanceName(options());
    if (!name) return StepOutcome::GoOn();
    const std::optional<std::filesystem::path> folder =
        resolver_.LockableInstallDir(options().InstallDir);
    std::optional<std::string> folder_text;
    if (folder) folder_text = folder->string();
    if (const std::optional<core::errors::Refusal> refusal =
            locks_.TakeName(target_.machine.ProgramDataFolder(), *name, folder_text)) {
      return RefuseRun(*refusal);
    }
    return StepOutcome::GoOn();
  }

  // Whose the settled name is, judged under its lock and before the run touches the folder,
  // probes it or checks a port: a name whose services run from another folder (or from more
  // than one) or are another program's is refused with nothing made in the folder, and is
  // refused for that, not for the ports its services hold.
  StepOutcome JudgeNameOwnership() {
    if (source_.CanPrompt()) return StepOutcome::GoOn();
    const std::optional<common::instance_layout::InstanceName> name =
        core::input::InstallInputResolver::LockableInstanceName(options());
    const std::optional<std::filesystem::path> folder =
        resolver_.LockableInstallDir(options().InstallDir);
    if (!name || !folder) return StepOutcome::GoOn();
    const common::instance_layout::InstanceLayout layout(*folder, *name);
    return RefuseOwnedByOthers(layout);
  }

  // The folder's lock is held from before the write probe of the input resolution to the
  // end of the run, so that a second run in the same folder neither probes nor writes
  // under this one. A folder that cannot take the lock file is left to the input
  // resolution to refuse.
  StepOutcome TakeFolderLock() {
    const std::optional<std::filesystem::path> folder =
        resolver_.LockableInstallDir(options().InstallDir);
    if (!folder) return StepOutcome::GoOn();
    const std::optional<core::errors::Refusal> refusal = locks_.TakeFolder(*folder);
    if (refusal && VerbRunLocks::HeldByAnotherRun(*refusal)) return RefuseRun(*refusal);
    return StepOutcome::GoOn();
  }

  StepOutcome ResolveInputs() {
    std::vector<InstallInputError> errors;
    InputResolutionLog log(run_.progress, program_.logger());
    if (resolver_.Resolve(&options(), &source_, errors, &log, run_.environment_explicit,
                          /*probe=*/nullptr)) {
      return StepOutcome::GoOn();
    }
    return RefuseInputs(errors);
  }

  StepOutcome RefuseInputs(const std::vector<InstallInputError>& errors) {
    const std::string code =
        errors.empty() ? std::string(result_codes::kInvalidArgument) : errors.front().Code;
    const std::string message = DescribeInputErrors(errors);
    program_.ReportRefusal(
        run_.json_mode, Refused(code, message),
        Program::SetupLogLine{core::logging::kErrorLevel,
                              "Install inputs rejected (" + code + "): " + message});
    return StepOutcome::EndRun(exit_codes::kUsageOrInputError);
  }

  // The locks guard the name and folder the resolution settled.
  StepOutcome SettleRunLocks() {
    const InstallationOptions& o = options();
    if (!locks_.GuardsName(o.InstanceName)) {
      // The name was settled at a prompt: its lock, then the folder's again, in that order.
      locks_.ReleaseAll();
      if (const std::optional<core::errors::Refusal> refusal =
              locks_.TakeName(target_.machine.ProgramDataFolder(), o.InstanceName, o.InstallDir)) {
        return RefuseRun(*refusal);
      }
    }
    if (!locks_.GuardsFolder(common::fs::PathFromUtf8(o.InstallDir))) {
      // The operator chose another folder at the prompt, or the folder could take no lock
      // file before the resolution made it.
      locks_.ReleaseFolder();
      if (const std::optional<core::errors::Refusal> refusal =
              locks_.TakeFolder(common::fs::PathFromUtf8(o.InstallDir))) {
        return RefuseRun(*refusal);
      }
    }
    locks_.NameLock()->RecordInstallDir(o.InstallDir);
    return StepOutcome::GoOn();
  }

  // The folder's length is promised for every file the install writes, not for the folder
  // alone: with the name and the folder settled, and before anything is written, the
  // longest path below it is judged; a run that would fail part way on Windows is refused
  // here, having changed nothing.
  StepOutcome JudgeLongestPath() {
    if (!steps_.JudgeLongestInstallPath) return StepOutcome::GoOn();
    const std::optional<std::string> refusal = steps_.JudgeLongestInstallPath(options());
    if (!refusal) return StepOutcome::GoOn();
    return RefuseInputs(
        {InstallInputError{std::string(core::input::InstallFolder::kField),
                           std::string(result_codes::kInstallDirTooLong), *refusal}});
  }

  // Before anything is written (a prompt's removal of services too): an install that would
  // change a host folder the folder's other instances run their hosts from is refused.
  StepOutcome JudgeSharedHostFolders() {
    if (!steps_.JudgeSharedHostFolders) return StepOutcome::GoOn();
    const auto refusal = steps_.JudgeSharedHostFolders(options());
    return refusal ? RefuseExisting(refusal->code, refusal->message) : StepOutcome::GoOn();
  }

  // Exit code 1: another run holds a lock, or its file cannot be made.
  StepOutcome RefuseRun(const core::errors::Refusal& refusal) {
    const std::string_view code = refusal.code;
    program_.ReportRefusal(
        run_.json_mode, Refused(code, refusal.message),
        Program::SetupLogLine{core::logging::kErrorLevel,
                              "Install refused (" + std::string(code) + "): " + refusal.message});
    return StepOutcome::EndRun(exit_codes::kFailed);
  }

  StepOutcome AnnounceInstall() {
    const InstallationOptions& o = options();
    const std::string ports = std::to_string(o.AppPort) + "/" + std::to_string(o.WorkflowPort) +
                              "/" + std::to_string(o.MgmtPort);
    const std::string main_url = o.MainInstanceUrl.value_or("");
    program_.logger().Info(
        "Inputs resolved: dir=" + o.InstallDir + ", instance=" + o.InstanceName.Text() +
        ", isMain=" + (o.IsMainInstance ? "True" : "False") + ", ports=" + ports + ", mainUrl=" +
        (IsBlank(main_url) ? std::string("-") : common::text::EscapeControlCharacters(main_url)));
    if (!run_.json_mode) {
      run_.console.MarkupLine("[grey]Installing[/] " +
                              console::EscapeMarkup(o.InstanceName.Text()) + " [grey]to[/] " +
                              console::EscapeMarkup(o.InstallDir) + " [grey]on ports[/] " + ports);
    }
    return StepOutcome::GoOn();
  }

  // An instance of the same name: refused, installed over (--force without a prompt), or
  // its services removed first when the operator says so at the prompt. The folder's
  // neighbours and the name's services are looked at first, as settled now and under the
  // run's locks: they are the machine's, and only services that run from this folder's host
  // folders are this install's to replace.
  StepOutcome HandleExistingInstall() {
    InstallationOptions& o = options();
    const common::instance_layout::InstanceLayout layout(common::fs::PathFromUtf8(o.InstallDir),
                                                         o.InstanceName);
    if (const StepOutcome end = RefuseNesting(common::fs::PathFromUtf8(o.InstallDir));
        end.EndsRun())
      return end;
    if (const StepOutcome end = RefuseOwnedByOthers(layout); end.EndsRun()) return end;
    const core::input::ExistingInstallProbe probe(&target_.machine, *target_.tools);
    const std::optional<core::input::ExistingInstall> existing =
        probe.Detect(o.InstallDir, o.InstanceName);
    if (!existing) return StepOutcome::GoOn();
    program_.logger().Info(existing->Describe());
    if (!source_.CanPrompt()) {
      if (o.Framework.OverwriteExisting) return StepOutcome::GoOn();
      if (core::serialization::IsPartialStatus(existing->Status))
        return RefuseUnfinished(*existing);
      return RefuseAlreadyInstalled();
    }
    if (core::serialization::IsPartialStatus(existing->Status)) SayUnfinished(*existing);
    if (!source_.Confirm("An instance named '" + o.InstanceName.Text() +
                             "' is already installed. Remove and reinstall?",
                         /*default_answer=*/false)) {
      program_.WriteFatal(result_codes::kAlreadyInstalled, kExistingInstallKept,
                          run_.correlation_id, run_.json_mode);
      program_.logger().Info(
          "Operator declined to remove the existing installation; nothing was changed.");
      return StepOutcome::EndRun(exit_codes::kUsageOrInputError);
    }
    return RemoveExistingServices();
  }

  // An instance whose services run from another installation folder is installed there:
  // reinstalling it here would take its services over and leave that folder's install
  // without them, so neither --force nor a yes at the prompt does it; one whose services run
  // from more than one folder is installed in none of them whole. Another program's service
  // of one of the instance's names would be taken over the same way.
  StepOutcome RefuseServicesOfOthers(const common::instance_layout::InstanceLayout& layout) {
    const std::string& name = layout.InstanceName();
    const platform::InstanceServices services =
        platform::InstanceServices::Find(target_.machine, *target_.tools, layout);
    if (const std::optional<std::string> split =
            platform::DescribeSplitInstance(services, name, kInstallVerb)) {
      return RefuseExisting(result_codes::kInstanceSplit, *split);
    }
    if (const platform::InstanceService* elsewhere = services.FirstInOtherFolder()) {
      return RefuseInstalledElsewhere(name, elsewhere->OwnerFolder);
    }
    const std::vector<platform::InstanceService> others = services.OfOtherPrograms();
    if (others.empty()) return StepOutcome::GoOn();
    std::vector<std::string> named;
    for (const platform::InstanceService& service : others) {
      named.push_back(platform::DescribeOtherProgramsService(service));
    }
    return RefuseExisting(result_codes::kServiceNameTaken, core::errors::ServiceNameTakenMessage(
                                                               name, named, "nothing was changed"));
  }

  // The instance's services, and its web site when the install publishes one.
  StepOutcome RefuseOwnedByOthers(const common::instance_layout::InstanceLayout& layout) {
    if (const StepOutcome end = RefuseServicesOfOthers(layout); end.EndsRun()) return end;
    return RefuseWebSiteOfOthers(layout);
  }

  // The web portal's IIS site and pool are the machine's too: an install that publishes
  // under IIS re-points them, so they are this folder's or IIS has none of them.
  StepOutcome RefuseWebSiteOfOthers(const common::instance_layout::InstanceLayout& layout) {
    if (!options().Deploy.EnableIis) return StepOutcome::GoOn();
    const std::optional<WebSiteRefusal> refusal =
        JudgeWebSiteForInstall(target_.machine, layout, platform_.clock);
    if (!refusal) return StepOutcome::GoOn();
    return RefuseExisting(refusal->code, refusal->message);
  }

  StepOutcome RefuseAlreadyInstalled() {
    const InstallationOptions& o = options();
    return RefuseExisting(result_codes::kAlreadyInstalled,
                          "An instance named '" + o.InstanceName.Text() +
                              "' is already installed in this directory. Pass --force to "
                              "reinstall over it, or run `" +
                              RemoveInstallCommand(o.InstanceName.Text(), o.InstallDir) +
                              "` first.");
  }

  // A manifest that still says "partial" was left by a run that stopped before it
  // completed: nothing may be running there, and --force is what finishes it.
  // The question the operator is asked next speaks of an installed instance; this one's run
  // never finished, so what a yes does to it is said first.
  void SayUnfinished(const core::input::ExistingInstall& existing) {
    run_.console.MarkupLine(
        "[yellow]" +
        console::EscapeMarkup("The install of '" + options().InstanceName.Text() +
                              "' in this directory did not finish (status " +
                              common::text::EscapeControlCharacters(existing.Status.value_or("")) +
                              "): yes removes what it left and installs it again.") +
        "[/]");
  }

  StepOutcome RefuseUnfinished(const core::input::ExistingInstall& existing) {
    const InstallationOptions& o = options();
    return RefuseExisting(result_codes::kAlreadyInstalled,
                          "An instance named '" + o.InstanceName.Text() +
                              "' was installed into this directory by a run that did not "
                              "finish (status " +
                              common::text::EscapeControlCharacters(existing.Status.value_or("")) +
                              "). Run the same command with --force to finish it, or run `" +
                              RemoveInstallCommand(o.InstanceName.Text(), o.InstallDir) +
                              "` to remove what it left.");
  }

  // The folder as Windows names it, so that the command can be run as it stands.
  StepOutcome RefuseInstalledElsewhere(const std::string& name, const std::string& folder) {
    return RefuseExisting(result_codes::kAlreadyInstalled,
                          core::errors::InstalledInAnotherFolderMessage(name, folder));
  }

  // A refusal for a failure of the machine, before the run changed anything.
  StepOutcome RefuseFailed(const core::orchestration::FoundContentRefusal& refusal) {
    program_.ReportRefusal(run_.json_mode, Refused(refusal.code, refusal.message),
                           Program::SetupLogLine{core::logging::kErrorLevel,
                                                 "Install refused (" + std::string(refusal.code) +
                                                     "): " + refusal.message});
    return StepOutcome::EndRun(exit_codes::kFailed);
  }

  StepOutcome RefuseExisting(std::string_view code, const std::string& message) {
    program_.ReportRefusal(
        run_.json_mode, Refused(code, message),
        Program::SetupLogLine{core::logging::kInfoLevel,
                              "Install refused (" + std::string(code) + "): " + message});
    return StepOutcome::EndRun(exit_codes::kUsageOrInputError);
  }

  // Only the instance's services go; its files stay for the install to replace. An
  // install over services that could not be removed would register against the old
  // ones, so a removal that failed or left anything registered ends the run with its
  // reason, before anything of the old instance is replaced.
  StepOutcome RemoveExistingServices() {
    InstallationOptions& o = options();
    std::string message;
    try {
      const core::uninstall::UninstallResult removal =
          steps_.RemoveInstanceServices(o.InstanceName, o.InstallDir, &run_.progress);
      if (removal.Ok) {
        o.Framework.OverwriteExisting = true;
        return StepOutcome::GoOn();
      }
      message = removal.Survivors.empty()
                    ? std::string("the removal finished with warnings (see above).")
                    : "still there: " + common::text::Join(removal.Survivors, "; ") + ".";
    } catch (...) {
      message = core::errors::ExceptionMessage(std::current_exception());
    }
    return ReportInstallFailure(
        "The existing installation could not be removed: " + message,
        {core::logging::kErrorLevel, "Could not remove the existing installation: " + message});
  }

  // Its inputs are settled: the request is complete from here on, and the run only reads it.
  StepOutcome CompleteRequest() {
    core::orchestration::CompleteInstallRequest(options());
    return StepOutcome::GoOn();
  }

  // The temporary folder the framework drivers stage in and the desktop a main
  // instance's shortcut goes to: the ones the run's environment names.
  StepOutcome RemoveEarlierRunLeftovers() {
    core::orchestration::RemoveEarlierRunLeftovers(
        common::fs::PathFromUtf8(options().InstallDir), options().InstanceName,
        morvantel::platform::UserTempFolder(platform_.environment),
        morvantel::platform::DesktopShortcut::DesktopFolder(/*per_user=*/true,
                                                            platform_.environment),
        &run_.progress);
    return StepOutcome::GoOn();
  }

  // A name the run found to be another's while it ran ends it as the same refusal as one
  // found before it started, once the run has taken back what it made.
  StepOutcome RunOrchestrator() {
    const core::orchestration::InstallRunUndo undo = core::orchestration::InstallRunUndo::Record(
        platform_, common::instance_layout::InstanceLayout(
                       common::fs::PathFromUtf8(options().InstallDir), options().InstanceName));
    try {
      run_.orchestrator.RunAsync(platform_, steps_, services_.cancellation);
      return StepOutcome::GoOn();
    } catch (const core::errors::InstanceOwnershipRefusal& refusal) {
      const std::vector<std::string> left = undo.Undo(platform_, &run_.progress);
      return RefuseExisting(refusal.ResultCode(),
                            refusal.Message() + core::orchestration::DescribeNotTakenBack(left));
    } catch (...) {
      // Whatever the step that stopped raised, it stopped for the stop request.
      if (services_.cancellation.stop_requested()) return ReportCancelled();
      const std::string message = core::errors::ExceptionMessage(std::current_exception());
      return ReportInstallFailure(message,
                                  {core::logging::kErrorLevel,
                                   std::string(core::orchestration::kInstallFailedLead) + message});
    }
  }

  StepOutcome ReportInstallFailure(const std::string& message, Program::SetupLogLine log_line) {
    return ReportRunEnd(result_codes::kInstallError, message, std::move(log_line),
                        exit_codes::kFailed);
  }

  // The install began and a stop request ended it at a safe point: the manifest, when the
  // run wrote one, says what it left, and the command that finishes it is named.
  StepOutcome ReportCancelled() {
    const InstallationOptions& o = options();
    const common::instance_layout::InstanceLayout layout(common::fs::PathFromUtf8(o.InstallDir),
                                                         o.InstanceName);
    std::string message =
        "The install was cancelled by " + StopRequestWords(services_) + " before it finished";
    if (common::fs::Files().Exists(layout.ManifestPath())) {
      message += ". Its install manifest " + layout.ManifestPath().string() +
                 " records what it left (status partial): run the same command with --force "
                 "to finish the install, or run `" +
                 RemoveInstallCommand(o.InstanceName.Text(), o.InstallDir) +
                 "` to remove what it left.";
    } else {
      message +=
          ", before it wrote its install manifest; nothing was installed. Run the same "
          "command again to install.";
    }
    return ReportRunEnd(
        result_codes::kCancelled, message,
        {core::logging::kWarnLevel,
         "Install cancelled (" + std::string(result_codes::kCancelled) + "): " + message},
        exit_codes::kCancelled);
  }

  StepOutcome ReportRunEnd(std::string_view code, const std::string& message,
                           Program::SetupLogLine log_line, int exit_code) {
    const InstallationOptions& o = options();
    WithClosingLines(/*completed=*/false, [&] {
      program_.ReportRefusal(
          run_.json_mode,
          ResultRecord{.success = false,
                       .code = std::string(code),
                       .correlation_id = run_.correlation_id,
                       .error = message,
                       .is_main = o.IsMainInstance,
                       .ports = DescribePorts(o),
                       .main_instance_url = common::text::OwnedCopy(MainInstanceUrl(o)),
                       .failure_code = std::string(code),
                       .federation_status = DescribeFederationStatus(
                           o, run_.orchestrator.outcome().Federation.Status, /*completed=*/false)},
          std::move(log_line));
    });
    return StepOutcome::EndRun(exit_code);
  }

  int ReportCompletion() {
    WithClosingLines(/*completed=*/true, [&] { ReportSuccess(); });
    if (services_.shutdown_telemetry) services_.shutdown_telemetry();
    return exit_codes::kSuccess;
  }

  void ReportSuccess() {
    const InstallationOptions& o = options();
    const core::orchestration::InstallOutcome& outcome = run_.orchestrator.outcome();
    std::optional<std::string> installed_version;
    if (!IsBlank(outcome.InstalledFrameworkVersion))
      installed_version = outcome.InstalledFrameworkVersion;
    // Without services nothing was started, so no address would answer.
    std::optional<std::string> portal;
    if (!o.SkipServices) portal = "http://localhost:" + std::to_string(o.AppPort);
    program_.WriteResult(
        run_.json_mode,
        ResultRecord{.success = true,
                     .code = std::string(result_codes::kOk),
                     .correlation_id = run_.correlation_id,
                     .data = ResultDataRecord{.installed_version = std::move(installed_version),
                                              .portal = std::move(portal)},
                     .is_main = o.IsMainInstance,
                     .ports = DescribePorts(o),
                     .main_instance_url = common::text::OwnedCopy(MainInstanceUrl(o)),
                     .federation_status = DescribeFederationStatus(o, outcome.Federation.Status,
                                                                   /*completed=*/true)});
    if (!run_.json_mode) run_.console.MarkupLine("[green]Installation successful[/]");
    program_.logger().Info("Install finished: ok=True, dir=" + o.InstallDir);
  }

  // The closing lines end what an operator reads: after the outcome's own lines on a
  // console, and before the result record in "--json" mode, which stays the last record.
  template <typename ReportOutcome>
  void WithClosingLines(bool completed, ReportOutcome report_outcome) {
    if (run_.json_mode) ReportClosingLines(completed);
    report_outcome();
    if (!run_.json_mode) ReportClosingLines(completed);
  }

  void ReportClosingLines(bool completed) {
    InstallClosing closing{
        .setup_log = program_.logger().LogFilePath(),
        .install_log = run_.orchestrator.install_log_file(),
        .warnings = run_.warnings.Warnings(),
        .registration =
            completed ? std::optional(run_.orchestrator.outcome().Registration) : std::nullopt,
        .install_dir = options().InstallDir,
        .base_apps_wait_for_registration = options().BaseAppInstall.Enabled};
    if (!completed) NameWhatIsUnfinished(closing);
    for (const std::string& line : InstallClosingLines(closing)) run_.progress.Report(line);
  }

  // A failed run whose manifest says it did not finish left what it made for the operator to
  // finish or remove; the closing lines say how.
  void NameWhatIsUnfinished(InstallClosing& closing) {
    const common::instance_layout::InstanceLayout layout(
        common::fs::PathFromUtf8(options().InstallDir), options().InstanceName);
    const std::optional<core::serialization::InstallManifest> manifest =
        core::manifest::InstallManifestWriter::TryReadPrevious(layout.ManifestPath().string(),
                                                               platform_.clock);
    if (!manifest || !core::serialization::IsPartialStatus(manifest->Status)) return;
    closing.unfinished_instance = layout.InstanceName();
    closing.unfinished_manifest = layout.ManifestPath();
  }

  // The record of a refused run: its code twice (result and failure code) and its message.
  ResultRecord Refused(std::string_view code, const std::string& message) {
    return ResultRecord{.success = false,
                        .code = std::string(code),
                        .correlation_id = run_.correlation_id,
                        .error = message,
                        .is_main = options().IsMainInstance,
                        .failure_code = std::string(code)};
  }

  static std::optional<std::string_view> MainInstanceUrl(const InstallationOptions& o) {
    if (!o.MainInstanceUrl) return std::nullopt;
    return NullIfBlank(*o.MainInstanceUrl);
  }

  InstallRun& run_;
  Program& program_;
  const InstallRoadServices& services_;
  InstallMachine target_;
  const core::orchestration::InstallPlatform platform_;
  const core::orchestration::InstallStepServices steps_;
  ConsoleInputSource source_;
  core::input::InstallInputResolver resolver_;
  VerbRunLocks locks_{std::string(kInstallVerb), result_codes::kInstallError, platform_.clock};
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
