#include "platform/winsim_tools/sc_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/fs/file_system_errors.h"
#include "common/text/ascii_text.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine_state/state_files.h"
#include "platform/process/process_tree.h"
#include "platform/process/service_image_path.h"
#include "platform/process/windows_command_line.h"
#include "platform/winsim_tools/faults.h"

namespace morvantel::platform::winsim {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using std::chrono::milliseconds;

namespace {

// How often a waiting control command looks at the process again.
constexpr milliseconds kControlPollInterval{20};
// After the forced kill, how long a stop waits for the process to be gone.
constexpr milliseconds kKillSettle{2000};

std::string_view ErrorText(int code) {
  switch (code) {
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidName:
      return common::fs::WindowsFileErrorText(common::fs::WindowsFileError::kInvalidName);
    case kErrorServiceRequestTimeout:
      return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has "
             "no enabled devices associated with it.";
    case kErrorServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptControl:
      return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive:
      return "The service has not been started.";
    case kErrorServiceMarkedForDelete:
      return "The specified service has been marked for deletion.";
    case kErrorServiceExists:
      return "The specified service already exists.";
    default:
      return "The command failed.";
  }
}

// Failures go to standard error, so that a caller that reports a tool's error text
// tells the operator why; the exit code is the Windows error code.
int Fail(ToolContext& context, std::string_view function, int code) {
  context.output.ErrLine("[SC] " + std::string(function) + " FAILED " + std::to_string(code) + ":");
  context.output.ErrLine();
  context.output.ErrLine(ErrorText(code));
  context.output.ErrLine();
  return code;
}

int Usage(ToolContext& context, std::string_view problem) {
  context.output.ErrLine("[SC] " + std::string(problem));
  context.output.ErrLine();
  context.output.ErrLine(
      "Usage: sc.exe <create|config|description|start|stop|delete|query|queryex|qc|"
      "qdescription> <service name> [option= value ...]");
  return kErrorInvalidCommandLine;
}

int SettingMs(const Machine& machine, std::string_view name, int fallback) {
  const json::Value* value = machine.settings().FindLastExact(name);
  if (value != nullptr) {
    if (auto number = value->as_int64(); number && *number >= 0) return static_cast<int>(*number);
  }
  return fallback;
}

std::optional<ServiceStartType> ParseStartType(std::string_view text, bool& delayed) {
  const std::string lower = common::text::ToLowerAscii(text);
  delayed = lower == "delayed-auto";
  if (lower == "boot") return ServiceStartType::Boot;
  if (lower == "system") return ServiceStartType::System;
  if (lower == "auto" || lower == "delayed-auto") return ServiceStartType::Auto;
  if (lower == "demand") return ServiceStartType::Demand;
  if (lower == "disabled") return ServiceStartType::Disabled;
  return std::nullopt;
}

std::string_view StartTypeText(ServiceStartType type) {
  switch (type) {
    case ServiceStartType::Boot:
      return "0   BOOT_START";
    case ServiceStartType::System:
      return "1   SYSTEM_START";
    case ServiceStartType::Auto:
      return "2   AUTO_START";
    case ServiceStartType::Demand:
      return "3   DEMAND_START";
    case ServiceStartType::Disabled:
      return "4   DISABLED";
  }
  return "3   DEMAND_START";
}

bool IsValidServiceName(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos;
}

// A service deleted while it ran goes once its process has gone.
std::optional<ServiceConfig> FindInstalled(ServiceStore& store, std::string_view name) {
  auto config = store.Find(name);
  if (config && config->delete_pending && !store.LiveProcess(config->name)) {
    store.Remove(config->name);
    return std::nullopt;
  }
  return config;
}

void WriteStatus(ToolContext& context, const ServiceStore& store, const ServiceConfig& config,
                 bool extended, bool with_display_name) {
  const ServiceState state = store.State(config.name);
  auto& out = context.output;
  out.OutLine("SERVICE_NAME: " + config.name);
  if (with_display_name) out.OutLine("DISPLAY_NAME: " + config.display_name);
  out.OutLine("        TYPE               : 10  WIN32_OWN_PROCESS");
  out.OutLine("        STATE              : " + std::to_string(static_cast<int>(state)) + "  " +
              std::string(ServiceStateName(state)));
  out.OutLine(
      state == ServiceState::Running
          ? "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
          : "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)");
  out.OutLine("        WIN32_EXIT_CODE    : 0  (0x0)");
  out.OutLine("        SERVICE_EXIT_CODE  : 0  (0x0)");
  out.OutLine("        CHECKPOINT         : 0x0");
  out.OutLine("        WAIT_HINT          : 0x0");
  if (extended) {
    const auto process = store.LiveProcess(config.name);
    out.OutLine("        PID                : " + std::to_string(process ? process->pid : 0));
    out.OutLine("        FLAGS              : ");
  }
  out.OutLine();
}

int Query(ToolContext& context, const ScCommand& command, bool extended) {
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  if (command.positional.empty()) {
    const std::string* state = command.Option("state");
    const std::string wanted = state ? common::text::ToLowerAscii(*state) : "active";
    context.output.OutLine();
    for (const auto& config : store.List()) {
      if (!FindInstalled(store, config.name)) continue;
      const bool running = store.State(config.name) != ServiceState::Stopped;
      if ((wanted == "active" && !running) || (wanted == "inactive" && running)) continue;
      WriteStatus(context, store, config, extended, true);
    }
    return kSuccess;
  }
  const auto config = FindInstalled(store, command.positional.front());
  if (!config)
    return Fail(context, "EnumQueryServicesStatus:OpenService", kErrorServiceDoesNotExist);
  context.output.OutLine();
  WriteStatus(context, store, *config, extended, false);
  return kSuccess;
}

int QueryConfig(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  const auto config = FindInstalled(store, command.positional.front());
  if (!config) return Fail(context, "OpenService", kErrorServiceDoesNotExist);
  auto& out = context.output;
  out.OutLine("[SC] QueryServiceConfig SUCCESS");
  out.OutLine();
  out.OutLine("SERVICE_NAME: " + config->name);
  out.OutLine("        TYPE               : 10  WIN32_OWN_PROCESS");
  out.OutLine("        START_TYPE         : " + std::string(StartTypeText(config->start_type)) +
              (config->delayed_auto_start ? "  (DELAYED)" : ""));
  out.OutLine("        ERROR_CONTROL      : 1   NORMAL");
  out.OutLine("        BINARY_PATH_NAME   : " + config->image_path);
  out.OutLine("        LOAD_ORDER_GROUP   : ");
  out.OutLine("        TAG                : 0");
  out.OutLine("        DISPLAY_NAME       : " + config->display_name);
  out.OutLine("        DEPENDENCIES       : ");
  out.OutLine("        SERVICE_START_NAME : " + config->account);
  return kSuccess;
}

int QueryDescription(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  const auto config = FindInstalled(store, command.positional.front());
  if (!config) return Fail(context, "OpenService", kErrorServiceDoesNotExist);
  context.output.OutLine("[SC] QueryServiceConfig2 SUCCESS");
  context.output.OutLine();
  context.output.OutLine("SERVICE_NAME: " + config->name);
  context.output.OutLine("DESCRIPTION:  " + config->description);
  return kSuccess;
}

// Applies binPath=, start=, DisplayName= and obj= to a configuration; false with a
// usage problem when a value does not read.
bool ApplyOptions(const ScCommand& command, ServiceConfig& config, std::string& problem) {
  for (const auto& [name, value] : command.options) {
    if (name == "binpath") {
      config.image_path = value;
    } else if (name == "start") {
      bool delayed = false;
      const auto type = ParseStartType(value, delayed);
      if (!type) {
        problem = "start= must be boot, system, auto, demand, disabled or delayed-auto.";
        return false;
      }
      config.start_type = *type;
      config.delayed_auto_start = delayed;
    } else if (name == "displayname") {
      config.display_name = value;
    } else if (name == "obj") {
      config.account = value;
    } else if (name == "type" || name == "error" || name == "depend" || name == "password" ||
               name == "group" || name == "tag") {
      // Accepted; the machine keeps own-process services with normal error control.
    } else {
      problem = "Unknown option " + name + "=.";
      return false;
    }
  }
  return true;
}

int Create(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  const std::string& name = command.positional.front();
  if (!context.elevated) return Fail(context, "OpenSCManager", kErrorAccessDenied);
  if (!IsValidServiceName(name)) return Fail(context, "CreateService", kErrorInvalidName);
  if (command.Option("binpath") == nullptr) return Usage(context, "binPath= is required.");
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  if (const auto existing = FindInstalled(store, name)) {
    return Fail(context, "CreateService",
                existing->delete_pending ? kErrorServiceMarkedForDelete : kErrorServiceExists);
  }
  ServiceConfig config;
  config.name = name;
  config.display_name = name;
  std::string problem;
  if (!ApplyOptions(command, config, problem)) return Usage(context, problem);
  store.Save(config);
  context.output.OutLine("[SC] CreateService SUCCESS");
  return kSuccess;
}

int Config(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  if (!context.elevated) return Fail(context, "OpenSCManager", kErrorAccessDenied);
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  auto config = FindInstalled(store, command.positional.front());
  if (!config) return Fail(context, "OpenService", kErrorServiceDoesNotExist);
  if (config->delete_pending)
    return Fail(context, "ChangeServiceConfig", kErrorServiceMarkedForDelete);
  std::string problem;
  if (!ApplyOptions(command, *config, problem)) return Usage(context, problem);
  store.Save(*config);
  context.output.OutLine("[SC] ChangeServiceConfig SUCCESS");
  return kSuccess;
}

int Description(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  if (!context.elevated) return Fail(context, "OpenSCManager", kErrorAccessDenied);
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  auto config = FindInstalled(store, command.positional.front());
  if (!config) return Fail(context, "OpenService", kErrorServiceDoesNotExist);
  config->description = command.positional.size() > 1 ? command.positional[1] : std::string();
  store.Save(*config);
  context.output.OutLine("[SC] ChangeServiceConfig2 SUCCESS");
  return kSuccess;
}

// Windows knows no execute bit: a program that extraction left without one runs anyway.
void MakeExecutable(const fs::path& program) {
  if (::access(program.c_str(), X_OK) == 0) return;
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return;
  mode_t mode = info.st_mode;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  ::chmod(program.c_str(), mode | S_IXUSR);
}

struct Launch {
  pid_t pid = -1;
  std::string error;
};

// Starts the service's process detached from the caller: a session of its own, standard
// input from /dev/null, output and error appended to the service log, the working folder
// System32, no descriptor of the caller's inherited.
Launch LaunchServiceProcess(const fs::path& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const fs::path& log,
                            const fs::path& working_folder,
                            const std::optional<ServiceFault>& fault, common::time::Clock& clock) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  const bool exit_at_once = fault && fault->exit_after_start;
  const int exit_code = fault ? fault->exit_code : 1;
  const std::string fault_line = "[winsim] fault: the service process ends right after its start\n";

