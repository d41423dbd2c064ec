#include "frontend/uninstall_verb.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/errors/exit_codes.h"
#include "core/errors/result_codes.h"
#include "core/errors/run_ended.h"
#include "core/input/input_values.h"
#include "core/manifest/install_manifest_writer.h"
#include "core/uninstall/instance_file_remover.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/neighbour_guard.h"
#include "frontend/console/markup.h"
#include "frontend/console_progress_sink.h"
#include "frontend/json_progress_sink.h"
#include "frontend/verb_option_tables.h"
#include "frontend/verb_run_locks.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine/temp_folder.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/instance_services.h"

namespace morvantel::frontend {

namespace {

namespace fs = std::filesystem;
namespace result_codes = core::errors::result_codes;
using core::errors::Refusal;
using core::uninstall::HasFlag;
using core::uninstall::UninstallScope;

namespace keys = uninstall_option;

constexpr std::string_view kPowershell = "powershell";
constexpr std::string_view kVerbWord = "uninstall";

constexpr std::string_view kNeighbourAdvice =
    " Nothing on this box can repair that automatically - inspect the other instance before "
    "running any further uninstall.";

constexpr std::string_view kMissingInstance = "uninstall requires --instance <name>.";
constexpr std::string_view kConfirmationRequired =
    "Destructive uninstall flags were requested without a terminal to confirm on. Re-run with "
    "--yes.";

std::string_view TrueOrFalse(bool value) {
  return value ? "True" : "False";
}

}  // namespace

// The state of one run of the verb, and the run locks it holds until it ends.
struct UninstallVerb::Run {
  Run(const CommandLine& given, common::time::Clock& clock)
      : command_line(given.options),
        options(ReadThrough(given.options, UninstallVerbOptions())),
        locks(std::string(kVerbWord), result_codes::kUninstallFailed, clock) {}

