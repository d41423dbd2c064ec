#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"

namespace morvantel::platform::winsim {

// machine.json "faults": a list of objects, the first that matches wins.
//
// A tool fault names the tool and optionally narrows it:
//   {"tool": "sc.exe", "verb": "start", "argumentsContain": "Plant7",
//    "exitCode": 1053, "stdout": "...", "stderr": "...", "hang": false, "delayMs": 0}
// "tool" matches ignoring case and a ".exe" suffix ("netstat" is netstat and
// netstat.exe); "verb" is the first argument after the Windows split, ignoring case;
// "argumentsContain" a piece of the raw argument string, ignoring case. The tool then
// waits delayMs, writes stdout and stderr as given, and either hangs until it is killed
// ("hang": true), ends with exitCode (when given) without doing its work, or goes on
// with its work.
// "runsFirst" is another command of the same tool, its raw argument string, that the tool
// carries out (faults aside, its output dropped) before anything else: another program
// that gets in just before the caller, as
//   {"tool": "sc.exe", "verb": "create", "argumentsContain": "Morvantel.D.WorkflowService",
//    "runsFirst": "create Morvantel.D.WorkflowService binPath= C:\\Tools\\foreign.exe"}
// makes the caller's create find the service there already (1073).
//
// A service fault makes a service's process end right after the start:
//   {"service": "Morvantel.Default.ApplicationService", "exitAfterStart": true,
//    "exitCode": 1, "runMs": 0}
// With "runMs" above the start's settling time the process first answers the service
// manager (the start succeeds), never starts the host program, and ends that many
// milliseconds later: a host that comes up as a service and dies before it serves.
struct ToolFault {
  std::chrono::milliseconds delay{0};
  std::string standard_output;
  std::string standard_error;
  bool hang = false;
  std::optional<int> exit_code;
  std::optional<std::string> runs_first;  // raw arguments
};

struct ServiceFault {
  bool exit_after_start = false;
  int exit_code = 1;
  std::chrono::milliseconds run_time{0};
};

// "sc.exe", "SC", "sc" -> "sc": how tool names compare.
std::string CanonicalToolName(std::string_view name);

std::optional<ToolFault> FindToolFault(const common::json::Value& settings, std::string_view tool,
                                       std::string_view raw_arguments,
                                       const std::vector<std::string>& arguments);

std::optional<ServiceFault> FindServiceFault(const common::json::Value& settings,
                                             std::string_view service);

}  // namespace morvantel::platform::winsim
