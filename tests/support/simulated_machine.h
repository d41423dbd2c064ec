#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/time/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_environment.h"
#include "platform/machine_state/service_store.h"
#include "platform/machine_state/state_files.h"
#include "platform/process/process_tree.h"
#include "platform/process/tool_runner.h"
#include "platform/winsim_tools/machine_setup.h"
#include "tests/support/loopback_port.h"
#include "tests/support/platform_test_support.h"
#include "tests/support/time_scale.h"

namespace morvantel::platform::testing {

inline std::filesystem::path WinsimProgram() {
  return BuildFolder() / "winsim";
}
inline std::filesystem::path ListenerProgram() {
  return BuildFolder() / "morvantel-test-listener";
}

using ::morvantel::testing::ReserveLoopbackPort;
using ::morvantel::testing::UnusedLoopbackPort;

// A TCP port that the test itself holds: bound (and listening when asked) until the
// object goes. A listener takes every local address, as a foreign server would; a
// socket that is only bound takes the loopback address.
class HeldPort {
 public:
  HeldPort(int port, bool listen) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(listen ? INADDR_ANY : INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          (!listen || ::listen(fd_, 4) == 0);
  }
  // A port no test process holds.
  explicit HeldPort(bool listen) : HeldPort(UnusedLoopbackPort(), listen) {}
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  int port_;
  int fd_ = -1;
  bool ok_ = false;
};

// A fresh machine made by the winsim program's own setup in a temporary folder, and a
// tool runner that sees it as the product would (its environment, System32 on PATH).
// Any service process still running at the end is killed.
class SimulatedMachine {
 public:
  SimulatedMachine() : SimulatedMachine(WinsimProgram()) {}
  // Made by another build's winsim (a benchmark that runs another build's program).
  explicit SimulatedMachine(const std::filesystem::path& winsim) {
    winsim::InitMachine(scratch_.path(), winsim, {});
    Reopen();
  }
  ~SimulatedMachine() {
    ServiceStore store(*machine_);
    for (const auto& service : store.List()) {
      if (auto process = store.LiveProcess(service.name)) KillProcessTree(process->pid, SIGKILL);
    }
  }
  SimulatedMachine(const SimulatedMachine&) = delete;
  SimulatedMachine& operator=(const SimulatedMachine&) = delete;

  const Machine& machine() const { return *machine_; }
  ProcessToolRunner& runner() { return *runner_; }
  const std::filesystem::path& root() const { return scratch_.path(); }

  // Changes machine.json as tests and outside checks do: read, edit, write back.
  void EditSettings(const std::function<void(common::json::Value&)>& edit) {
    common::json::Value settings = machine_->ReadSettings();
    edit(settings);
    WriteText(machine_->SettingsPath(), common::json::Write(settings));
    Reopen();
  }

  // Every run of the simulated tool (of its verb, when one is given) fails with this exit
  // code and error output: the one fault of machine.json.
  void FailTool(const std::string& tool, const std::string& verb, int exit_code,
                const std::string& standard_error) {
    EditSettings([&](common::json::Value& settings) {
      common::json::Value fault = common::json::Value::Object();
      fault.Set("tool", common::json::Value::String(tool));
      if (!verb.empty()) fault.Set("verb", common::json::Value::String(verb));
      fault.Set("exitCode", common::json::Value::Integer(exit_code));
      fault.Set("stderr", common::json::Value::String(standard_error));
      settings.Set("faults", common::json::Value::Array()).PushBack(std::move(fault));
    });
  }

  // The limit is the caller's as given: a test of a time limit means that exact limit. The
  // default is only a guard against a tool that hangs, and grows with the time scale.
  ToolResult Run(const std::string& tool, const std::string& arguments,
                 std::chrono::milliseconds limit =
                     morvantel::testing::Scaled(std::chrono::milliseconds(30'000))) {
    ToolRequest request;
    request.file = tool;
    request.arguments = arguments;
    request.time_limit = limit;
    return runner_->Run(request);
  }
  // sc.exe <verb> <service>, as an operator types it.
  ToolResult ControlService(const std::string& verb, const std::string& service) {
    return Run((machine_->System32Folder() / "sc.exe").string(), verb + " " + service);
  }

 private:
  void Reopen() {
    machine_ = std::make_unique<Machine>(Machine::Open(scratch_.path()));
    const char* path = std::getenv("PATH");
    ProcessToolRunnerOptions options;
    options.environment_overrides = MachineEnvironmentVariables(
        *machine_, path ? path : "/usr/bin:/bin", MachineAccount::InteractiveUser);
    options.machine = machine_.get();
    runner_ = std::make_unique<ProcessToolRunner>(options);
  }

  TempDir scratch_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<ProcessToolRunner> runner_;
};

// A service's registration that cannot be read while the object lives: its registry key's
// record is no JSON, so every listing of the machine's services fails, as a service manager
// that does not answer fails. The record is given back at the end, so that the machine can
// be cleaned up.
class UnreadableServiceRegistration {
 public:
  UnreadableServiceRegistration(const Machine& machine, const std::string& service)
      : record_(machine.StateFolder() / "registry" / "HKLM" / StateFileName("SYSTEM") /
                StateFileName("CurrentControlSet") / StateFileName("Services") /
                StateFileName(service) / "key.json"),
        kept_(ReadText(record_)) {
    WriteText(record_, "{ the registration, torn");
  }
  ~UnreadableServiceRegistration() { WriteText(record_, kept_); }
  UnreadableServiceRegistration(const UnreadableServiceRegistration&) = delete;
  UnreadableServiceRegistration& operator=(const UnreadableServiceRegistration&) = delete;

 private:
  std::filesystem::path record_;
  std::string kept_;
};

// Waits, up to a bound stretched by the time scale, until the condition holds; whether it
// did is the answer.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto& clock = common::time::SystemClockInstance();
  const auto until = clock.SteadyNow() + morvantel::testing::Scaled(bound);
  while (!condition()) {
    if (clock.SteadyNow() >= until) return false;
    clock.Sleep(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace morvantel::platform::testing