  // As given, and as read through the verb's option table.
  const OptionTable& command_line;
  const OptionTable options;
  bool json_mode = false;
  std::string correlation_id;
  // Set from the options (ReadInstance) before anything reads it.
  common::instance_layout::InstanceName instance = common::instance_layout::InstanceName::Default();
  // What the install's rule changed in the name given, to tell the operator.
  std::optional<std::string> name_normalisation;
  // The installation folder given, as parsed (ReadInstallFolder): as Windows names it for
  // the operator's words and commands.
  std::optional<core::input::InstallFolder> install_folder;
  // The instance in that folder (ReadInstallFolder), which every step and the removal go by.
  std::optional<common::instance_layout::InstanceLayout> layout;
  // Its manifest, read once under the folder's lock (ReportManifestNotice) for the removal.
  core::uninstall::FoundManifest manifest;
  UninstallFlags flags;
  bool yes = false;
  UninstallScope scope = UninstallScope::Services;
  std::unique_ptr<core::logging::ProgressSink> progress;
  VerbRunLocks locks;
  // The folder held nothing of the instance: the run removed nothing.
  bool nothing_installed = false;
};

std::string UninstallFlags::Words() const {
  const std::pair<bool, const OptionSpec*> flags[] = {
      {all, &keys::kAll},
      {delete_files && !all, &keys::kDeleteFiles},
      {remove_web_site && !all, &keys::kRemoveWebSite},
      {remove_polkit_rule && !all, &keys::kRemovePolkitRule},
      {remove_user && !all, &keys::kRemoveUser},
      {dry_run, &keys::kDryRun},
  };
  std::string words;
  for (const auto& [given, key] : flags) {
    if (given) words += " --" + std::string(key->key);
  }
  return words;
}

UninstallScope UninstallFlags::Scope() const {
  UninstallScope scope = UninstallScope::Services;
  if (delete_files) scope |= UninstallScope::Files;
  if (remove_web_site) scope |= UninstallScope::WebSite;
  if (remove_polkit_rule) scope |= UninstallScope::PolkitRule;
  if (remove_user) scope |= UninstallScope::ServiceUser;
  return scope;
}

UninstallVerbServices UninstallVerbServices::ForProcess(console::Console& console,
                                                        common::time::Clock& clock) {
  const platform::EnvironmentLookup environment = platform::ProcessEnvironmentLookup();
  return UninstallVerbServices{
      .console = console,
      .clock = clock,
      .find_machine = [environment] { return platform::RequireMachine(environment); },
      .make_tool_runner =
          [](const platform::Machine& machine) -> std::unique_ptr<platform::ToolRunner> {
        platform::ProcessToolRunnerOptions options;
        options.machine = &machine;
        return std::make_unique<platform::ProcessToolRunner>(std::move(options));
      },
      .environment = environment,
  };
}

UninstallVerb::UninstallVerb(Program& program, UninstallVerbServices services)
    : program_(program), services_(std::move(services)) {}

UninstallVerb::~UninstallVerb() = default;

const platform::Machine& UninstallVerb::Machine() {
  if (!machine_) machine_.emplace(services_.find_machine());
  return *machine_;
}

platform::ToolRunner& UninstallVerb::Tools() {
  if (!tools_) tools_ = services_.make_tool_runner(Machine());
  return *tools_;
}

bool UninstallVerb::MayRemoveInstallFolder(const fs::path& install_dir) {
  // A drive, the file system's root or the machine itself is never the remover's to take.
  if (!install_dir.has_relative_path()) return false;
  const std::optional<char> drive = Machine().DriveOf(install_dir.string());
  if (drive && common::fs::SameFolder(install_dir, Machine().DriveFolder(*drive))) return false;
  return !Machine().HoldsTheMachine(install_dir);
}

std::string UninstallVerb::DescribeScope(UninstallScope scope) {
  std::string text = "services";
  const std::pair<UninstallScope, std::string_view> parts[] = {
      {UninstallScope::Files, "files"},
      {UninstallScope::WebSite, "web site"},
      {UninstallScope::PolkitRule, "polkit rule"},
      {UninstallScope::ServiceUser, "service account"},
  };
  for (const auto& [flag, words] : parts) {
    if (HasFlag(scope, flag)) text += ", " + std::string(words);
  }
  return text;
}

std::vector<std::string> UninstallVerb::ScriptArguments(
    const fs::path& script, const common::instance_layout::InstanceLayout& instance,
    const UninstallFlags& flags) {
  std::vector<std::string> arguments = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                        "Bypass",     "-File",           script.string()};
  const std::string& name = instance.InstanceName();
  if (name.starts_with('-')) {
    arguments.push_back("-Instance:" + name);
  } else {
    arguments.insert(arguments.end(), {"-Instance", name});
  }
  arguments.insert(arguments.end(), {"-InstallDir", common::fs::PathUtf8(instance.InstallDir())});
  const std::pair<bool, std::string_view> switches[] = {
      {flags.all, "-All"},
      {flags.delete_files, "-DeleteFiles"},
      {flags.remove_web_site, "-RemoveWebSite"},
      {flags.remove_polkit_rule, "-RemovePolkitRule"},
      {flags.remove_user, "-RemoveUser"},
      {flags.dry_run, "-DryRun"},
  };
  for (const auto& [given, name] : switches) {
    if (given) arguments.emplace_back(name);
  }
  // The operator has confirmed, or needs no confirmation, by now.
  arguments.emplace_back("-Yes");
  return arguments;
}

int UninstallVerb::ExitCodeForScriptCode(int script_exit_code) {
  if (script_exit_code >= exit_codes::kFirstScriptFailureCode &&
      script_exit_code <= exit_codes::kLargestExitStatus) {
    return script_exit_code;
  }
  return exit_codes::kFailed;
}

int UninstallVerb::RunUninstallScriptAsync(const fs::path& script,
                                           const common::instance_layout::InstanceLayout& instance,
                                           const UninstallFlags& flags,
                                           core::logging::ProgressSink& progress) {
  const std::string scriptName = script.filename().string();
  platform::ToolRequest request;
  request.file = std::string(kPowershell);
  request.arguments = platform::JoinWindowsCommandLine(ScriptArguments(script, instance, flags));
  request.standard_input = platform::ToolStandardInput::Inherit;
  request.on_line = [&progress](platform::ToolStream, std::string_view line) {
    if (!line.empty()) progress.Report(line);
  };
  progress.Report("Running " + scriptName + "...");
  try {
    return Tools().Run(request).exit_code;
  } catch (const platform::ToolStartError&) {
    // Constructed here, so that the start failure is its nested reason.
    throw UninstallScriptStartError("Could not start " + scriptName + ".");
  }
}

