// The install verb's steps on the machine before the install: the inputs judged and
// resolved, the folder's neighbours and the name's services and site judged, the run locks.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/result_codes.h"
#include "core/input/install_input_resolver.h"
#include "core/install_folder/installation_folders.h"
#include "core/orchestration/install_dir_findings.h"
#include "frontend/install_verb.h"
#include "frontend/install_verb_run.h"
#include "frontend/install_web_site_check.h"
#include "platform/services/instance_services.h"
#include "platform/services/registered_programs.h"

namespace morvantel::frontend {

namespace {

namespace result_codes = core::errors::result_codes;
using core::errors::Refusal;
using core::input::InstallInputError;
using core::orchestration::InstallationOptions;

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

StepOutcome RefuseIf(std::optional<Refusal> refusal) {
  return refusal ? StepOutcome::Refuse(*std::move(refusal)) : StepOutcome::GoOn();
}

// What a check of the install's step services says of the request, when the binding has
// one, its refusal made the run's by `refused_as`.
StepOutcome Judged(const core::orchestration::InstallStepServices::RequestJudge& judge,
                   const core::orchestration::InstallationOptions& request,
                   Refusal (*refused_as)(Refusal)) {
  if (!judge) return StepOutcome::GoOn();
  std::optional<Refusal> refusal = judge(request);
  return refusal ? StepOutcome::Refuse(refused_as(*std::move(refusal))) : StepOutcome::GoOn();
}

}  // namespace

// The machine the run works on, once the options are complete. A test of the options ends
// the run here instead, with the state as it stands.
StepOutcome InstallVerb::OpenMachine(InstallVerbRun& run) {
  if (services_.after_options) return StepOutcome::EndRun(services_.after_options(run));
  run.target.emplace(services_, run.non_interactive);
  run.reporting = InstallReporting::kWithRole;
  return StepOutcome::GoOn();
}

// What a run that cannot prompt gives is judged on its text before the run takes a lock
// or reads or writes anything on the machine: a folder or a name the resolution would
// refuse is refused here, with the resolution's own errors, and leaves no trace. The
// folders the run reads are then placed on the machine, as Windows reads them.
StepOutcome InstallVerb::JudgeGivenInputs(InstallVerbRun& run) {
  InstallTarget& target = *run.target;
  InputResolutionLog log(run.Progress(), program_.logger());
  const std::vector<InstallInputError> errors =
      target.resolver.JudgeGivenInputs(run.request, target.source.CanPrompt(), &log);
  if (!errors.empty()) return StepOutcome::Refuse(install_refusals::OfInputs(errors));
  target.resolver.PlaceReadFolders(run.request);
  return StepOutcome::GoOn();
}

// A payload that is not there or is no archive, or an online run with no store address,
// would fail the acquisition after the run wrote its manifest and folders; refused here
// instead, before anything is written, it leaves nothing that the retry would meet.
StepOutcome InstallVerb::JudgeFrameworkSource(InstallVerbRun& run) {
  return Judged(run.target->steps.JudgeFrameworkSource, run.request, &install_refusals::OfAnInput);
}

// A server without IIS cannot publish the portal that --iis asks for: refused before the
// run asks, locks or writes anything, rather than failing after its services are in.
StepOutcome InstallVerb::JudgeIisPresence(InstallVerbRun& run) {
  if (!run.request.Deploy.EnableIis) return StepOutcome::GoOn();
  std::optional<Refusal> refusal = RefuseWithoutIis(run.target->machine);
  if (!refusal) return StepOutcome::GoOn();
  return StepOutcome::Refuse(install_refusals::OfAFailure(*std::move(refusal)));
}

// A folder the run will not ask for is judged against the machine's other installations
// before the run takes a lock or writes anything: one that lies inside another
// installation folder, or holds one, is refused with nothing made anywhere. One settled
// at a prompt is judged once it is settled (HandleExistingInstall), as every run's is
// again there, under its locks.
StepOutcome InstallVerb::JudgeNesting(InstallVerbRun& run) {
  if (run.target->source.CanPrompt() && !run.request.InstallDirExplicit) return StepOutcome::GoOn();
  // A folder the rule refuses has been refused (JudgeGivenInputs).
  const std::optional<std::filesystem::path> folder =
      run.target->resolver.LockableInstallDir(run.request.InstallDir);
  if (!folder) return StepOutcome::GoOn();
  return RefuseIf(NestingRefusal(run, *folder));
}

// Installation folders never nest: an uninstall of the outer one with its files would
// take the inner one with it, and an install of either would replace the other's files.
// Nor does an install write into a folder that another program's service runs from or
// that holds files no installation made.
std::optional<core::errors::Refusal> InstallVerb::NestingRefusal(
    InstallVerbRun& run, const std::filesystem::path& folder) {
  InstallTarget& target = *run.target;
  std::string unreadable;
  std::optional<std::vector<platform::RegisteredProgram>> programs =
      platform::ListRegisteredPrograms(target.machine, &unreadable);
  if (!programs) {
    return install_refusals::OfAFailure(core::orchestration::ServicesUnreadableRefusal(
        target.machine.ToWindowsPath(folder), unreadable));
  }
  const core::install_folder::InstallationFolders installations(
      target.machine, target.platform.clock, std::move(*programs));
  const std::string given = installations.WindowsPath(folder);
  if (const std::vector<core::install_folder::InstallationFolder> above =
          installations.Above(folder);
      !above.empty()) {
    const std::string outer = installations.WindowsPath(above.front().Folder);
    return install_refusals::OfWhatIsThere(Refusal::Of(
        result_codes::kInstallDirNested,
        "Install directory " + given + " lies inside the installation folder " +
            installations.Describe(above.front()) +
            ". Installation folders never nest: an uninstall of " + outer +
            " with its files would take this installation with it. Nothing was changed: "
            "install into a folder outside " +
            outer + "."));
  }
  if (const std::vector<core::install_folder::InstallationFolder> within =
          installations.Within(folder, /*itself=*/false);
      !within.empty()) {
    const std::string inner = installations.WindowsPath(within.front().Folder);
    return install_refusals::OfWhatIsThere(Refusal::Of(
        result_codes::kInstallDirNested,
        "Install directory " + given + " holds the installation folder " +
            installations.Describe(within.front()) +
            ". Installation folders never nest: this install would replace files of the "
            "installation in " +
            inner + ", and an uninstall of " + given +
            " with its files would take it with it. Nothing was changed: install into a "
            "folder that holds no other installation."));
  }
  // What the folder holds stays whose it is: another program's, or the operator's.
  std::optional<Refusal> found = core::orchestration::JudgeFoundContent(installations, folder);
  if (!found) return std::nullopt;
  return install_refusals::OfWhatIsThere(*std::move(found));
}

// The instance's name is the machine's (its services, site and pool are named after
// it), whichever folder holds its files: its lock is held for the whole run, taken
// before anything of the name is looked at and before the folder's, as soon as the name
// is settled. A run that cannot prompt has it now; one that can settles it at a prompt
// and takes it then. Its file lies in the machine's ProgramData, not in the folder.
StepOutcome InstallVerb::TakeNameLock(InstallVerbRun& run) {
  InstallTarget& target = *run.target;
  if (target.source.CanPrompt()) return StepOutcome::GoOn();
  const std::optional<common::instance_layout::InstanceName> name =
      core::input::InstallInputResolver::LockableInstanceName(run.request);
  if (!name) return StepOutcome::GoOn();
  const std::optional<std::filesystem::path> folder =
      target.resolver.LockableInstallDir(run.request.InstallDir);
  std::optional<std::string> folder_text;
  if (folder) folder_text = folder->string();
  std::optional<Refusal> refusal =
      run.locks.TakeName(target.machine.ProgramDataFolder(), *name, folder_text);
  if (!refusal) return StepOutcome::GoOn();
  return StepOutcome::Refuse(install_refusals::OfAFailure(*std::move(refusal)));
}

// Whose the settled name is, judged under its lock and before the run touches the folder,
// probes it or checks a port: a name whose services run from another folder (or from more
// than one) or are another program's is refused with nothing made in the folder, and is
// refused for that, not for the ports its services hold.
StepOutcome InstallVerb::JudgeNameOwnership(InstallVerbRun& run) {
  if (run.target->source.CanPrompt()) return StepOutcome::GoOn();
  const std::optional<common::instance_layout::InstanceName> name =
      core::input::InstallInputResolver::LockableInstanceName(run.request);
  const std::optional<std::filesystem::path> folder =
      run.target->resolver.LockableInstallDir(run.request.InstallDir);
  if (!name || !folder) return StepOutcome::GoOn();
  return RefuseIf(OwnershipRefusal(run, common::instance_layout::InstanceLayout(*folder, *name)));
}

// The folder's lock is held from before the write probe of the input resolution to the
// end of the run, so that a second run in the same folder neither probes nor writes
// under this one. A folder that cannot take the lock file is left to the input
// resolution to refuse.
StepOutcome InstallVerb::TakeFolderLock(InstallVerbRun& run) {
  const std::optional<std::filesystem::path> folder =
      run.target->resolver.LockableInstallDir(run.request.InstallDir);
  if (!folder) return StepOutcome::GoOn();
  std::optional<Refusal> refusal = run.locks.TakeFolder(*folder);
  if (!refusal || !VerbRunLocks::HeldByAnotherRun(*refusal)) return StepOutcome::GoOn();
  return StepOutcome::Refuse(install_refusals::OfAFailure(*std::move(refusal)));
}

StepOutcome InstallVerb::ResolveInputs(InstallVerbRun& run) {
  InstallTarget& target = *run.target;
  std::vector<InstallInputError> errors;
  InputResolutionLog log(run.Progress(), program_.logger());
  if (target.resolver.Resolve(&run.request, &target.source, errors, &log, run.environment_explicit,
                              /*probe=*/nullptr)) {
    return StepOutcome::GoOn();
  }
  return StepOutcome::Refuse(install_refusals::OfInputs(errors));
}

// The locks guard the name and folder the resolution settled.
StepOutcome InstallVerb::SettleRunLocks(InstallVerbRun& run) {
  const InstallationOptions& o = run.request;
  VerbRunLocks& locks = run.locks;
  if (!locks.GuardsName(o.InstanceName)) {
    // The name was settled at a prompt: its lock, then the folder's again, in that order.
    locks.ReleaseAll();
    if (std::optional<Refusal> refusal =
            locks.TakeName(run.target->machine.ProgramDataFolder(), o.InstanceName, o.InstallDir)) {
      return StepOutcome::Refuse(install_refusals::OfAFailure(*std::move(refusal)));
    }
  }
  if (!locks.GuardsFolder(common::fs::PathFromUtf8(o.InstallDir))) {
    // The operator chose another folder at the prompt, or the folder could take no lock
    // file before the resolution made it.
    locks.ReleaseFolder();
    if (std::optional<Refusal> refusal = locks.TakeFolder(common::fs::PathFromUtf8(o.InstallDir))) {
      return StepOutcome::Refuse(install_refusals::OfAFailure(*std::move(refusal)));
    }
  }
  locks.NameLock()->RecordInstallDir(o.InstallDir);
  return StepOutcome::GoOn();
}

// The folder's length is promised for every file the install writes, not for the folder
// alone: with the name and the folder settled, and before anything is written, the
// longest path below it is judged; a run that would fail part way on Windows is refused
// here, having changed nothing.
StepOutcome InstallVerb::JudgeLongestPath(InstallVerbRun& run) {
  return Judged(run.target->steps.JudgeLongestInstallPath, run.request,
                &install_refusals::OfAnInput);
}

// Before anything is written (a prompt's removal of services too): an install that would
// change a host folder the folder's other instances run their hosts from is refused.
StepOutcome InstallVerb::JudgeSharedHostFolders(InstallVerbRun& run) {
  return Judged(run.target->steps.JudgeSharedHostFolders, run.request,
                &install_refusals::OfWhatIsThere);
}

// The instance's services, and its web site when the install publishes one.
std::optional<core::errors::Refusal> InstallVerb::OwnershipRefusal(
    InstallVerbRun& run, const common::instance_layout::InstanceLayout& layout) {
  if (std::optional<Refusal> refusal = ServicesOfOthersRefusal(run, layout)) return refusal;
  return WebSiteOfOthersRefusal(run, layout);
}

// An instance whose services run from another installation folder is installed there:
// reinstalling it here would take its services over and leave that folder's install
// without them, so neither --force nor a yes at the prompt does it; one whose services run
// from more than one folder is installed in none of them whole. Another program's service
// of one of the instance's names would be taken over the same way.
std::optional<core::errors::Refusal> InstallVerb::ServicesOfOthersRefusal(
    InstallVerbRun& run, const common::instance_layout::InstanceLayout& layout) {
  const std::string& name = layout.InstanceName();
  const platform::InstanceServices services =
      platform::InstanceServices::Find(run.target->machine, *run.target->tools, layout);
  if (std::optional<std::string> split =
          platform::DescribeSplitInstance(services, name, kInstallVerbWord)) {
    return install_refusals::OfWhatIsThere(
        Refusal::Of(result_codes::kInstanceSplit, *std::move(split)));
  }
  if (const platform::InstanceService* elsewhere = services.FirstInOtherFolder()) {
    // The folder as Windows names it, so that the command can be run as it stands.
    return install_refusals::OfWhatIsThere(
        Refusal::Of(result_codes::kAlreadyInstalled,
                    core::errors::InstalledInAnotherFolderMessage(name, elsewhere->OwnerFolder)));
  }
  const std::vector<platform::InstanceService> others = services.OfOtherPrograms();
  if (others.empty()) return std::nullopt;
  std::vector<std::string> named;
  for (const platform::InstanceService& service : others) {
    named.push_back(platform::DescribeOtherProgramsService(service));
  }
  return install_refusals::OfWhatIsThere(
      Refusal::Of(result_codes::kServiceNameTaken,
                  core::errors::ServiceNameTakenMessage(name, named, "nothing was changed")));
}

// The web portal's IIS site and pool are the machine's too: an install that publishes
// under IIS re-points them, so they are this folder's or IIS has none of them.
std::optional<core::errors::Refusal> InstallVerb::WebSiteOfOthersRefusal(
    InstallVerbRun& run, const common::instance_layout::InstanceLayout& layout) {
  if (!run.request.Deploy.EnableIis) return std::nullopt;
  std::optional<Refusal> refusal =
      JudgeWebSiteForInstall(run.target->machine, layout, run.target->platform.clock);
  if (!refusal) return std::nullopt;
  return install_refusals::OfWhatIsThere(*std::move(refusal));
}

}  // namespace morvantel::frontend
