// Service registration against an sc.exe that answers a bare failure code (1, and nothing
// printed) where Windows' names the case (1073, 1056, 1062), and that has neither the
// config nor the qc verb, as Wine's: for a failure without a reason the registrar reads
// what both give, sc.exe query and the service's key through reg.exe query, and judges by
// that.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/time/fake_clock.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"
#include "platform/services/service_registrar.h"
#include "tests/support/scripted_tool_runner.h"

namespace morvantel::platform::bare_codes {
namespace {

using common::time::FakeClock;
using Strings = std::vector<std::string>;

constexpr int kBareFailure = 1;
constexpr char kName[] = "Morvantel.Plant7.WorkflowService";
constexpr char kProgram[] = R"(C:\Morvantel\Services\Workflow Service\host.exe)";

ToolResult Answered(int code, std::string out = {}) {
  ToolResult result;
  result.exit_code = code;
  result.standard_output = std::move(out);
  return result;
}

// One service manager with the bare-code sc.exe and a reg.exe that shows each service's key.
struct BareCodeServiceManager {
  struct Service {
    std::string image_path, display_name, start;
    bool running = false;
  };
  std::map<std::string, Service> services;
  platform::testing::ScriptedToolRunner runner;

  BareCodeServiceManager() {
    runner.respond = [this](const ToolRequest& request) { return Answer(request); };
  }

  ToolResult Answer(const ToolRequest& request) {
    const Strings argv = SplitWindowsCommandLine(request.arguments);
    if (request.file == "reg.exe") return RegQuery(argv);
    const auto service = services.find(argv.at(1));
    const bool exists = service != services.end();
    const std::string& verb = argv[0];
    if (verb == "create") {
      if (exists) return Answered(kBareFailure);
      services[argv[1]] = {argv.at(3), argv.at(7), argv.at(5) == "auto" ? "0x2" : "0x3"};
      return Answered(0);
    }
    if (!exists || verb == "config" || verb == "qc") return Answered(kBareFailure);
    if (verb == "query") {
      return Answered(0, "SERVICE_NAME: " + argv[1] + "\r\n        STATE              : " +
                             (service->second.running ? "4  RUNNING" : "1  STOPPED") + "\r\n");
    }
    if (verb == "start" || verb == "stop") {
      const bool start = verb == "start";
      if (service->second.running == start) return Answered(kBareFailure);
      service->second.running = start;
      return Answered(0);
    }
    if (verb == "delete") services.erase(service);
    return Answered(0);
  }

  ToolResult RegQuery(const Strings& argv) {
    const std::string key = argv.at(1);
    const auto service = services.find(key.substr(key.rfind('\\') + 1));
    if (argv.at(0) != "query" || service == services.end()) return Answered(kBareFailure);
    const Service& s = service->second;
    std::string out = "\r\n" + key + "\r\n";
    const std::vector<std::pair<std::string, std::string>> values = {
        {"DisplayName    REG_SZ", s.display_name},
        {"ImagePath    REG_SZ", s.image_path},
        {"Start    REG_DWORD", s.start}};
    for (const auto& [head, data] : values) {
      if (argv.size() < 4 || head.starts_with(argv[3] + " "))
        out += "    " + head + "    " + data + "\r\n";
    }
    return Answered(0, out + "\r\n");
  }