int UninstallVerb::RunUninstallAsync(const CommandLine& command_line) {
  Run run(command_line, services_.clock);
  run.json_mode = run.options.Contains(every_verb_option::kJson);
  run.correlation_id = program_.NewCorrelationId();
  static constexpr Step kSteps[] = {
      &UninstallVerb::RefuseUnknownOptions, &UninstallVerb::ReadInstance,
      &UninstallVerb::ReadInstallFolder,    &UninstallVerb::ReadFlags,
      &UninstallVerb::StartProgress,        &UninstallVerb::RequireConfirmationTerminal,
      &UninstallVerb::TakeNameLock,         &UninstallVerb::RefuseAnotherFoldersInstance,
      &UninstallVerb::ConfirmScope,         &UninstallVerb::TakeFolderLock,
      &UninstallVerb::ReportManifestNotice, &UninstallVerb::RemoveInstance,
  };
  const std::optional<StepOutcome> ended =
      RunSteps(kSteps, [this, &run](const Step step) { return (this->*step)(run); });
  if (!ended) return Succeed(run);
  if (const core::errors::Refusal* refusal = ended->Refusal()) ReportRefusal(run, *refusal);
  return ended->ExitCode();
}

// A misspelt flag would otherwise remove less, or more, than the operator asked for: it is
// refused before anything is read.
StepOutcome UninstallVerb::RefuseUnknownOptions(Run& run) {
  std::optional<Refusal> unknown = UnknownOptionRefusal(run.command_line, UninstallVerbOptions());
  return unknown ? StepOutcome::Refuse(*std::move(unknown)) : StepOutcome::GoOn();
}

// "instance", else "instance-name", made into the instance the install made of that text,
// by the install's own rule; a name the rule refuses names nothing to remove, and is
// refused before anything is read.
StepOutcome UninstallVerb::ReadInstance(Run& run) {
  const std::optional<std::string> instance = run.options.Given(keys::kInstance);
  if (!instance) {
    return StepOutcome::Refuse(
        Refusal::Of(result_codes::kMissingArgument, std::string(kMissingInstance)));
  }
  const core::input::ParsedInput<core::input::InstanceName> name =
      core::input::ParseInstanceName(std::string(common::text::TrimWhiteSpace(*instance)));
  if (!name) return StepOutcome::Refuse(Refusal::Of(name.Refusal().Code, name.Refusal().Message));
  run.instance = *name;
  if (name->WasNormalised()) run.name_normalisation = name->DescribeNormalisation();
  return StepOutcome::GoOn();
}

// The installation folder by the install's own rule, on the machine; one it refuses is
// refused before anything is read.
StepOutcome UninstallVerb::ReadInstallFolder(Run& run) {
  const std::optional<std::string> given = run.options.Given(keys::kInstallDir);
  const core::input::ParsedInput<core::input::InstallFolder> folder =
      core::input::InstallFolder::Parse(
          Machine(), given ? std::string(common::text::TrimWhiteSpace(*given)) : std::string());
  if (!folder) {
    return StepOutcome::Refuse(Refusal::Of(folder.Refusal().Code, folder.Refusal().Message));
  }
  run.install_folder.emplace(*folder);
  run.layout.emplace(folder->Native(), run.instance);
  return StepOutcome::GoOn();
}

StepOutcome UninstallVerb::ReadFlags(Run& run) {
  const OptionTable& options = run.options;
  UninstallFlags& flags = run.flags;
  flags.all = options.Contains(keys::kAll);
  flags.delete_files = flags.all || options.Contains(keys::kDeleteFiles);
  flags.remove_web_site = flags.all || options.Contains(keys::kRemoveWebSite);
  flags.remove_polkit_rule = flags.all || options.Contains(keys::kRemovePolkitRule);
  flags.remove_user = flags.all || options.Contains(keys::kRemoveUser);
  flags.dry_run = options.Contains(keys::kDryRun);
  run.yes = options.Contains(keys::kYes);
  run.scope = flags.Scope();
  return StepOutcome::GoOn();
}