  const pid_t pid = ::fork();
  if (pid < 0) return {-1, std::strerror(errno)};
  if (pid == 0) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDONLY);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
    }
    ::close_range(3, ~0U, 0);
    if (::chdir(working_folder.c_str()) != 0) {
      // Left in the caller's folder; the program may still run.
    }
    ::signal(SIGPIPE, SIG_DFL);
    if (exit_at_once) {
      if (fault->run_time.count() > 0) clock.Sleep(fault->run_time);
      ssize_t ignored = ::write(2, fault_line.data(), fault_line.size());
      (void)ignored;
      ::_exit(exit_code & 0xFF);
    }
    ::execve(argv[0], argv.data(), envp.data());
    const std::string failed = "[winsim] the service program " + std::string(argv[0]) +
                               " could not be started: " + std::strerror(errno) + "\n";
    ssize_t ignored = ::write(2, failed.data(), failed.size());
    (void)ignored;
    ::_exit(127);
  }
  return {pid, ""};
}

// A process that ends during the settling time never answered the service manager.
bool EndedWhileSettling(ToolContext& context, pid_t pid, const std::optional<ServiceFault>& fault) {
  const milliseconds settle{
      SettingMs(context.machine, kSettingStartSettleMs, kDefaultStartSettleMs)};
  if (fault && fault->exit_after_start) {
    // The process's fate is known; deciding by it instead of watching keeps the outcome
    // independent of how busy the machine is. One that outlives the settling time
    // answered the service manager and counts as started.
    if (fault->run_time >= settle) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  const auto until = context.clock.SteadyNow() + settle;
  while (true) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    if (context.clock.SteadyNow() >= until) return false;
    context.clock.Sleep(kControlPollInterval);
  }
}