  Strings Verbs() const {
    Strings verbs;
    for (const ToolRequest& request : runner.requests) {
      verbs.push_back(request.file + " " + SplitWindowsCommandLine(request.arguments).at(0));
    }
    return verbs;
  }
};

struct LoggedLines {
  std::string all;
  ToolLog sink() {
    return [this](std::string_view line) { all += std::string(line) + "\n"; };
  }
};

ServiceSpec WorkflowSpec(std::string display = "Morvantel Workflow Service (Plant7)") {
  ServiceSpec spec;
  spec.Name = kName;
  spec.DisplayName = std::move(display);
  spec.BinaryPath = kProgram;
  spec.AutoStart = true;
  return spec;
}

bool Mentions(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A stop of a service that is not started and a start of one that runs are no failures when
// sc.exe query shows that state; in any other state the bare code fails the step.
TEST(BareCodeScExeTest, AStopOrStartFailureIsJudgedByTheStateTheQueryShows) {
  struct Case {
    bool running;
    bool stop;  // else start
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    BareCodeServiceManager manager;
    manager.services[kName] = {"\"x\"", "X", "0x2", c.running};
    FakeClock clock;
    LoggedLines log;
    ServiceRegistrar registrar(manager.runner, clock, log.sink());
    if (c.stop) {
      registrar.Stop(kName);
      EXPECT_TRUE(
          Mentions(log.all, "sc.exe query reports it stopped or stopping: it was not started."))
          << log.all;
    } else {
      registrar.Start(kName);
      EXPECT_TRUE(
          Mentions(log.all, "sc.exe query reports a process of it: it was running already."))
          << log.all;
    }
    EXPECT_EQ(manager.services[kName].running, c.running);
  }
  // A stop refused while the service still runs (access denied, a host that ignores it).
  BareCodeServiceManager manager;
  manager.services[kName] = {"\"x\"", "X", "0x2", true};
  manager.runner.respond = [&manager](const ToolRequest& request) {
    if (request.arguments.starts_with("stop")) return Answered(kBareFailure);
    return manager.Answer(request);
  };
  FakeClock clock;
  ServiceRegistrar registrar(manager.runner, clock);
  EXPECT_THROW(registrar.Stop(kName), ToolCommandError);
  EXPECT_THROW(registrar.Delete(kName), ToolCommandError);
  EXPECT_TRUE(manager.services.contains(kName));
}

// The registration's start meets the host that the swap stopped a moment before, still
// stopping: as Windows' 1056 it is restarted once it has stopped, never left stopped.
TEST(BareCodeScExeTest, AStartThatMeetsTheServiceStillStoppingStartsItOnceItHasStopped) {
  platform::testing::ScriptedToolRunner runner;
  int starts = 0;
  int queries = 0;
  runner.respond = [&](const ToolRequest& request) {
    const std::string verb = SplitWindowsCommandLine(request.arguments).at(0);
    if (verb == "start") return Answered(++starts == 1 ? kBareFailure : 0);
    if (verb == "stop") return Answered(kBareFailure);
    if (verb == "query") {
      return Answered(0, std::string("        STATE              : ") +
                             (++queries <= 2 ? "3  STOP_PENDING" : "1  STOPPED") + "\r\n");
    }
    return Answered(0);
  };
  FakeClock clock;
  ServiceRegistrar registrar(runner, clock);
  registrar.Install(WorkflowSpec());
  Strings verbs;
  for (const ToolRequest& request : runner.requests) {
    verbs.push_back(SplitWindowsCommandLine(request.arguments).at(0));
  }
  EXPECT_EQ(verbs, (Strings{"create", "start", "query", "stop", "query", "query", "start"}));
}

// A failure sc.exe names a reason for stands as Windows' sc.exe gives it, whatever the state:
// the service manager is not asked.
TEST(BareCodeScExeTest, AFailureWithAReasonIsNotJudgedByTheState) {
  for (const std::string verb : {"stop", "start", "create"}) {
    BareCodeServiceManager manager;
    manager.services[kName] = {"\"x\"", "X", "0x2", verb == "start"};
    manager.runner.respond = [&manager, verb](const ToolRequest& request) {
      if (request.arguments.starts_with(verb)) {
        return Answered(5, "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n");
      }
      return manager.Answer(request);
    };
    FakeClock clock;
    ServiceRegistrar registrar(manager.runner, clock);
    if (verb == "stop") {
      EXPECT_THROW(registrar.Stop(kName), ToolCommandError);
    } else if (verb == "start") {
      EXPECT_THROW(registrar.Start(kName), ToolCommandError);
    } else {
      EXPECT_THROW(registrar.Install(WorkflowSpec()), ServiceOperationError);
    }
    EXPECT_EQ(manager.Verbs(), Strings{"sc.exe " + verb}) << verb;
  }
}

// A reinstall over the instance's running service: the create's bare code and the query
// tell it exists, the check lets it be, config is refused but the key names this program
// already, and the start finds it running, so it is restarted to run the registered program.
TEST(BareCodeScExeTest, AServiceRegisteredAsTheSpecIsTakenAsItIsAndRestarted) {
  BareCodeServiceManager manager;
  FakeClock clock;
  LoggedLines log;
  ServiceRegistrar registrar(manager.runner, clock, log.sink());
  registrar.Install(WorkflowSpec());
  ASSERT_TRUE(manager.services[kName].running);
  manager.runner.requests.clear();
  Strings checked;

  registrar.Install(WorkflowSpec(),
                    [&checked](const ServiceSpec& spec) { checked.push_back(spec.Name); });

  EXPECT_EQ(checked, Strings{kName});
  EXPECT_EQ(manager.Verbs(), (Strings{"sc.exe create", "sc.exe query", "sc.exe config",
                                      "reg.exe query", "sc.exe start", "sc.exe query",
                                      "sc.exe stop", "sc.exe query", "sc.exe start"}));
  EXPECT_TRUE(manager.services[kName].running);
  EXPECT_TRUE(Mentions(log.all, "[host] note: service '" + std::string(kName) +
                                    "' already existed (1) — refreshing its registration"))
      << log.all;
  EXPECT_TRUE(Mentions(log.all, "[host] note: sc.exe config failed (1), but the registration of '" +
                                    std::string(kName) + "' already is binPath=" + kProgram +
                                    " start=auto DisplayName=Morvantel Workflow Service (Plant7)"))
      << log.all;
}

// What the refused config would have changed is still refused: another program, display
// name or start type. A create that fails for a service that is not there fails as before.
TEST(BareCodeScExeTest, ARefusedConfigOrCreateThatChangesSomethingFailsTheInstall) {
  struct Case {
    BareCodeServiceManager::Service registered;
  };
  const std::string ours = "\"" + std::string(kProgram) + "\"";
  for (const Case& c :
       {Case{{R"("C:\Other\host.exe")", "Morvantel Workflow Service (Plant7)", "0x2"}},
        Case{{ours, "Another name", "0x2"}},
        Case{{ours, "Morvantel Workflow Service (Plant7)", "0x3"}}}) {
    BareCodeServiceManager manager;
    manager.services[kName] = c.registered;
    FakeClock clock;
    ServiceRegistrar registrar(manager.runner, clock);
    try {
      registrar.Install(WorkflowSpec());
      ADD_FAILURE() << c.registered.image_path << " " << c.registered.display_name;
    } catch (const ServiceOperationError& error) {
      EXPECT_TRUE(Mentions(error.what(), "sc.exe config failed (1) for existing service"))
          << error.what();
    }
    EXPECT_EQ(manager.services[kName].image_path, c.registered.image_path);
  }
  BareCodeServiceManager manager;
  manager.runner.respond = [&manager](const ToolRequest& request) {
    if (request.arguments.starts_with("create")) return Answered(kBareFailure);
    return manager.Answer(request);
  };
  FakeClock clock;
  ServiceRegistrar registrar(manager.runner, clock);
  EXPECT_THROW(registrar.Install(WorkflowSpec()), ServiceOperationError);
  EXPECT_EQ(manager.Verbs(), (Strings{"sc.exe create", "sc.exe query"}));
}

// Without qc the image path comes from the service's key, as qc would show it.
TEST(BareCodeScExeTest, TheImagePathIsReadFromTheKeyWhereQcGivesNothing) {
  BareCodeServiceManager manager;
  manager.services[kName] = {"\"" + std::string(kProgram) + "\" --x", "X", "0x2"};
  const ServiceQuery query(nullptr, manager.runner);
  EXPECT_EQ(query.RegisteredImagePath(kName), "\"" + std::string(kProgram) + "\" --x");
  EXPECT_EQ(query.RegisteredImagePath("Morvantel.Other.WorkflowService"), std::nullopt);
  EXPECT_EQ(
      manager.runner.requests.back().arguments,
      R"(query "HKLM\SYSTEM\CurrentControlSet\Services\Morvantel.Other.WorkflowService" /v ImagePath)");
}

TEST(ParseQueriedValueTest, ReadsTheNamedValuesDataWhateverItsType) {
  const std::string output =
      "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\S\r\n"
      "    Description    REG_SZ    Start the    ImagePath    REG_SZ    trap\r\n"
      "    imagepath    REG_EXPAND_SZ    \"C:\\X Y\\host.exe\" --a\r\n"
      "    Start    REG_DWORD    0x2\r\n"
      "    Blank    REG_SZ\r\n\r\n";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ImagePath", "\"C:\\X Y\\host.exe\" --a"},
      {"Start", "0x2"},
      {"Blank", ""},
      {"Description", "Start the    ImagePath    REG_SZ    trap"},
      {"DisplayName", std::nullopt},
      {"HKEY_LOCAL_MACHINE", std::nullopt},
  };
  for (const auto& [name, data] : cases) EXPECT_EQ(ParseQueriedValue(output, name), data) << name;
}

}  // namespace
}  // namespace morvantel::platform::bare_codes