StepOutcome UninstallVerb::StartProgress(Run& run) {
  if (run.json_mode) {
    run.progress = std::make_unique<JsonProgressSink>(program_, run.correlation_id);
  } else {
    run.progress = std::make_unique<ConsoleProgressSink>(services_.console);
  }
  if (run.name_normalisation) run.progress->Report(*run.name_normalisation);
  return StepOutcome::GoOn();
}

// Anything beyond the services is removed only once the operator said so: "yes", a
// terminal to answer on, or a dry run that removes nothing.
bool UninstallVerb::NeedsConfirmation(const Run& run) {
  return run.scope != UninstallScope::Services && !run.yes && !run.flags.dry_run;
}

// Without a terminal to answer on, such a run is refused before anything is looked at.
StepOutcome UninstallVerb::RequireConfirmationTerminal(Run& run) {
  if (!NeedsConfirmation(run)) return StepOutcome::GoOn();
  if (!run.json_mode && !services_.console.IsInputRedirected()) return StepOutcome::GoOn();
  return StepOutcome::Refuse(
      Refusal::Of(result_codes::kConfirmationRequired, std::string(kConfirmationRequired)));
}

StepOutcome UninstallVerb::ConfirmScope(Run& run) {
  if (!NeedsConfirmation(run)) return StepOutcome::GoOn();
  console::Console& console = services_.console;
  console.MarkupLine("[yellow]About to remove:[/] " +
                     console::EscapeMarkup(DescribeScope(run.scope)));
  const bool confirmed =
      console.Confirm("Remove instance '" + console::EscapeMarkup(run.instance.Text()) + "'?",
                      /*default_answer=*/false);
  if (console.InputEnded()) {
    // Nobody declined: there was nobody to ask. Nothing is removed before this answer, and
    // the name lock taken so far goes with the run.
    const core::errors::InputEndedError ended("Remove instance '" + run.instance.Text() + "'?");
    const std::string message = std::string(ended.what()) + "; nothing was removed";
    return StepOutcome::Refuse(
        Refusal::Of(result_codes::kInputEnded, message)
            .WithLogLine(
                core::logging::kInfoLevel,
                "Uninstall ended (" + std::string(result_codes::kInputEnded) + "): " + message));
  }
  if (confirmed) return StepOutcome::GoOn();
  program_.logger().Info("Uninstall cancelled by the operator.");
  return StepOutcome::EndRun(exit_codes::kUsageOrInputError);
}

// The instance's services are named machine-wide: no run of its name, in any folder,
// while they go; its lock is taken before anything is looked at, and before the folder's.
// A dry run changes nothing and needs no lock.
StepOutcome UninstallVerb::TakeNameLock(Run& run) {
  if (run.flags.dry_run) return StepOutcome::GoOn();
  const std::string& install_dir = common::fs::PathUtf8(run.layout->InstallDir());
  if (std::optional<Refusal> refusal =
          run.locks.TakeName(Machine().ProgramDataFolder(), run.instance, install_dir)) {
    return StepOutcome::Refuse(LockNotTaken(std::move(*refusal)));
  }
  return StepOutcome::GoOn();
}

// The instance's services belong to the folder whose host folders hold their executables:
// given another folder, the uninstall removes nothing of the instance (a dry run plans
// nothing) and says where it is installed. Services of the name that run from more than one
// folder leave no folder that holds the instance: the run is refused whichever it is given,
// naming them all, so that no folder's advice sends the operator to another's. Without
// services of the instance, its manifest in another installation folder says the same.
StepOutcome UninstallVerb::RefuseAnotherFoldersInstance(Run& run) {
  const platform::InstanceServices services =
      platform::InstanceServices::Find(Machine(), Tools(), *run.layout);
  if (const std::optional<std::string> split =
          platform::DescribeSplitInstance(services, run.instance.Text(), kVerbWord)) {
    return StepOutcome::Refuse(
        Refusal::Of(result_codes::kInstanceSplit, *split)
            .WithLogLine(core::logging::kInfoLevel, "Uninstall refused: " + *split));
  }
  if (const platform::InstanceService* elsewhere = services.FirstInOtherFolder()) {
    return StepOutcome::Refuse(
        InstalledElsewhere(run, elsewhere->OwnerFolder, "its services run from there"));
  }
  const bool runsHere = std::any_of(
      services.All().begin(), services.All().end(),
      [](const auto& service) { return service.Owner == platform::ServiceOwner::ThisFolder; });
  return runsHere ? StepOutcome::GoOn() : RefuseManifestElsewhere(run);
}

