#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "frontend/command_line.h"
#include "frontend/verb_steps.h"
#include "platform/machine/environment.h"

namespace morvantel::frontend {

// What the retry-register verb reads and writes outside its option table. The entry point
// hands in the process's own; tests hand in their own streams, clock and environment.
struct RetryRegisterServices {
  static constexpr std::chrono::milliseconds kStoreRequestTimeLimit = std::chrono::seconds{30};

  std::ostream& out;
  std::ostream& err;
  // "appsettings.json" lies here.
  std::filesystem::path executable_folder;
  // The user profile (the saved session and the earlier queue location) and the machine.
  platform::EnvironmentLookup environment;
  common::time::Clock& clock;
  // What the machine's data protection draws on when it opens the saved session.
  common::random::RandomSource& random;
  std::chrono::milliseconds store_request_time_limit = kStoreRequestTimeLimit;

  // The process's own folder and environment, with the program's clock and random source.
  static RetryRegisterServices ForProcess(std::ostream& out, std::ostream& err,
                                          common::time::Clock& clock,
                                          common::random::RandomSource& random);
};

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
  // and one that ends it has written why. The pass over the queue follows the last.
  using Step = StepOutcome (RetryRegisterVerb::*)(Run& run);
  StepOutcome RefuseUnknownOptions(Run& run);
  StepOutcome JudgeInstallFolder(Run& run);
  StepOutcome LocateQueue(Run& run);
  StepOutcome TakeFolderLock(Run& run);
  StepOutcome SayNothingToPush(Run& run);
  StepOutcome ReadRegisterUrl(Run& run);
  StepOutcome ReadSessionToken(Run& run);
  StepOutcome RefuseUnsendableUrl(Run& run);

  RetryRegisterServices services_;
};

}  // namespace morvantel::frontend