int Start(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  if (!context.elevated) return Fail(context, "OpenSCManager", kErrorAccessDenied);
  ServiceStore store(context.machine);
  pid_t pid = -1;
  std::string name;
  std::optional<ServiceFault> fault;
  {
    StateLock lock(context.machine);
    const auto config = FindInstalled(store, command.positional.front());
    if (!config) return Fail(context, "StartService: OpenService", kErrorServiceDoesNotExist);
    name = config->name;
    if (config->delete_pending) return Fail(context, "StartService", kErrorServiceMarkedForDelete);
    if (config->start_type == ServiceStartType::Disabled) {
      return Fail(context, "StartService", kErrorServiceDisabled);
    }
    if (store.LiveProcess(name)) return Fail(context, "StartService", kErrorServiceAlreadyRunning);

    const ServiceProgram line = ReadServiceImagePath(context.machine, config->image_path);
    if (!line.found) return Fail(context, "StartService", kErrorFileNotFound);
    const fs::path& program = *line.file;
    MakeExecutable(program);
    const fs::path log = store.LogFile(name);
    fs::create_directories(log.parent_path());
    {
      std::ofstream header(log, std::ios::app | std::ios::binary);
      header << "[winsim] starting service " << name << ": " << config->image_path << "\n";
    }
    const auto environment = MergeEnvironment(
        {}, ServiceEnvironment(context.machine, context.environment, store.Environment(name)));
    fault = FindServiceFault(context.machine.settings(), name);
    const Launch launch =
        LaunchServiceProcess(program, SplitWindowsCommandLine(line.arguments), environment, log,
                             context.machine.System32Folder(), fault, context.clock);
    if (launch.pid < 0) {
      context.output.ErrLine("[SC] StartService FAILED: " + launch.error);
      return kErrorServiceRequestTimeout;
    }
    pid = launch.pid;
    const auto stat = ReadProcessStat(pid);
    store.SetProcess(name, {pid, stat ? stat->start_time : 0, false, log.string()});
  }

  const bool ended = EndedWhileSettling(context, pid, fault);
  StateLock lock(context.machine);
  if (ended) {
    store.ClearProcess(name);
    context.output.ErrLine(
        "[SC] The service process ended right after its start; its output is in " +
        store.LogFile(name).string());
    return Fail(context, "StartService", kErrorServiceRequestTimeout);
  }
  const auto config = store.Find(name);
  context.output.OutLine();
  if (config) WriteStatus(context, store, *config, true, false);
  return kSuccess;
}