// An install without services is shown only by its manifest: a folder that holds nothing an
// install of the instance wrote, while another installation folder holds its manifest, is
// the wrong folder as surely as one its services do not run from, and a run there would
// report a removal it did not make.
StepOutcome UninstallVerb::RefuseManifestElsewhere(Run& run) {
  // Before the folder's lock: this only tells whether the run is in the wrong folder; the
  // removal goes by the manifest read under the lock.
  if (core::uninstall::InstanceUninstaller::TryLoadManifest(*run.layout, services_.clock) ||
      core::uninstall::InstanceFileRemover(Machine(), services_.clock)
          .ProveInstall(*run.layout)
          .Proven()) {
    return StepOutcome::GoOn();
  }
  const std::vector<fs::path> elsewhere =
      core::uninstall::NeighbourGuard(Machine(), services_.clock)
          .OtherFoldersOfInstance(*run.layout);
  if (elsewhere.empty()) return StepOutcome::GoOn();
  return StepOutcome::Refuse(InstalledElsewhere(run, Machine().ToWindowsPath(elsewhere.front()),
                                                "its install manifest is there"));
}

Refusal UninstallVerb::InstalledElsewhere(const Run& run, const std::string& folder,
                                          std::string_view shown_by) {
  const std::string message =
      "Instance '" + run.instance.Text() + "' is installed in " + folder + ", not in " +
      run.install_folder->WindowsPath() + ": " + std::string(shown_by) +
      ". This uninstall changed nothing. "
      "To remove the instance, run `uninstall --instance " +
      run.instance.Text() + " --install-dir \"" + folder + "\"" + run.flags.Words() + "`.";
  return Refusal::Of(result_codes::kInstalledInAnotherFolder, message)
      .WithLogLine(core::logging::kInfoLevel, "Uninstall refused: " + message);
}

// One run at a time in the installation folder: without its lock another run could be
// writing the manifest the removal goes by, so a lock that cannot be made refuses the run
// before anything is removed, as the install refuses it.
StepOutcome UninstallVerb::TakeFolderLock(Run& run) {
  if (run.flags.dry_run) return StepOutcome::GoOn();
  if (std::optional<Refusal> refusal = run.locks.TakeFolder(run.layout->InstallDir())) {
    return StepOutcome::Refuse(LockNotTaken(std::move(*refusal)));
  }
  return StepOutcome::GoOn();
}

// The run locks refuse in their words and with their exit code (1); the uninstall's setup
// log says so.
Refusal UninstallVerb::LockNotTaken(Refusal refusal) {
  std::string line = "Uninstall refused: " + refusal.message;
  return std::move(refusal).WithLogLine(core::logging::kErrorLevel, std::move(line));
}

// The manifest is read here, once for the run and under the folder's lock, and the removal
// goes by what this read found; the notice says what that is.
StepOutcome UninstallVerb::ReportManifestNotice(Run& run) {
  run.manifest = core::uninstall::InstanceUninstaller::FindManifest(*run.layout, services_.clock);
  if (run.manifest.Manifest) {
    run.progress->Report("Using install manifest for instance '" + run.instance.Text() + "'.");
  } else if (const std::string& torn = run.manifest.Torn; !torn.empty()) {
    // A manifest that is there and does not read is not a missing one: the operator may
    // still restore it from a copy.
    run.progress->Report("The install manifest of instance '" + run.instance.Text() + "' (" + torn +
                         ") is torn: it does not read. Falling back to derived names. "
                         "Reverse-proxy site, polkit rule and service account may not be "
                         "removed.");
  } else {
    run.progress->Report("No install manifest for instance '" + run.instance.Text() +
                         "'; falling back to derived names. Reverse-proxy site, polkit rule and "
                         "service account may not be removed.");
  }
  return StepOutcome::GoOn();
}

