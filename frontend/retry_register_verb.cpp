#include "frontend/retry_register_verb.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/instance_layout/instance_layout.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/exit_codes.h"
#include "core/errors/result_codes.h"
#include "core/errors/setup_exceptions.h"
#include "core/input/input_values.h"
#include "core/install_folder/folder_run_leftovers.h"
#include "core/options/installation_options.h"
#include "core/orchestration/simple_session.h"
#include "core/orchestration/store_endpoints.h"
#include "core/registration/instance_register_webhook.h"
#include "core/registration/retry_queue.h"
#include "core/registration/retry_queue_rules.h"
#include "frontend/retry_register_completion.h"
#include "frontend/retry_register_lines.h"
#include "frontend/setup_app_config.h"
#include "frontend/verb_option_tables.h"
#include "frontend/verb_run_locks.h"
#include "platform/machine/machine.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
namespace result_codes = core::errors::result_codes;
using common::instance_layout::InstallFolderLayout;
using core::errors::Refusable;
using core::errors::Refusal;
using core::orchestration::SimpleSession;
using core::registration::CountDue;
using core::registration::DropOlderDuplicates;
using core::registration::IsParked;
using core::registration::RetryQueue;
using core::serialization::PendingWebhook;

constexpr std::string_view kVerb = "retry-register";

// The verb ends right after its one pass, so a timer armed by the pass would never fire:
// none is started.
class TimersThatNeverFire final : public core::registration::OneShotTimers {
 public:
  std::unique_ptr<core::registration::OneShotTimer> Start(std::chrono::seconds,
                                                          std::function<void()>) override {
    return std::make_unique<core::registration::OneShotTimer>();
  }
};

// The installation folder by the install's own rule, on the machine the environment names;
// the refusal of a run without a machine, or of a folder the rule refuses.
Refusable<InstallFolderLayout> JudgeGivenFolder(const OptionTable& options,
                                                const RetryRegisterServices& services) {
  const std::optional<std::string> given = options.Present(retry_register_option::kInstallDir);
  try {
    const platform::Machine machine = platform::RequireMachine(services.environment);
    const core::input::ParsedInput<core::input::InstallFolder> folder =
        core::input::InstallFolder::Parse(machine, given.value_or(""));
    if (folder) return InstallFolderLayout(folder->Native());
    return Refusal::Of(folder.Refusal().Code, core::input::ToString(folder.Refusal()));
  } catch (const platform::MachineNotFoundError& error) {
    return Refusal::Of(result_codes::kUnexpectedError, error.what())
        .WithExitCode(exit_codes::kFailed);
  }
}