bool WaitUntilGone(ToolContext& context, const ServiceProcess& process, milliseconds limit) {
  const auto until = context.clock.SteadyNow() + limit;
  while (IsProcessAlive(process.pid, process.start_time)) {
    if (context.clock.SteadyNow() >= until) return false;
    context.clock.Sleep(kControlPollInterval);
  }
  return true;
}

// Ends the service's process tree: TERM, then KILL after the grace period. Waits until
// the process has gone, so that its ports are free when the command returns.
void EndServiceProcess(ToolContext& context, const ServiceProcess& process) {
  KillProcessTree(process.pid, SIGTERM);
  const milliseconds grace{SettingMs(context.machine, kSettingStopGraceMs, kDefaultStopGraceMs)};
  if (WaitUntilGone(context, process, grace)) return;
  KillProcessTree(process.pid, SIGKILL);
  WaitUntilGone(context, process, kKillSettle);
}

int Stop(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  if (!context.elevated) return Fail(context, "OpenSCManager", kErrorAccessDenied);
  ServiceStore store(context.machine);
  ServiceProcess process;
  std::string name;
  {
    StateLock lock(context.machine);
    const auto config = FindInstalled(store, command.positional.front());
    if (!config) return Fail(context, "ControlService: OpenService", kErrorServiceDoesNotExist);
    name = config->name;
    const auto live = store.LiveProcess(name);
    if (!live) {
      store.ClearProcess(name);
      return Fail(context, "ControlService", kErrorServiceNotActive);
    }
    if (live->stop_pending)
      return Fail(context, "ControlService", kErrorServiceCannotAcceptControl);
    process = *live;
    process.stop_pending = true;
    store.SetProcess(name, process);
  }
  EndServiceProcess(context, process);
  StateLock lock(context.machine);
  store.ClearProcess(name);
  const auto config = FindInstalled(store, name);
  context.output.OutLine();
  if (config) {
    WriteStatus(context, store, *config, false, false);
  } else {
    context.output.OutLine("SERVICE_NAME: " + name);
    context.output.OutLine("        STATE              : 1  STOPPED");
  }
  return kSuccess;
}