// The installation's own uninstall script when it has one, else the built-in remover;
// every failure of either ends the run as "UNINSTALL_FAILED".
StepOutcome UninstallVerb::RemoveInstance(Run& run) {
  const fs::path script = run.layout->UninstallScriptPath();
  try {
    std::error_code error;
    if (fs::is_regular_file(script, error)) return RemoveThroughScript(run, script);
    return RemoveBuiltIn(run);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (services_.cancellation.stop_requested()) return StepOutcome::Refuse(Cancelled(run));
    return StepOutcome::Refuse(
        Refusal::Of(result_codes::kUninstallFailed, core::errors::ExceptionMessage(failure))
            .WithExitCode(exit_codes::kFailed)
            .WithLogLine(core::logging::kErrorLevel,
                         "Uninstall failed: " + core::errors::ExceptionFullText(failure)));
  }
}

StepOutcome UninstallVerb::RemoveThroughScript(Run& run, const fs::path& script) {
  const int code = RunUninstallScriptAsync(script, *run.layout, run.flags, *run.progress);
  if (InstallFolderRunLock* lock = run.locks.FolderLock(); lock && run.flags.delete_files)
    lock->ReleaseAndPruneEmptiedFolders(MayRemoveInstallFolder(run.layout->InstallDir()));
  if (code != exit_codes::kSuccess) return StepOutcome::Refuse(ScriptFailure(run, code));
  return StepOutcome::GoOn();
}

StepOutcome UninstallVerb::RemoveBuiltIn(Run& run) {
  run.progress->Report(
      "Uninstall script not found in the installation; using the built-in "
      "remover.");
  if (run.flags.dry_run) {
    // The plan of a name that finds nothing here would be a removal the real run does not
    // make: the dry run says what that run says.
    run.nothing_installed = MakeUninstaller().FindsNoInstall(*run.layout, run.manifest);
    run.progress->Report(run.nothing_installed
                             ? "[dry-run] Instance '" + run.instance.Text() +
                                   "' is not installed here: nothing would be removed."
                             : "[dry-run] Would remove: " + DescribeScope(run.scope));
    return StepOutcome::GoOn();
  }
  // The remover lets go of the lock before it prunes, so that the lock's file neither
  // keeps the folders it emptied nor shows in its report.
  VerbRunLocks& locks = run.locks;
  const core::uninstall::UninstallResult result = RunBuiltInRemover(run, [&locks] {
    if (InstallFolderRunLock* lock = locks.FolderLock()) lock->Release();
  });
  if (InstallFolderRunLock* lock = locks.FolderLock()) lock->Release();
  run.nothing_installed = result.NothingInstalled;
  if (result.LeftNeighbourUnusable()) {
    return StepOutcome::Refuse(NeighbourDamage(run, result.Neighbours));
  }
  // A path a protection rule refused is a warning of a run that completed; only what
  // the run tried to remove and could not asks for the uninstall to run again.
  if (result.Incomplete) return StepOutcome::Refuse(IncompleteRemoval(run, result.Survivors));
  return StepOutcome::GoOn();
}

core::uninstall::InstanceUninstaller UninstallVerb::MakeUninstaller() {
  // The install ran with the machine's own view of the environment (its user's temporary
  // folder, its profile); the removal looks where the install put things.
  const platform::EnvironmentLookup environment = platform::MachineEnvironmentLookup(
      Machine(), services_.environment, platform::MachineAccount::InteractiveUser);
  return core::uninstall::InstanceUninstaller(core::uninstall::InstanceUninstallerServices{
      .machine = Machine(),
      .runner = Tools(),
      .clock = services_.clock,
      .http_client_factory = services_.http_client_factory,
      .environment = environment,
      .temp_folder = [environment] { return platform::UserTempFolder(environment); },
  });
}

core::uninstall::UninstallResult UninstallVerb::RunBuiltInRemover(
    const Run& run, const std::function<void()>& release_run_lock) {
  const core::uninstall::InstanceUninstaller uninstaller = MakeUninstaller();
  // A run that leaves anything of the instance behind, or damages another, did not do what
  // it was asked; the caller tells which.
  return uninstaller.UninstallAsync(*run.layout, run.manifest, run.flags.delete_files, run.scope,
                                    run.progress.get(), services_.cancellation, release_run_lock);
}