// Where the queue lived before it moved into the installation; nothing without a profile.
std::optional<fs::path> EarlierQueueFile(const platform::EnvironmentLookup& environment) {
  try {
    return SimpleSession::UserProfileFolder(environment) / SimpleSession::kFolderName /
           SimpleSession::kFileName;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool IsFile(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

std::string InstanceOf(const PendingWebhook& entry) {
  if (!entry.Payload || !entry.Payload->InstanceId ||
      common::text::IsBlank(*entry.Payload->InstanceId)) {
    return "(no instance id)";
  }
  return *entry.Payload->InstanceId;
}

// Each entry as it stands; `unsendable` is why this run cannot send any of them.
void ListEntries(const std::vector<PendingWebhook>& entries, std::ostream& out,
                 const std::optional<std::string>& unsendable = std::nullopt) {
  for (const PendingWebhook& entry : entries) {
    const std::string attempts = std::to_string(entry.Attempt);
    if (IsParked(entry)) {
      WriteRetryRegisterLine(
          out, "Parked: instance " + InstanceOf(entry) + " after " + attempts +
                   " failed re-sends; it is not re-sent any more. Register it from the "
                   "management console (Instance -> Register).");
      continue;
    }
    const std::optional<std::string>& reason = unsendable ? unsendable : entry.Reason;
    WriteRetryRegisterLine(out, "Waiting: instance " + InstanceOf(entry) + ", " + attempts +
                                    " failed re-send(s), next due at " +
                                    common::time::FormatRoundTripTrimmed(entry.NextAt) +
                                    (reason ? "; not sent: " + *reason : std::string()) + ".");
  }
}

// The queue file of the installation, or the earlier location when only that one exists.
fs::path QueueFileOf(const InstallFolderLayout& folder, const RetryRegisterServices& services) {
  const fs::path queueFile = folder.RegisterQueuePath();
  const std::optional<fs::path> earlier = EarlierQueueFile(services.environment);
  if (IsFile(queueFile) || !earlier || !IsFile(*earlier)) {
    WriteRetryRegisterLine(services.out, "Queue: " + queueFile.string());
    return queueFile;
  }
  WriteRetryRegisterLine(services.out, "No queue at " + queueFile.string() + "; " +
                                           "falling back to the pre-2026-08-21 location " +
                                           earlier->string() + ".");
  return *earlier;
}

// The register address of the settings file beside the executable; the refusal that says
// why when none is configured.
Refusable<std::string> ConfiguredRegisterUrl(const RetryRegisterServices& services) {
  core::orchestration::InstallationOptions settings;
  SetupAppConfig::Apply(settings, services.executable_folder / SetupAppConfig::kFileName);
  try {
    return core::orchestration::ResolveStoreRegisterUrl(settings);
  } catch (const core::orchestration::StoreNotConfiguredError& error) {
    return Refusal::Of(result_codes::kStoreUrlRequired, error.what())
        .WithExitCode(exit_codes::kFailed);
  }
}

// The saved session's token ("" without a session); the warning that says why when the
// session cannot be read. Re-sent without its token every entry would be refused and spend
// one of its five attempts, so the queue then waits for a readable session.
Refusable<std::string> SessionToken(const RetryRegisterServices& services) {
  try {
    const std::optional<SimpleSession::SessionData> session =
        SimpleSession(services.environment, services.clock, services.random).Load();
    return session ? session->AccessToken.value_or("") : std::string();
  } catch (const core::errors::SessionCorruptException& error) {
    return Refusal::Of(result_codes::kUnexpectedError,
                       "WARN: session corrupt (" + std::string(error.what()) +
                           "); nothing is re-sent without its token, so no attempt is spent. "
                           "Sign in again, then re-run retry-register.")
        .WithExitCode(exit_codes::kFailed);
  }
}

// A folder whose queue holds no registration has nothing to push, which the verb says
// rather than report a pass.
int TellNothingToPush(const fs::path& queue_file, const RetryRegisterServices& services) {
  WriteRetryRegisterLine(
      services.out, "Nothing to push: no registration is queued in " + queue_file.string() + ".");
  return exit_codes::kSuccess;
}

// Whether the queue file holds a registration: a missing file, one that does not read and
// one whose list is empty hold none.
bool HoldsRegistrations(const fs::path& queue_file, const RetryRegisterServices& services) {
  if (!IsFile(queue_file)) return false;
  core::registration::InstanceRegisterWebhook unused("", "", {});
  TimersThatNeverFire timers;
  return !RetryQueue(queue_file, unused, services.clock, timers).Load().empty();
}

// What one pass did, told in its closing line.
struct PassOutcome {
  std::size_t due = 0;
  std::size_t failed = 0;  // due entries the store did not accept
  std::size_t delivered = 0;
  std::size_t unfinished = 0;  // delivered ones whose completion is left for another run

  bool Succeeded() const { return failed == 0 && unfinished == 0; }
};

// One pass, what the install deferred finished for each registration it delivered, and the
// entries left afterwards.
PassOutcome PushOnce(RetryQueue& queue, const fs::path& install_folder,
                     const RetryRegisterServices& services) {
  WriteRetryRegisterLine(services.out, "Attempting pending webhook registrations...");
  DropOlderDuplicates(queue, [&services](const std::string& instance_id) {
    WriteRetryRegisterLine(services.out, "Dropped an older entry of instance " + instance_id +
                                             "; the later one is kept.");
  });
  PassOutcome outcome;
  outcome.due = CountDue(queue.Load(), services.clock.UtcNowTicks());
  const std::vector<core::registration::DeliveredRegistration> delivered = queue.TryOnceAsync();
  outcome.delivered = delivered.size();
  outcome.unfinished = FinishDeliveredRegistrations(install_folder, queue, delivered, services);
  outcome.failed = outcome.due - std::min(outcome.due, delivered.size());
  ListEntries(queue.Load(), services.out);
  return outcome;
}

// The run's last line says what its exit code says: "Done." only for a pass that had every
// due registration accepted and finished; otherwise what was not, on the error stream.
int CloseRun(const PassOutcome& outcome, const RetryRegisterServices& services) {
  if (outcome.Succeeded()) {
    WriteRetryRegisterLine(services.out, "Done.");
    return exit_codes::kSuccess;
  }
  if (outcome.failed > 0) {
    WriteRetryRegisterLine(services.err,
                           std::to_string(outcome.failed) + " of " + std::to_string(outcome.due) +
                               " due registration(s) were not accepted; they stay queued.");
  }
  if (outcome.unfinished > 0) {
    WriteRetryRegisterLine(services.err,
                           std::to_string(outcome.unfinished) + " of " +
                               std::to_string(outcome.delivered) +
                               " delivered registration(s) could not be finished; they wait in "
                               "the queue again for the next retry-register.");
  }
  return exit_codes::kFailed;
}

// A pass that empties the installation's own queue, under the folder's lock, takes the file
// with it.
int PushHeldQueue(RetryQueue& queue, const InstallFolderLayout& folder, bool folder_locked,
                  const RetryRegisterServices& services) {
  const fs::path ownQueue = folder.RegisterQueuePath();
  const PassOutcome outcome = PushOnce(queue, folder.InstallDir(), services);
  if (folder_locked && queue.queue_file() == ownQueue &&
      core::registration::RemoveEmptiedQueue(ownQueue)) {
    WriteRetryRegisterLine(services.out, "Every queued registration was delivered: removed " +
                                             ownQueue.string() + ".");
  }
  return CloseRun(outcome, services);
}

}  // namespace

// One run of the verb: what its steps settle, in their order, for the pass at its end.
struct RetryRegisterVerb::Run {
  Run(const CommandLine& given, common::time::Clock& clock)
      : command_line(given.options),
        options(ReadThrough(given.options, RetryRegisterVerbOptions())),
        locks(std::string(kVerb), result_codes::kUnexpectedError, clock) {}

  const OptionTable& command_line;
  const OptionTable options;
  // Set from the options (JudgeInstallFolder) before anything reads it.
  std::optional<InstallFolderLayout> folder;
  fs::path queue_file;
  std::string register_url;
  std::string token;
  // Held through its base: the timers are this file's own.
  std::unique_ptr<core::registration::OneShotTimers> timers =
      std::make_unique<TimersThatNeverFire>();
  std::unique_ptr<core::registration::InstanceRegisterWebhook> webhook;
  std::unique_ptr<RetryQueue> queue;
  VerbRunLocks locks;
};

RetryRegisterVerb::RetryRegisterVerb(RetryRegisterServices services)
    : services_(std::move(services)) {}

RetryRegisterVerb::~RetryRegisterVerb() = default;

int RetryRegisterVerb::RunRetryRegisterAsync(const CommandLine& command_line) {
  Run run(command_line, services_.clock);
  static constexpr Step kSteps[] = {
      &RetryRegisterVerb::RefuseUnknownOptions, &RetryRegisterVerb::JudgeInstallFolder,
      &RetryRegisterVerb::LocateQueue,          &RetryRegisterVerb::TakeFolderLock,
      &RetryRegisterVerb::SayNothingToPush,     &RetryRegisterVerb::ReadRegisterUrl,
      &RetryRegisterVerb::ReadSessionToken,     &RetryRegisterVerb::RefuseUnsendableUrl,
  };
  const std::optional<StepOutcome> ended =
      RunSteps(kSteps, [this, &run](const Step step) { return (this->*step)(run); });
  if (!ended) {
    return PushHeldQueue(*run.queue, *run.folder, run.locks.FolderLock() != nullptr, services_);
  }
  if (const Refusal* refusal = ended->Refusal()) return ReportRefusal(*refusal);
  return ended->ExitCode();
}

// The verb's one form of a refusal: its message as a line of its own on the error stream,
// the run's last.
int RetryRegisterVerb::ReportRefusal(const Refusal& refusal) {
  WriteRetryRegisterLine(services_.err, refusal.message);
  return refusal.exit_code;
}

// A misspelt key is refused before anything is read.
StepOutcome RetryRegisterVerb::RefuseUnknownOptions(Run& run) {
  std::optional<Refusal> unknown =
      UnknownOptionRefusal(run.command_line, RetryRegisterVerbOptions());
  return unknown ? StepOutcome::Refuse(*std::move(unknown)) : StepOutcome::GoOn();
}

StepOutcome RetryRegisterVerb::JudgeInstallFolder(Run& run) {
  Refusable<InstallFolderLayout> folder = JudgeGivenFolder(run.options, services_);
  if (!folder) return StepOutcome::Refuse(folder.Refusal());
  run.folder.emplace(*folder);
  return StepOutcome::GoOn();
}

StepOutcome RetryRegisterVerb::LocateQueue(Run& run) {
  run.queue_file = QueueFileOf(*run.folder, services_);
  return StepOutcome::GoOn();
}

// Under the folder's lock, what runs left there goes first (an emptied queue among it). A
// queue that holds no registration is told before anything is asked of the settings: with
// nothing to send, neither a store address nor a session is needed.
StepOutcome RetryRegisterVerb::SayNothingToPush(Run& run) {
  if (run.locks.FolderLock() != nullptr) {
    RetryRegisterLines lines(services_.out);
    core::install_folder::RemoveFolderRunLeftovers(run.folder->InstallDir(), nullptr, &lines);
  }
  if (HoldsRegistrations(run.queue_file, services_)) return StepOutcome::GoOn();
  return StepOutcome::EndRun(TellNothingToPush(run.queue_file, services_));
}

StepOutcome RetryRegisterVerb::ReadRegisterUrl(Run& run) {
  const Refusable<std::string> url = ConfiguredRegisterUrl(services_);
  if (!url) return StepOutcome::Refuse(url.Refusal());
  run.register_url = *url;
  return StepOutcome::GoOn();
}

// Without a readable session the entries are listed as they stand and none is re-sent; the
// refusal, told after them, ends the run on why nothing was sent.
StepOutcome RetryRegisterVerb::ReadSessionToken(Run& run) {
  const Refusable<std::string> token = SessionToken(services_);
  if (!token) {
    core::registration::InstanceRegisterWebhook unused(run.register_url, "", {});
    ListEntries(RetryQueue(run.queue_file, unused, services_.clock, *run.timers).Load(),
                services_.out);
    return StepOutcome::Refuse(token.Refusal());
  }
  run.token = *token;
  run.webhook = std::make_unique<core::registration::InstanceRegisterWebhook>(
      run.register_url, run.token, std::span<const std::uint8_t>(),
      services_.store_request_time_limit);
  run.queue =
      std::make_unique<RetryQueue>(run.queue_file, *run.webhook, services_.clock, *run.timers);
  return StepOutcome::GoOn();
}

// Nothing can be sent: the queue stays as it is, every attempt kept for a send that can be
// made.
StepOutcome RetryRegisterVerb::RefuseUnsendableUrl(Run& run) {
  const std::optional<std::string> unsendable = run.webhook->UnsendableReason();
  if (!unsendable) return StepOutcome::GoOn();
  ListEntries(run.queue->Load(), services_.out, unsendable);
  // Told after the entries, so that the run ends on why nothing was sent.
  return StepOutcome::Refuse(
      Refusal::Of(result_codes::kUnexpectedError,
                  "The register URL " + common::text::EscapeControlCharacters(run.register_url) +
                      " is plain HTTP to another host; the session token is only sent over "
                      "HTTPS or to this machine. Set Store:RegisterUrl to an https address, "
                      "then re-run retry-register.")
          .WithExitCode(exit_codes::kFailed));
}

// The pass rewrites the queue, which an install of the same folder writes too. A folder
// that cannot take the lock file and holds no queue has nothing an install could be
// writing; one that holds its queue is not rewritten without the lock.
StepOutcome RetryRegisterVerb::TakeFolderLock(Run& run) {
  std::optional<Refusal> refusal = run.locks.TakeFolder(run.folder->InstallDir());
  if (!refusal) return StepOutcome::GoOn();
  std::error_code missing;
  const bool ownQueue = run.queue_file == run.folder->RegisterQueuePath();
  if (VerbRunLocks::HeldByAnotherRun(*refusal) ||
      (ownQueue && fs::exists(run.queue_file, missing))) {
    return StepOutcome::Refuse(std::move(*refusal));
  }
  return StepOutcome::GoOn();
}

}  // namespace morvantel::frontend
