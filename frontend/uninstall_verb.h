#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "core/errors/refusal.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/uninstall/instance_uninstaller.h"
#include "core/uninstall/uninstall_result.h"
#include "core/uninstall/uninstall_scope.h"
#include "frontend/command_line.h"
#include "frontend/console/console.h"
#include "frontend/program.h"
#include "frontend/verb_steps.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {

// The installation's uninstall script could not be started; the reason (powershell not
// found, the start refused) is the nested failure.
class UninstallScriptStartError : public std::runtime_error, public std::nested_exception {
 public:
  using std::runtime_error::runtime_error;
};

// What the uninstall verb works through beyond the program's own streams and log. The
// entry point hands in the process's own (ForProcess); tests hand in a scratch machine, a
// scripted tool runner and a fake clock.
struct UninstallVerbServices {
  console::Console& console;
  common::time::Clock& clock;
  // The machine the instance is removed from; throws platform::MachineNotFoundError when
  // there is none. Asked once, when the run first needs it (to judge the installation
  // folder, before the confirmation).
  std::function<platform::Machine()> find_machine;
  // The runner of the outside tools on that machine: powershell for the instance's own
  // uninstall script, sc.exe and appcmd.exe for the built-in remover.
  std::function<std::unique_ptr<platform::ToolRunner>(const platform::Machine&)> make_tool_runner;
  // The client of a secondary's deregistration; none: the uninstaller's own.
  std::function<std::unique_ptr<core::net::HttpClient>(std::chrono::milliseconds time_limit)>
      http_client_factory = {};
  // The run's environment: the current user's desktop and temporary folder, where the
  // install left its console shortcut and offline staging. Required.
  platform::EnvironmentLookup environment = {};
  // Triggered by a stop request: the built-in remover stops at its next step ("CANCELLED",
  // exit code 130), the manifest still recording what is left.
  std::stop_token cancellation = {};

  // The process's own: its environment, the machine that MORVANTEL_MACHINE_ROOT names, the
  // program's clock and a ProcessToolRunner over the machine.
  static UninstallVerbServices ForProcess(console::Console& console, common::time::Clock& clock);
};

// The flags of one uninstall run, as the command line gave them: "all" sets the four
// removal flags too; "dry-run" describes the removal and removes nothing.
struct UninstallFlags {
  bool delete_files = false;
  bool remove_web_site = false;
  bool remove_polkit_rule = false;
  bool remove_user = false;
  bool all = false;
  bool dry_run = false;

  // Services always, and what the removal flags add.
  core::uninstall::UninstallScope Scope() const;
  // The flags as the command line words that ask for them (" --all --dry-run"), so that a
  // command this run names for another folder removes what this one was asked to.
  std::string Words() const;
};

// The "uninstall" verb: removes one instance, asking first before anything beyond its
// services is removed, through the instance's own uninstall script when the installation
// carries one, else through the built-in InstanceUninstaller; reports progress and one
// result in console or "--json" form and returns the process exit code.
class UninstallVerb {
 public:
  UninstallVerb(Program& program, UninstallVerbServices services);
  ~UninstallVerb();
  UninstallVerb(const UninstallVerb&) = delete;
  UninstallVerb& operator=(const UninstallVerb&) = delete;

  // The verb over the option table: 0 on success (a dry run included), 2 for a missing
  // instance name, destructive flags without a terminal to confirm on, an instance whose
  // services run from another installation folder than the one given ("INSTALLED_IN_
  // ANOTHER_FOLDER": nothing is removed, the message names that folder), or a declined
  // confirmation, 1 when a remover failed or the installation folder's run lock could not
  // be taken (another run holds it, or its file cannot be made; nothing is changed then),
  // and the script's own code when the script failed (4: another instance was left unable
  // to run). A script code that no process exit status can carry (below 0, above 255)
  // exits with 1, so that a failure never reaches the caller as 0. The built-in remover's
  // other warnings keep "OK" (a path its protection rule refused among them); what it tried
  // to remove and could not ends as "UNINSTALL_FAILED" and exit code 1; when its
  // after-check finds another instance damaged, or cannot rule that out, the run ends as
  // the script's code 4 does: "UNINSTALL_NEIGHBOUR_DAMAGED" and exit code 4. The codes are
  // those of core/errors/exit_codes.h. An option the verb does not know is refused with
  // "INVALID_ARGUMENT" and 2 before anything is read.
  int RunUninstallAsync(const CommandLine& command_line);