// What was removed stays removed; the manifest still records the rest, so the same
// uninstall finishes the job.
Refusal UninstallVerb::Cancelled(const Run& run) {
  const std::string message = "The uninstall of instance '" + run.instance.Text() +
                              "' was cancelled by a stop request before it finished. Run the "
                              "same uninstall again to remove what is left.";
  return Refusal::Of(result_codes::kCancelled, message)
      .WithExitCode(exit_codes::kCancelled)
      .WithLogLine(core::logging::kWarnLevel, message);
}

Refusal UninstallVerb::NeighbourDamage(const Run& run, core::uninstall::NeighbourCheck neighbours) {
  const std::string message =
      neighbours == core::uninstall::NeighbourCheck::Damaged
          ? "Uninstalling instance '" + run.instance.Text() +
                "' left ANOTHER instance unable to run or to be removed." +
                std::string(kNeighbourAdvice)
          : "Uninstalling instance '" + run.instance.Text() +
                "' could not prove that it left every other instance able to run and to be "
                "removed (the scan for other instances was incomplete)." +
                std::string(kNeighbourAdvice);
  return Refusal::Of(result_codes::kUninstallNeighbourDamaged, message)
      .WithExitCode(exit_codes::kNeighbourDamaged)
      .WithLogLine(core::logging::kErrorLevel, message);
}

Refusal UninstallVerb::IncompleteRemoval(const Run& run,
                                         const std::vector<std::string>& survivors) {
  std::string message = "Uninstall of instance '" + run.instance.Text() + "' did not complete";
  message += survivors.empty() ? std::string("; the warnings above say what was left.")
                               : ": still there: " + common::text::Join(survivors, "; ") + ".";
  message +=
      " Fix the cause and run the same uninstall again; every step is repeatable and the "
      "manifest records what is already done.";
  return Refusal::Of(result_codes::kUninstallFailed, message)
      .WithExitCode(exit_codes::kFailed)
      .WithLogLine(core::logging::kErrorLevel, message);
}

Refusal UninstallVerb::ScriptFailure(const Run& run, int script_exit_code) {
  std::string_view code;
  std::string message;
  // The script's own code for another instance left damaged is the process's.
  if (script_exit_code == exit_codes::kNeighbourDamaged) {
    code = result_codes::kUninstallNeighbourDamaged;
    message = "Uninstalling instance '" + run.instance.Text() +
              "' left ANOTHER instance unable to run or to be removed (uninstall script exit "
              "code " +
              std::to_string(exit_codes::kNeighbourDamaged) + ")." + std::string(kNeighbourAdvice);
  } else {
    code = result_codes::kUninstallFailed;
    message = "The uninstall script for instance '" + run.instance.Text() + "' exited with code " +
              std::to_string(script_exit_code) + ".";
  }
  return Refusal::Of(code, message)
      .WithExitCode(ExitCodeForScriptCode(script_exit_code))
      .WithLogLine(core::logging::kErrorLevel, message);
}

void UninstallVerb::ReportRefusal(const Run& run, const Refusal& refusal) {
  std::optional<Program::SetupLogLine> log_line;
  if (refusal.log_line)
    log_line = Program::SetupLogLine{refusal.log_line->level, refusal.log_line->text};
  program_.ReportRefusal(run.json_mode,
                         ResultRecord{.success = false,
                                      .code = refusal.code,
                                      .correlation_id = run.correlation_id,
                                      .error = refusal.message,
                                      .is_main = refusal.is_main,
                                      .failure_code = refusal.failure_code},
                         std::move(log_line));
}

int UninstallVerb::Succeed(const Run& run) {
  program_.WriteResult(run.json_mode, ResultRecord{.success = true,
                                                   .code = std::string(result_codes::kOk),
                                                   .correlation_id = run.correlation_id});
  if (!run.json_mode) {
    services_.console.MarkupLine(run.nothing_installed ? "[yellow]Nothing was removed[/]"
                                 : run.flags.dry_run   ? "[green]Uninstall plan printed[/]"
                                                       : "[green]Uninstall complete[/]");
  }
  program_.logger().Info("Uninstall finished: instance=" + run.instance.Text() +
                         ", scope=" + core::uninstall::ToString(run.scope) +
                         ", dryRun=" + std::string(TrueOrFalse(run.flags.dry_run)));
  return exit_codes::kSuccess;
}

}  // namespace morvantel::frontend
