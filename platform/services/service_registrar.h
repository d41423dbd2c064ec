#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/tool_runner.h"

namespace morvantel::platform {

class Machine;

// One Windows service as the deployer asks for it. Members marked "other platforms" are
// carried for service managers elsewhere; the Windows registration leaves them to the
// service manager's defaults.
struct ServiceSpec {
  std::string Name;  // required
  std::string DisplayName;
  std::string Description;                      // set when not blank
  std::string BinaryPath;                       // required
  std::optional<std::string> WorkingDirectory;  // shown in the log line only
  std::optional<std::string> User;              // other platforms
  // KEY=VALUE assignments separated by white space, each optionally in double quotes.
  std::optional<std::string> Environment;
  bool AutoStart = false;
  int StopTimeoutSeconds = 0;             // other platforms
  int StartTimeoutSeconds = 0;            // other platforms
  std::optional<std::string> MemoryHigh;  // other platforms
  std::optional<std::string> MemoryMax;   // other platforms
  friend bool operator==(const ServiceSpec&, const ServiceSpec&) = default;
};

// "ServiceSpec { Name = ..., ... }" with every member. The environment's values are
// secrets, so it shows only the number of assignments and their keys.
std::string ToString(const ServiceSpec& spec);

// What a tool run gave: the collected streams (CR LF lines) and the exit code (-1 when
// it was killed without having reported one).
struct ServiceProcessResult {
  std::string standard_output;
  std::string standard_error;
  int exit_code = -1;
};

// A registration or control step failed: a tool could not be started, sc.exe create or
// config refused, or a service did not stop in time for a restart.
class ServiceOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServiceRegistrarTimings {
  std::chrono::milliseconds tool_time_limit{360'000};
  std::chrono::milliseconds restart_pause{2'000};
  std::chrono::milliseconds stop_poll_interval{250};
  std::chrono::milliseconds stop_wait_limit{30'000};
};

// What Install asks, when the service manager already has a service of the spec's name
// (sc.exe create answered 1073), before it re-points that service at the spec's program:
// it returns when the service is the installation's own to re-point, and throws to refuse
// it; Install then leaves the registration as it is and lets the refusal through.
using ExistingServiceCheck = std::function<void(const ServiceSpec& spec)>;

// Registers, re-points, starts, stops, restarts and deletes Windows services through
// sc.exe, and writes a service's private environment block through reg.exe. Every value
// placed on a command line is quoted by the Windows rules, so no name, text or
// environment value can split an argument or add one.
class ServiceRegistrar {
 public:
  ServiceRegistrar(ToolRunner& runner, common::time::Clock& clock, ToolLog log = {},
                   ServiceRegistrarTimings timings = {});

  // Throws common::errors::ArgumentError (parameter "spec") for a blank name or binary
  // path, ServiceOperationError when sc.exe create or config fails, ToolCommandError
  // when the description or the start fails. Environment problems are only logged. A
  // service that answers the start with 1056 (already running) runs a process started
  // before this registration, with the program it replaced: it is restarted (Restart), so
  // that the registered program is what runs when Install returns. A service of the name
  // that exists already is re-pointed only after check_existing has let it be; without a
  // check it is re-pointed as it is.
  void Install(const ServiceSpec& spec, const ExistingServiceCheck& check_existing = {});
  // 1056 (already running) accepted: used where a running service is the goal, as after
  // Restart has seen it stopped.
  void Start(std::string_view name);
  void Stop(std::string_view name);  // 1062 (not started) accepted
  // Stop, the pause, then waits until the service reports STOPPED before starting it:
  // a host that is still shutting down would otherwise answer the start with 1056 and
  // keep running its old configuration. ServiceOperationError when it never stops.
  void Restart(std::string_view name);
  void Delete(std::string_view name);  // stop (1062 accepted), then delete
  // The strings of the service's "Environment" value, read back through reg.exe query as
  // Windows keeps them; nothing when the value or the service is not there, or reg.exe
  // fails. The values may be secrets: nothing of the answer is logged.
  std::optional<std::vector<std::string>> ReadEnvironment(std::string_view name);

  // Runs a tool, logs "[exec] ..." and throws ToolCommandError on an exit code other
  // than 0 and the accepted ones; ServiceOperationError when it cannot be started.
  ServiceProcessResult RunOrThrowLogged(std::string_view file, std::string_view arguments,
                                        bool accept1056, bool accept1062,
                                        const ToolRunDisplay& display = {});

  // Runs a tool with the time limit; a time-out is logged (with the display's arguments
  // when given) and noted in the error text. ServiceOperationError "Failed to start
  // <file>." when it cannot be started.
  static ServiceProcessResult Run(ToolRunner& runner, std::string_view file,
                                  std::string_view arguments, const ToolLog& log,
                                  std::chrono::milliseconds time_limit,
                                  const ToolRunDisplay& display = {});

  // The steps, open for tests and for the callers that build the same texts.
  void InstallWindows(const ServiceSpec& spec, const ExistingServiceCheck& check_existing = {});
  void ApplyWindowsEnvironment(const ServiceSpec& spec);
  // The binPath= argument: the path in double quotes (as sc.exe stores it), that whole
  // value quoted again by the Windows rules. For C:\X\host.exe: "\"C:\X\host.exe\"".
  static std::string WindowsBinaryPathArgument(std::string_view path);
  static std::vector<std::string> ParseEnvironmentAssignments(std::string_view text);
  static std::string DescribeAssignmentKeys(const std::vector<std::string>& assignments);

 private:
  void Log(const std::string& line) const;
  bool ReportsStopped(std::string_view name);
  // The start of Install: 1056 restarts the service.
  void StartRegistered(std::string_view name);
  // sc.exe start; true when the service was running already (1056, or a failure sc.exe
  // gives no reason for while sc.exe query reports it starting, running or stopping). Throws
  // as RunOrThrowLogged.
  bool SendStart(std::string_view name);
  // sc.exe stop; a service that was not started (1062, or a failure sc.exe gives no reason
  // for while sc.exe query reports it stopped or stopping) is no failure. Throws as
  // RunOrThrowLogged.
  void SendStop(std::string_view name);
  // What sc.exe query prints; nothing when it failed (the service is not there).
  std::optional<std::string> QueryService(std::string_view name);
  bool QueryAnswers(std::string_view name);
  // Whether sc.exe query answers with one of the states on its STATE line.
  bool QueryShowsOneOf(std::string_view name, std::initializer_list<std::string_view> states);
  // Whether the service's key (reg.exe query) already holds the spec's program, display
  // name and start type.
  bool RegisteredAs(const ServiceSpec& spec);

  ToolRunner& runner_;
  common::time::Clock& clock_;
  ToolLog log_;
  ServiceRegistrarTimings timings_;
};

// The strings of a REG_MULTI_SZ value as "reg.exe query ... /v <name>" prints it (the
// value's line: its name, the type and the strings joined by "\0"); nothing without it.
std::optional<std::vector<std::string>> ParseQueriedMultiString(std::string_view output,
                                                                std::string_view value_name);

// The data of a value as "reg.exe query" prints it ("    <name>    <REG_type>    <data>",
// the name compared ignoring case); nothing without that value's line.
std::optional<std::string> ParseQueriedValue(std::string_view output, std::string_view value_name);

// How a REG_MULTI_SZ value's strings are written into reg.exe's /d text.
struct MultiStringData {
  std::string data;
  // A separator for /s when the strings cannot be written with "\0" between them (a
  // string other than the last ends in a backslash); nothing for the "\0" form.
  std::optional<char> separator;
};
// "\0" between strings, a backslash run before a "0" lengthened by one so that it reads
// back as written. When a string other than the last ends in a backslash no "\0" can
// follow it, so the strings are joined with a character none of them holds, named
// through /s. Nothing when every candidate character is taken.
std::optional<MultiStringData> EncodeMultiStringData(const std::vector<std::string>& strings);

class ServiceQuery {
 public:
  // machine: the service manager's registrations to enumerate; without one (or when
  // reading it fails) sc.exe query answers.
  ServiceQuery(const Machine* machine, ToolRunner& runner);
  // True when a service of that name (ignoring case) is installed. Never throws.
  bool ServiceExists(std::string_view name) const;
  // The image path the service is registered with (its command line as Windows keeps it,
  // quotes included); nothing when no service of that name is installed or it cannot be
  // read. Never throws.
  std::optional<std::string> RegisteredImagePath(std::string_view name) const;
  // True when sc.exe query says the service of that name is RUNNING; false when it is in any
  // other state, not installed, or cannot be asked about. Never throws.
  bool IsRunning(std::string_view name) const;

 private:
  // "sc.exe <verb> <name>" with the time limit of a query; nothing when it timed out or
  // exited with a failure. Throws what the runner throws.
  std::optional<ToolResult> RunQueryTool(std::string_view verb, std::string_view name) const;
  // The ImagePath value of the service's key, as reg.exe query shows it.
  std::optional<std::string> RegistryImagePath(std::string_view name) const;

  const Machine* machine_;
  ToolRunner& runner_;
};

struct HostLaunchCore {
  // The account the installer runs under, for diagnostics; "unknown" when blank or
  // unreadable. Never throws.
  static std::string CurrentUserName();
};

}  // namespace morvantel::platform