  // Runs the installation's uninstall script through powershell with the instance, its
  // installation folder and the flags, relays every non-empty line it writes to the
  // progress sink, and returns its exit code. Throws UninstallScriptStartError "Could not
  // start <script file name>." when it cannot be started.
  int RunUninstallScriptAsync(const std::filesystem::path& script,
                              const common::instance_layout::InstanceLayout& instance,
                              const UninstallFlags& flags, core::logging::ProgressSink& progress);

  // "services", then "files", "web site", "polkit rule" and "service account" for the
  // flags set, joined by ", ". "services" is always listed.
  static std::string DescribeScope(core::uninstall::UninstallScope scope);

  // The script's argument list, one element per argument: the instance's name and its
  // installation folder, and the flags. An instance name that begins with "-" is bound to
  // -Instance in one argument ("-Instance:-x"), so that it cannot pass for a switch of the
  // script.
  static std::vector<std::string> ScriptArguments(
      const std::filesystem::path& script, const common::instance_layout::InstanceLayout& instance,
      const UninstallFlags& flags);

  // The process exit code for a failed script's code: the code itself when an exit status
  // can carry it (1 to 255), 1 otherwise.
  static int ExitCodeForScriptCode(int script_exit_code);

 private:
  struct Run;
  // One step of a run, in the order of the verb's table; each says whether the run goes on,
  // refuses it (ReportRefusal tells why), or ends it having said all there is to say (the
  // operator's "no" at the confirmation).
  using Step = StepOutcome (UninstallVerb::*)(Run& run);
  StepOutcome RefuseUnknownOptions(Run& run);
  StepOutcome ReadInstance(Run& run);
  StepOutcome ReadInstallFolder(Run& run);
  StepOutcome ReadFlags(Run& run);
  StepOutcome StartProgress(Run& run);
  StepOutcome RequireConfirmationTerminal(Run& run);
  StepOutcome TakeNameLock(Run& run);
  StepOutcome RefuseAnotherFoldersInstance(Run& run);
  StepOutcome ConfirmScope(Run& run);
  StepOutcome TakeFolderLock(Run& run);
  StepOutcome ReportManifestNotice(Run& run);
  StepOutcome RemoveInstance(Run& run);
  int Succeed(const Run& run);

  StepOutcome RefuseManifestElsewhere(Run& run);
  StepOutcome RemoveThroughScript(Run& run, const std::filesystem::path& script);
  StepOutcome RemoveBuiltIn(Run& run);
  // The refusal that ended the run, as the verb tells every one: the result record and the
  // fatal block, then the verb's setup-log line when the refusal has one.
  void ReportRefusal(const Run& run, const core::errors::Refusal& refusal);
  static bool NeedsConfirmation(const Run& run);
  core::uninstall::InstanceUninstaller MakeUninstaller();
  core::uninstall::UninstallResult RunBuiltInRemover(const Run& run,
                                                     const std::function<void()>& release_run_lock);

  // The refusals of a run, each in its words.
  // INSTALLED_IN_ANOTHER_FOLDER: the instance is in the folder (as Windows names it), which
  // shows it as shown_by says ("its services run from there").
  static core::errors::Refusal InstalledElsewhere(const Run& run, const std::string& folder,
                                                  std::string_view shown_by);
  // A run lock not taken, with the verb's log line.
  static core::errors::Refusal LockNotTaken(core::errors::Refusal refusal);
  static core::errors::Refusal Cancelled(const Run& run);
  static core::errors::Refusal NeighbourDamage(const Run& run,
                                               core::uninstall::NeighbourCheck neighbours);
  static core::errors::Refusal IncompleteRemoval(const Run& run,
                                                 const std::vector<std::string>& survivors);
  static core::errors::Refusal ScriptFailure(const Run& run, int script_exit_code);
  const platform::Machine& Machine();
  platform::ToolRunner& Tools();
  bool MayRemoveInstallFolder(const std::filesystem::path& install_dir);

  Program& program_;
  UninstallVerbServices services_;
  std::optional<platform::Machine> machine_;
  std::unique_ptr<platform::ToolRunner> tools_;
};

}  // namespace morvantel::frontend
