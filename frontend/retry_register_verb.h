#pragma once

#include "core/errors/refusal.h"
#include "frontend/command_line.h"
#include "frontend/retry_register_services.h"
#include "frontend/verb_steps.h"

namespace morvantel::frontend {

// The "retry-register" verb: one pass over the registration retry queue of an installation,
// re-sending the due entries to the store with the saved session's token. Plain text lines,
// never JSON ("--json" changes nothing).
class RetryRegisterVerb {
 public:
  explicit RetryRegisterVerb(RetryRegisterServices services);
  ~RetryRegisterVerb();
  RetryRegisterVerb(const RetryRegisterVerb&) = delete;
  RetryRegisterVerb& operator=(const RetryRegisterVerb&) = delete;

  // A queue that holds no registration (none there, or an empty one) is said to leave nothing
  // to push, exit code 0, before the settings or the session are read. Otherwise returns the
  // exit code: 0 when every due entry was delivered (or none was due); 1 when
  // no register address is configured, when due entries were not accepted (they stay
  // queued), when the session cannot be read (nothing is re-sent then, so no attempt is
  // spent on a request without its token) or when the register address would carry the
  // token over plain HTTP to another host. Every entry left in the queue is listed, parked
  // ones included. The last line tells the exit code's outcome: "Done." only for 0, else what
  // was not accepted or not finished. Other failures (the queue file cannot be written)
  // reach the caller.
  // An option the verb does not know is refused (exit code 2) before anything is read.
  int RunRetryRegisterAsync(const CommandLine& command_line);

 private:
  struct Run;
  // One step of a run, in the order of the verb's table; each says whether the run goes on,
  // refuses it (ReportRefusal tells why), or ends it having said all there is to say. The
  // pass over the queue follows the last.
  using Step = StepOutcome (RetryRegisterVerb::*)(Run& run);
  StepOutcome RefuseUnknownOptions(Run& run);
  StepOutcome JudgeInstallFolder(Run& run);
  StepOutcome LocateQueue(Run& run);
  StepOutcome TakeFolderLock(Run& run);
  StepOutcome SayNothingToPush(Run& run);
  StepOutcome ReadRegisterUrl(Run& run);
  StepOutcome ReadSessionToken(Run& run);
  StepOutcome RefuseUnsendableUrl(Run& run);
  // The refusal that ended the run, as the verb tells every one: its message as a line on
  // standard error. Returns its exit code.
  int ReportRefusal(const core::errors::Refusal& refusal);

  RetryRegisterServices services_;
};

}  // namespace morvantel::frontend
