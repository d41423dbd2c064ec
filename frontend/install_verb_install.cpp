// The install verb's last steps: the inputs announced, an existing install of the same name
// dealt with, the request completed, and the orchestrator run.
#include <exception>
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
#include "core/errors/instance_ownership_refusal.h"
#include "core/errors/result_codes.h"
#include "core/input/existing_install_probe.h"
#include "core/orchestration/earlier_run_leftovers.h"
#include "core/orchestration/install_mode_and_ports.h"
#include "core/orchestration/install_run_undo.h"
#include "core/serialization/install_manifest_records.h"
#include "frontend/console/markup.h"
#include "frontend/install_closing_lines.h"
#include "frontend/install_verb.h"
#include "frontend/install_verb_run.h"
#include "platform/machine/temp_folder.h"
#include "platform/shell/desktop_shortcut.h"

namespace morvantel::frontend {

namespace {

namespace result_codes = core::errors::result_codes;
using common::text::IsBlank;
using core::errors::Refusal;
using core::orchestration::InstallationOptions;

constexpr std::string_view kExistingInstallKept =
    "An installation with this name already exists and was kept.";

common::instance_layout::InstanceLayout LayoutOf(const InstallationOptions& o) {
  return common::instance_layout::InstanceLayout(common::fs::PathFromUtf8(o.InstallDir),
                                                 o.InstanceName);
}

Refusal AlreadyInstalled(const InstallationOptions& o) {
  return install_refusals::OfWhatIsThere(
      Refusal::Of(result_codes::kAlreadyInstalled,
                  "An instance named '" + o.InstanceName.Text() +
                      "' is already installed in this directory. Pass --force to "
                      "reinstall over it, or run `" +
                      RemoveInstallCommand(o.InstanceName.Text(), o.InstallDir) + "` first."));
}

// A manifest that still says "partial" was left by a run that stopped before it
// completed: nothing may be running there, and --force is what finishes it.
Refusal Unfinished(const InstallationOptions& o, const core::input::ExistingInstall& existing) {
  return install_refusals::OfWhatIsThere(Refusal::Of(
      result_codes::kAlreadyInstalled,
      "An instance named '" + o.InstanceName.Text() +
          "' was installed into this directory by a run that did not finish (status " +
          common::text::EscapeControlCharacters(existing.Status.value_or("")) +
          "). Run the same command with --force to finish it, or run `" +
          RemoveInstallCommand(o.InstanceName.Text(), o.InstallDir) + "` to remove what it left."));
}

// The install began and a stop request ended it at a safe point: the manifest, when the
// run wrote one, says what it left, and the command that finishes it is named.
Refusal Cancelled(const InstallationOptions& o, const std::string& stop_request) {
  const common::instance_layout::InstanceLayout layout = LayoutOf(o);
  std::string message = "The install was cancelled by " + stop_request + " before it finished";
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
  std::string log_text =
      "Install cancelled (" + std::string(result_codes::kCancelled) + "): " + message;
  return Refusal::Of(result_codes::kCancelled, std::move(message))
      .WithExitCode(exit_codes::kCancelled)
      .WithLogLine(core::logging::kWarnLevel, std::move(log_text));
}

}  // namespace

StepOutcome InstallVerb::AnnounceInstall(InstallVerbRun& run) {
  const InstallationOptions& o = run.request;
  const std::string ports = std::to_string(o.AppPort) + "/" + std::to_string(o.WorkflowPort) + "/" +
                            std::to_string(o.MgmtPort);
  const std::string main_url = o.MainInstanceUrl.value_or("");
  program_.logger().Info(
      "Inputs resolved: dir=" + o.InstallDir + ", instance=" + o.InstanceName.Text() +
      ", isMain=" + (o.IsMainInstance ? "True" : "False") + ", ports=" + ports + ", mainUrl=" +
      (IsBlank(main_url) ? std::string("-") : common::text::EscapeControlCharacters(main_url)));
  if (!run.json_mode) {
    services_.console.MarkupLine(
        "[grey]Installing[/] " + console::EscapeMarkup(o.InstanceName.Text()) + " [grey]to[/] " +
        console::EscapeMarkup(o.InstallDir) + " [grey]on ports[/] " + ports);
  }
  return StepOutcome::GoOn();
}

// An instance of the same name: refused, installed over (--force without a prompt), or
// its services removed first when the operator says so at the prompt. The folder's
// neighbours and the name's services are looked at first, as settled now and under the
// run's locks: they are the machine's, and only services that run from this folder's host
// folders are this install's to replace.
StepOutcome InstallVerb::HandleExistingInstall(InstallVerbRun& run) {
  InstallTarget& target = *run.target;
  InstallationOptions& o = run.request;
  if (std::optional<Refusal> refusal =
          NestingRefusal(run, common::fs::PathFromUtf8(o.InstallDir))) {
    return StepOutcome::Refuse(*std::move(refusal));
  }
  if (std::optional<Refusal> refusal = OwnershipRefusal(run, LayoutOf(o))) {
    return StepOutcome::Refuse(*std::move(refusal));
  }
  const core::input::ExistingInstallProbe probe(&target.machine, *target.tools);
  const std::optional<core::input::ExistingInstall> existing =
      probe.Detect(o.InstallDir, o.InstanceName);
  if (!existing) return StepOutcome::GoOn();
  program_.logger().Info(existing->Describe());
  const bool unfinished = core::serialization::IsPartialStatus(existing->Status);
  if (!target.source.CanPrompt()) {
    if (o.Framework.OverwriteExisting) return StepOutcome::GoOn();
    return StepOutcome::Refuse(unfinished ? Unfinished(o, *existing) : AlreadyInstalled(o));
  }
  if (unfinished) SayUnfinished(run, *existing);
  if (!target.source.Confirm("An instance named '" + o.InstanceName.Text() +
                                 "' is already installed. Remove and reinstall?",
                             /*default_answer=*/false)) {
    program_.WriteFatal(result_codes::kAlreadyInstalled, kExistingInstallKept, run.correlation_id,
                        run.json_mode);
    program_.logger().Info(
        "Operator declined to remove the existing installation; nothing was changed.");
    return StepOutcome::EndRun(exit_codes::kUsageOrInputError);
  }
  return RemoveExistingServices(run);
}

// The question the operator is asked next speaks of an installed instance; this one's run
// never finished, so what a yes does to it is said first.
void InstallVerb::SayUnfinished(InstallVerbRun& run, const core::input::ExistingInstall& existing) {
  services_.console.MarkupLine(
      "[yellow]" +
      console::EscapeMarkup("The install of '" + run.request.InstanceName.Text() +
                            "' in this directory did not finish (status " +
                            common::text::EscapeControlCharacters(existing.Status.value_or("")) +
                            "): yes removes what it left and installs it again.") +
      "[/]");
}

// Only the instance's services go; its files stay for the install to replace. An
// install over services that could not be removed would register against the old
// ones, so a removal that failed or left anything registered ends the run with its
// reason, before anything of the old instance is replaced.
StepOutcome InstallVerb::RemoveExistingServices(InstallVerbRun& run) {
  InstallationOptions& o = run.request;
  std::string message;
  try {
    const core::uninstall::UninstallResult removal =
        run.target->steps.RemoveInstanceServices(o.InstanceName, o.InstallDir, &run.Progress());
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
  run.reporting = InstallReporting::kWithWhatWasLeft;
  return StepOutcome::Refuse(
      install_refusals::InstallFailure("The existing installation could not be removed: " + message,
                                       "Could not remove the existing installation: " + message));
}

// Its inputs are settled: the request is complete from here on, and the run only reads it.
StepOutcome InstallVerb::CompleteRequest(InstallVerbRun& run) {
  core::orchestration::CompleteInstallRequest(run.request);
  return StepOutcome::GoOn();
}

// The temporary folder the framework drivers stage in and the desktop a main
// instance's shortcut goes to: the ones the run's environment names.
StepOutcome InstallVerb::RemoveEarlierRunLeftovers(InstallVerbRun& run) {
  const InstallationOptions& o = run.request;
  const platform::EnvironmentLookup& environment = run.target->platform.environment;
  core::orchestration::RemoveEarlierRunLeftovers(
      common::fs::PathFromUtf8(o.InstallDir), o.InstanceName,
      morvantel::platform::UserTempFolder(environment),
      morvantel::platform::DesktopShortcut::DesktopFolder(/*per_user=*/true, environment),
      &run.Progress());
  return StepOutcome::GoOn();
}

// A name the run found to be another's while it ran ends it as the same refusal as one
// found before it started, once the run has taken back what it made. Any other failure the
// steps raise is the install's, reported with what the run left.
StepOutcome InstallVerb::RunOrchestrator(InstallVerbRun& run) {
  const core::orchestration::InstallPlatform& platform = run.target->platform;
  const core::orchestration::InstallRunUndo undo =
      core::orchestration::InstallRunUndo::Record(platform, LayoutOf(run.request));
  try {
    run.orchestrator->RunAsync(platform, run.target->steps, services_.cancellation);
    return StepOutcome::GoOn();
  } catch (const core::errors::InstanceOwnershipRefusal& refusal) {
    const std::vector<std::string> left = undo.Undo(platform, &run.Progress());
    return StepOutcome::Refuse(install_refusals::OfWhatIsThere(
        Refusal::Of(refusal.ResultCode(),
                    refusal.Message() + core::orchestration::DescribeNotTakenBack(left))));
  } catch (...) {
    run.reporting = InstallReporting::kWithWhatWasLeft;
    // Whatever the step that stopped raised, it stopped for the stop request.
    if (services_.cancellation.stop_requested()) {
      return StepOutcome::Refuse(Cancelled(run.request, StopRequestWords(services_)));
    }
    const std::string message = core::errors::ExceptionMessage(std::current_exception());
    return StepOutcome::Refuse(install_refusals::InstallFailure(
        message, std::string(core::orchestration::kInstallFailedLead) + message));
  }
}

}  // namespace morvantel::frontend
