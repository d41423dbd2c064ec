#pragma once

#include <string_view>

namespace morvantel::core::errors::exit_codes {

// Every process exit code the program and its verbs return. Code names one of these; it
// never spells a number. README.md lists the same table ("Exit codes"), and a test holds
// the two to each other.

// The run did what it was asked.
inline constexpr int kSuccess = 0;
// A run that failed: an install that failed, an uninstall whose remover failed or left
// something behind, a retry-register pass that could not send, was not accepted or could
// not finish what the install deferred, a run lock another run holds, or a failure no verb
// handled.
inline constexpr int kFailed = 1;
// A run refused before it started: a missing or invalid option or input, no elevation,
// an agreement not accepted, an existing install that stays, an instance whose services
// run from another installation folder, a service name another program holds, a declined
// confirmation.
inline constexpr int kUsageOrInputError = 2;
// An uninstall left another instance unable to run or to be removed, or could not rule
// that out. An uninstall script's own code 4 means the same.
inline constexpr int kNeighbourDamaged = 4;
// A stop request (Ctrl-C, a termination request, the console closing) cancelled the run:
// it stopped at the next point where it could, as a failed step would leave the machine,
// with its locks released. The number a shell reports for a run ended by Ctrl-C, so a
// script that tests for that finds it, with the result record and fatal block besides.
inline constexpr int kCancelled = 130;
// A failed uninstall script's own exit code is the process's when an exit status can
// carry it: from 1 up to the largest exit status. Any other code of a failed script gives
// kFailed, so that a failure never reaches the caller as success.
inline constexpr int kFirstScriptFailureCode = 1;
inline constexpr int kLargestExitStatus = 255;

// One row of the table: the codes from `first` to `last` (one code when they are equal),
// who returns them and what they mean.
struct ExitCodeRow {
  int first;
  int last;
  std::string_view returned_by;
  std::string_view meaning;
};

inline constexpr ExitCodeRow kExitCodeTable[] = {
    {kSuccess, kSuccess, "the program and every verb",
     "success: the usage text was printed, an install completed, an uninstall (a dry run "
     "included) removed what it was asked to, a retry-register pass had every due "
     "registration accepted and finished"},
    {kFailed, kFailed, "the program and every verb",
     "failure: an install failed, an uninstall's remover failed or left something behind, a "
     "retry-register pass could not send or a due registration was not accepted or finished, "
     "another run "
     "holds the run lock or it cannot be made, a failure no verb handled, a verb this build lacks"},
    {kUsageOrInputError, kUsageOrInputError, "every verb",
     "refused before anything changed: a missing or invalid option or input, no elevation, "
     "the agreement not accepted, an existing install that stays, an instance whose services "
     "run from another installation folder than the one given, a service name another "
     "program's service holds, destructive uninstall flags without a terminal to confirm on, "
     "a declined confirmation"},
    {kNeighbourDamaged, kNeighbourDamaged, "uninstall",
     "another instance was left unable to run or to be removed, or the uninstall could not "
     "rule that out (\"UNINSTALL_NEIGHBOUR_DAMAGED\"; the uninstall script's own code 4)"},
    {kCancelled, kCancelled, "the program and every verb",
     "cancelled by a stop request (Ctrl-C, a termination request, the console closing): the "
     "run stopped at the next point where it could, as a failed step would leave it, its locks "
     "released (\"CANCELLED\"; a second Ctrl-C ends it at once, still releasing the locks)"},
    {kFirstScriptFailureCode, kLargestExitStatus, "uninstall",
     "a failed uninstall script's own exit code, as the script gave it "
     "(\"UNINSTALL_FAILED\"; 4 as above); any other code of a failed script gives 1"},
};

}  // namespace morvantel::core::errors::exit_codes