int Delete(ToolContext& context, const ScCommand& command) {
  if (command.positional.empty()) return Usage(context, "A service name is required.");
  if (!context.elevated) return Fail(context, "OpenSCManager", kErrorAccessDenied);
  ServiceStore store(context.machine);
  StateLock lock(context.machine);
  auto config = FindInstalled(store, command.positional.front());
  if (!config) return Fail(context, "OpenService", kErrorServiceDoesNotExist);
  if (config->delete_pending) return Fail(context, "DeleteService", kErrorServiceMarkedForDelete);
  if (store.LiveProcess(config->name)) {
    config->delete_pending = true;
    store.Save(*config);
  } else {
    store.Remove(config->name);
  }
  context.output.OutLine("[SC] DeleteService SUCCESS");
  return kSuccess;
}

}  // namespace

const std::string* ScCommand::Option(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& option : options) {
    if (option.first == name) found = &option.second;
  }
  return found;
}

std::optional<ScCommand> ParseScCommand(const std::vector<std::string>& arguments,
                                        std::string& error) {
  std::size_t i = 0;
  // "sc.exe \\server query ...": this machine is the only one there is.
  if (i < arguments.size() && arguments[i].rfind("\\\\", 0) == 0) ++i;
  if (i >= arguments.size()) {
    error = "No command was given.";
    return std::nullopt;
  }
  ScCommand command;
  command.verb = common::text::ToLowerAscii(arguments[i++]);
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.size() > 1 && argument.back() == '=') {
      if (i + 1 >= arguments.size()) {
        error = "The option " + argument + " has no value.";
        return std::nullopt;
      }
      command.options.emplace_back(
          common::text::ToLowerAscii(argument.substr(0, argument.size() - 1)), arguments[i + 1]);
      ++i;
    } else {
      command.positional.push_back(argument);
    }
  }
  return command;
}

std::vector<EnvironmentVariable> ServiceEnvironment(const Machine& machine,
                                                    const EnvironmentLookup& manager_environment,
                                                    const std::vector<std::string>& block) {
  std::vector<EnvironmentVariable> variables;
  for (const char* name : {"LANG", "LC_ALL", "TZ"}) {
    if (auto value = manager_environment(name)) variables.push_back({name, *value});
  }
  const std::string path = manager_environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  for (auto& variable : MachineEnvironmentVariables(machine, path, MachineAccount::LocalSystem)) {
    variables.push_back(std::move(variable));
  }
  variables.push_back({"HOME", machine.SystemProfileFolder().string()});
  for (const auto& entry : block) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    variables.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
  }
  return variables;
}

int RunSc(ToolContext& context) {
  std::string error;
  const auto command = ParseScCommand(context.arguments, error);
  if (!command) return Usage(context, error);
  const std::string& verb = command->verb;
  if (verb == "query") return Query(context, *command, false);
  if (verb == "queryex") return Query(context, *command, true);
  if (verb == "qc") return QueryConfig(context, *command);
  if (verb == "qdescription") return QueryDescription(context, *command);
  if (verb == "create") return Create(context, *command);
  if (verb == "config") return Config(context, *command);
  if (verb == "description") return Description(context, *command);
  if (verb == "start") return Start(context, *command);
  if (verb == "stop") return Stop(context, *command);
  if (verb == "delete") return Delete(context, *command);
  return Usage(context, "Unknown command '" + command->verb + "'.");
}

}  // namespace morvantel::platform::winsim
