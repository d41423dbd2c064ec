#include "platform/winsim_tools/winsim_main.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/process/executable_path.h"
#include "common/text/ascii_text.h"
#include "common/time/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/process/status_channel.h"
#include "platform/process/windows_command_line.h"
#include "platform/winsim_tools/dotnet_tool.h"
#include "platform/winsim_tools/faults.h"
#include "platform/winsim_tools/machine_setup.h"
#include "platform/winsim_tools/netstat_tool.h"
#include "platform/winsim_tools/reg_tool.h"
#include "platform/winsim_tools/sc_tool.h"
#include "platform/winsim_tools/tool_registry.h"

namespace morvantel::platform::winsim {

namespace fs = std::filesystem;

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

constexpr std::string_view kUsage =
    "Usage:\n"
    "  winsim init DIR [--user NAME] [--drive LETTER]... [--not-elevated]\n"
    "      creates a simulated Windows machine in DIR (drive C:, System32 tools,\n"
    "      machine.json)\n"
    "  winsim env DIR\n"
    "      prints the shell exports that make a process see it:\n"
    "      eval \"$(winsim env DIR)\"\n";

int Init(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  MachineInitOptions options;
  options.user = "Administrator";
  fs::path root;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--user" && i + 1 < arguments.size()) {
      options.user = arguments[++i];
    } else if (argument == "--drive" && i + 1 < arguments.size()) {
      const std::string& drive = arguments[++i];
      const char letter = drive.empty() ? '\0' : common::text::ToUpperAscii(drive[0]);
      if (letter < 'A' || letter > 'Z') {
        std::cerr << "winsim init: a drive is one letter, not '" << drive << "'.\n";
        return 2;
      }
      options.extra_drives.push_back(letter);
    } else if (argument == "--not-elevated") {
      options.elevated = false;
    } else if (root.empty() && !argument.empty() && argument[0] != '-') {
      root = argument;
    } else {
      std::cerr << "winsim init: unknown argument '" << argument << "'.\n" << kUsage;
      return 2;
    }
  }
  if (root.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  InitMachine(root, common::process::ExecutablePath(), options);
  const fs::path absolute = fs::absolute(root).lexically_normal();
  std::cout << "Simulated Windows machine ready in " << absolute.string() << "\n"
            << "Load it with: " << LoadMachineCommand(common::process::ExecutablePath(), absolute)
            << "\n";
  return 0;
}

int Env(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) {
    std::cerr << kUsage;
    return 2;
  }
  const Machine machine = Machine::Open(arguments[0]);
  const char* path = std::getenv("PATH");
  std::cout << FormatShellExports(MachineEnvironmentVariables(
      machine, path ? path : "/usr/local/bin:/usr/bin:/bin", MachineAccount::InteractiveUser));
  return 0;
}

int WinsimCommand(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h" ||
      arguments[0] == "help") {
    std::cout << kUsage;
    return arguments.empty() ? 2 : 0;
  }
  const std::string command = arguments[0];
  arguments.erase(arguments.begin());
  if (command == "init") return Init(arguments);
  if (command == "env") return Env(arguments);
  std::cerr << "winsim: unknown command '" << command << "'.\n" << kUsage;
  return 2;
}

// A tool started by its path without the machine's environment still belongs to the
// machine it lies in: the nearest folder above it with machine.json and a drive C:.
std::optional<Machine> MachineAroundProgram(const char* argv0) {
  std::error_code error;
  fs::path folder = fs::absolute(argv0, error).lexically_normal().parent_path();
  if (error) return std::nullopt;
  while (!folder.empty()) {
    std::error_code ignored;
    if (fs::is_regular_file(folder / kMachineSettingsFileName, ignored) &&
        fs::is_directory(folder / "C", ignored)) {
      return Machine::Open(folder);
    }
    if (folder == folder.root_path()) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

int RunTool(const ToolEntry& tool, const std::string& invoked_as, int argc, char** argv,
            ToolOutput& output) {
  std::string raw;
  if (argc == 2) {
    raw = argv[1];
  } else if (argc > 2) {
    raw = JoinWindowsCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  }
  const EnvironmentLookup environment = ProcessEnvironmentLookup();
  std::optional<Machine> machine = FindMachine(environment);
  if (!machine) machine = MachineAroundProgram(argv[0]);
  if (!machine)
    throw MachineNotFoundError("No simulated Windows machine for " + invoked_as + ": " +
                               std::string(kMachineRootVariable) + " is not set. " +
                               MachineSetupHint());
  common::time::Clock& clock = common::time::SystemClockInstance();
  ToolContext context{*machine,
                      raw,
                      SplitWindowsCommandLine(raw),
                      IsElevated(&*machine, static_cast<unsigned>(::geteuid())),
                      environment,
                      clock,
                      output};
  if (const auto fault = FindToolFault(machine->settings(), invoked_as, raw, context.arguments)) {
    if (fault->runs_first) {
      ToolOutput dropped;
      ToolContext first{
          *machine,         *fault->runs_first, SplitWindowsCommandLine(*fault->runs_first),
          context.elevated, environment,        clock,
          dropped};
      tool.run(first);
    }
    if (fault->delay.count() > 0) clock.Sleep(fault->delay);
    output.out += fault->standard_output;
    output.err += fault->standard_error;
    if (fault->hang) {
      // A tool that never answers, for time-limit tests: what it wrote is visible, and
      // only the caller's kill ends it.
      WriteAll(1, output.out);
      WriteAll(2, output.err);
      output.out.clear();
      output.err.clear();
      while (true) clock.Sleep(std::chrono::hours(1));
    }
    if (fault->exit_code) return *fault->exit_code;
  }
  return tool.run(context);
}

}  // namespace

int WinsimMain(int argc, char** argv) {
  const std::string invoked_as = argc > 0 ? fs::path(argv[0]).filename().string() : "winsim";
  const ToolEntry* tool = FindTool(invoked_as);
  if (tool == nullptr) {
    try {
      return WinsimCommand(argc, argv);
    } catch (const std::exception& error) {
      std::cerr << "winsim: " << error.what() << "\n";
      return 1;
    }
  }
  const std::optional<int> status_channel = TakeStatusChannel();
  ToolOutput output;
  int code = 1;
  try {
    code = RunTool(*tool, invoked_as, argc, argv, output);
  } catch (const std::exception& error) {
    output.ErrLine(invoked_as + ": " + error.what());
    code = 1;
  }
  WriteAll(1, output.out);
  WriteAll(2, output.err);
  if (status_channel) ReportFullExitCode(*status_channel, code);
  return ExitStatusForCode(code);
}

}  // namespace morvantel::platform::winsim
