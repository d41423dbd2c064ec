// Service registration through sc.exe and reg.exe: the command lines as the tools split
// them, the environment block as the registry keeps it, the logs, and a whole service
// life on a fresh simulated machine with a real listener as the host.

#include "platform/services/service_registrar.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "common/errors/argument_error.h"
#include "common/time/fake_clock.h"
#include "platform/machine_state/service_store.h"
#include "platform/net/socket_table.h"
#include "platform/process/tool_run_logging.h"
#include "platform/process/windows_command_line.h"
#include "platform/winsim_tools/reg_tool.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/time_scale.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using namespace std::chrono_literals;
using common::time::FakeClock;
using testing::Eventually;
using testing::ListenerProgram;
using testing::SimulatedMachine;
using Strings = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

using ScriptedRunner = platform::testing::ScriptedToolRunner;

// Builds the answer a scripted tool gives; the test process itself goes on. Fields of ToolResult
// other than these three keep their defaults, so a plain Exit(0) is a success that printed
// nothing.
ToolResult Exit(int code, std::string out = {}, std::string err = {}) {
  ToolResult result;
  result.exit_code = code;
  result.standard_output = std::move(out);
  result.standard_error = std::move(err);
  return result;
}

// Collects what a registrar logs. sink() hands out a callback that holds this object's address, so
// the Recorded must stay in place and outlive the registrar that was given it. The tests declare
// it before the registrar, or keep it in the fixture.
struct Recorded {
  std::vector<std::string> lines;
  ToolLog sink() {
    // The line arrives as a view, so it is copied into a string here; keeping the view would tie
    // the record to a buffer owned by the caller.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
  std::string all() const {
    std::string text;
    // Every line is closed with "\n", which lets an expectation end in "\n" to prove that the
    // logged line stops there and carries nothing more.
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
};

// Appends one fault to the simulated machine's settings. The "faults" entry is dereferenced
// unchecked, so the settings must already have it. A registrar built before this call still holds
// the runner from before the edit, so build one with Registrar() afterwards.
void AddFault(SimulatedMachine& machine, json::Value fault) {
  machine.EditSettings(
      [&](json::Value& settings) { settings.FindLastExact("faults")->PushBack(std::move(fault)); });
}

// Describes a fault for one tool and, if a verb is given, for that verb. A hang and an exit code
// exclude each other: ("reg.exe", "add", 0, "", true) yields tool, verb and hang, and the 0 is
// dropped.
json::Value ToolFaultJson(const std::string& tool, const std::string& verb, int exit_code,
                          const std::string& err, bool hang = false) {
  json::Value fault = json::Value::Object();
  fault.Set("tool", json::Value::String(tool));
  if (!verb.empty()) fault.Set("verb", json::Value::String(verb));
  if (hang) {
    fault.Set("hang", json::Value::Bool(true));
  } else {
    fault.Set("exitCode", json::Value::Integer(exit_code));
  }
  if (!err.empty()) fault.Set("stderr", json::Value::String(err));
  return fault;
}

// Fills only the name, display name and binary. Description, Environment and AutoStart stay at
// their defaults, and with those an Install comes down to a single create with "start= demand".
ServiceSpec Spec(std::string name, std::string display, std::string binary) {
  ServiceSpec spec;
  spec.Name = std::move(name);
  spec.DisplayName = std::move(display);
  spec.BinaryPath = std::move(binary);
  return spec;
}

// Compares the arguments after they are split again, so it pins what the tool receives and leaves
// the quoting style open. The exact text of a command line is pinned in
// AnOrdinaryRegistrationReadsAsTheToolsExpectIt.
TEST(ServiceCommandLineTest, EveryValueStaysOneArgumentWhateverItHolds) {
  struct Case {
    std::string name, display, description, binary;
  };
  // The second case holds a quote that would smuggle in another binPath= if left unescaped, and
  // values ending in a backslash, which would otherwise swallow the closing quote. The third has a
  // tab, a leading double backslash and no description.
  const std::vector<Case> cases{
      {"Morvantel.Plant7.ApplicationService", "Morvantel Plant7", "The host",
       R"(C:\Morvantel\Services\ApplicationService\host.exe)"},
      {R"(Evil" binPath= "x)", R"(Name ends in a backslash\)", R"(say "hi" \" /f)",
       R"(C:\Program Files\Morvantel\dir\)"},
      {"tab\there", R"(\\server\share\)", "", R"(C:\a "b"\c.exe)"},
  };
  for (const auto& c : cases) {
    ScriptedRunner runner;
    FakeClock clock;
    ServiceRegistrar registrar(runner, clock);
    ServiceSpec spec;
    spec.Name = c.name;
    spec.DisplayName = c.display;
    spec.Description = c.description;
    spec.BinaryPath = c.binary;
    spec.AutoStart = true;
    registrar.Install(spec);
    ASSERT_GE(runner.requests.size(), 2u);
    // The binary is expected with quotes of its own inside the argument, because the registered
    // value is itself a command line and a path such as C:\Program Files\... would otherwise break
    // at the blank. "binPath=" and its value are two arguments, as sc.exe wants them.
    EXPECT_EQ(SplitWindowsCommandLine(runner.requests[0].arguments),
              (Strings{"create", c.name, "binPath=", "\"" + c.binary + "\"", "start=", "auto",
                       "DisplayName=", c.display}))
        << runner.requests[0].arguments;
    // Index of the request expected next. With a description it moves on to 2 and the start is the
    // third request; in the last case, which has none, it stays 1 and the start directly follows
    // the create.
    std::size_t next = 1;
    if (!c.description.empty()) {
      EXPECT_EQ(SplitWindowsCommandLine(runner.requests[next].arguments),
                (Strings{"description", c.name, c.description}));
      ++next;
    }
    // The exact count shows that no further tool ran, and it has to be an ASSERT because the next
    // line reads requests[next].
    ASSERT_EQ(runner.requests.size(), next + 1);
    EXPECT_EQ(SplitWindowsCommandLine(runner.requests[next].arguments), (Strings{"start", c.name}));
  }
}

// A start after the registration that answers 1056 finds a process started before it,
// with the program the registration replaced: it is stopped, seen stopped and started
// again, so the registered program is what runs.
TEST(ServiceCommandLineTest, AStartAfterTheRegistrationThatFindsItRunningRestartsIt) {
  ScriptedRunner runner;
  int starts = 0;
  runner.respond = [&](const ToolRequest& request) {
    // Only the first start answers 1056 (already running); the second one succeeds. The create
    // matches neither prefix and falls through to the plain success below.
    if (request.arguments.starts_with("start")) return Exit(++starts == 1 ? 1056 : 0);
    if (request.arguments.starts_with("query"))
      return Exit(0, "        STATE              : 1  STOPPED\r\n");
    return Exit(0);
  };
  FakeClock clock;
  Recorded log;
  ServiceRegistrar registrar(runner, clock, log.sink());
  ServiceSpec spec = Spec("Morvantel.Plant7.WorkflowService", "Workflow", R"(C:\X\host.exe)");
  spec.AutoStart = true;

  registrar.Install(spec);

  Strings verbs;
  for (const auto& request : runner.requests) {
    // The verb is the text before the first blank. It is written unquoted at the head of each
    // command line, so no real splitting is needed here.
    verbs.push_back(request.arguments.substr(0, request.arguments.find(' ')));
  }
  // The query between stop and start is the point of the order: a start sent before the service is
  // seen stopped could meet the old process again. One query is enough because the first answer
  // already says STOPPED.
  EXPECT_EQ(verbs, (Strings{"create", "start", "stop", "query", "start"}));
  EXPECT_TRUE(Contains(log.all(),
                       "[host] note: service 'Morvantel.Plant7.WorkflowService' was already "
                       "running (1056) with a process started before this registration; "
                       "restarting it so that the registered program runs.\n"))
      << log.all();
}

// One that still answers 1056 once it was seen stopped fails the install: the new build is
// not known to run.
TEST(ServiceCommandLineTest, AStartThatCannotBeMadeToRunTheRegisteredProgramFails) {
  ScriptedRunner runner;
  // The stop is denied, each start answers 1056 and a query succeeds without printing a state, so
  // nothing here ever reports the registered program as running.
  runner.respond = [&](const ToolRequest& request) {
    if (request.arguments.starts_with("start")) return Exit(1056);
    if (request.arguments.starts_with("stop")) return Exit(5, "", "Access is denied.");
    return Exit(0);
  };
  FakeClock clock;
  ServiceRegistrar registrar(runner, clock);
  ServiceSpec spec = Spec("Morvantel.Plant7.WorkflowService", "Workflow", R"(C:\X\host.exe)");
  spec.AutoStart = true;

  EXPECT_THROW(registrar.Install(spec), ToolCommandError);
}

// Pins the literal command line. The path's own quotes appear as \" inside the quoted binPath
// value, and the first raw string ends in a blank that separates it from "start=". Without
// description, environment or AutoStart, the create is the only request.
TEST(ServiceCommandLineTest, AnOrdinaryRegistrationReadsAsTheToolsExpectIt) {
  ScriptedRunner runner;
  FakeClock clock;
  ServiceRegistrar registrar(runner, clock);
  const ServiceSpec spec = Spec("Morvantel.Plant7.WorkflowService", "Workflow", R"(C:\X\host.exe)");
  registrar.Install(spec);
  ASSERT_EQ(runner.requests.size(), 1u);
  EXPECT_EQ(runner.requests[0].file, "sc.exe");
  EXPECT_EQ(runner.requests[0].arguments,
            R"(create "Morvantel.Plant7.WorkflowService" binPath= "\"C:\X\host.exe\"" )"
            R"(start= demand DisplayName= "Workflow")");
  // 360'000 ms is six minutes, the limit a registrar gives its tools when no timings are passed;
  // ServiceQuery uses a far shorter one.
  EXPECT_EQ(runner.requests[0].time_limit, 360'000ms);
}

TEST(ServiceCommandLineTest, BlankNameOrBinaryIsRefusedBeforeAnythingRuns) {
  ScriptedRunner runner;
  FakeClock clock;
  ServiceRegistrar registrar(runner, clock);
  // Blank means whitespace only, not just empty: two spaces for the name and a tab for the path
  // are both refused.
  const std::vector<std::pair<ServiceSpec, std::string>> cases{
      {Spec("  ", "", "/x"), "Service name is required."},
      {Spec("A", "", "\t"), "Binary path is required."},
  };
  for (const auto& [spec, message] : cases) {
    try {
      registrar.Install(spec);
      // ADD_FAILURE records the failure without throwing, so it cannot be mistaken for the
      // expected error by the catch below.
      ADD_FAILURE() << message;
    } catch (const common::errors::ArgumentError& error) {
      EXPECT_EQ(error.what(), message);
      EXPECT_EQ(error.ParamName(), "spec");
    }
  }
  EXPECT_TRUE(runner.requests.empty());
}

TEST(EnvironmentAssignmentsTest, TokensSplitAtBlanksOutsideQuotesAndNeedAKey) {
  // In the first text "=x" has no key and "C" no equals sign, so both are dropped. "K=" stays, as
  // an empty value is allowed. In the third, the backslash before a quote is an ordinary
  // character, so the quote still closes, and quotes inside a token vanish: a"b c"d becomes ab cd.
  const std::vector<std::pair<std::string, Strings>> cases{
      {R"(A=1 "B=two words" =x C)", {"A=1", "B=two words"}},
      {"  K=  \tE= \n", {"K=", "E="}},
      {R"(P="C:\Program Files\" Q=a"b c"d)", {R"(P=C:\Program Files\)", "Q=ab cd"}},
      {"no assignment here", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ServiceRegistrar::ParseEnvironmentAssignments(text), expected) << text;
  }
  // Only the part before the equals sign is shown, which is what lets the log name the variables
  // without giving away their values.
  EXPECT_EQ(ServiceRegistrar::DescribeAssignmentKeys({"A=1", "B=two words", "C="}), "A, B, C");
}

// Checks the encoding by its round trip through the simulated reg.exe's own splitter, so any
// separator will do as long as the strings come back unchanged.
TEST(MultiStringDataTest, ReadsBackExactlyAsRegExeCutsIt) {
  const std::vector<Strings> cases{
      {"A=1", "B=two words"},
      {R"(DIR=C:\data\)", "B=1"},
      {R"(A=x\0y)", R"(B=\\0\\\0)", R"(C=end\)"},
      {R"(A=ends\\)", "B=0starts", "C=|;#"},
      {R"(A=1\)"},
  };
  for (const auto& strings : cases) {
    const auto encoded = EncodeMultiStringData(strings);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(winsim::SplitMultiStringData(encoded->data, encoded->separator), strings)
        << encoded->data;
  }
  // Without a trailing backslash before a boundary the usual "\0" form is kept.
  EXPECT_EQ(EncodeMultiStringData({"A=1", "B=2"})->data, R"(A=1\0B=2)");
  // An unset separator stands for reg.exe's default, so no other one has to be passed to the tool.
  EXPECT_FALSE(EncodeMultiStringData({"A=1", "B=2"})->separator);
}

// Gives each test its own simulated machine, clock and log. Registrars work through the machine's
// tools, while the assertions read ServiceStore directly, so a wrong tool call cannot hide behind
// its own output.
class ServiceRegistrarMachineTest : public ::testing::Test {
 protected:
  // Binds to the runner the machine has at this moment, so call it again after AddFault. The
  // registrar also refers to clock_ and log_, which live as long as the fixture.
  ServiceRegistrar Registrar(ServiceRegistrarTimings timings = {}) {
    return ServiceRegistrar(machine_.runner(), clock_, log_.sink(), timings);
  }
  // Takes the environment as raw assignment text, which Install parses itself. The quotes in the
  // description check the escaping on the way through sc.exe to the store.
  ServiceSpec ListenerSpec(const std::string& environment) const {
    ServiceSpec spec =
        Spec(name_, "Morvantel Plant7 application service", ListenerProgram().string());
    spec.Description = "Test host \"quoted\"";
    spec.Environment = environment;
    return spec;
  }
  std::vector<std::string> StoredEnvironment() const {
    return ServiceStore(machine_.machine()).Environment(name_);
  }
  // Looks at the real socket table, not at simulated state, so it is true only once the listener
  // process has actually opened its port. Starting takes time, so wait with Eventually after a
  // start.
  bool Listening(int port) const {
    return IsTcpPortListening(ReadSocketTable(), static_cast<std::uint16_t>(port));
  }

  const std::string name_ = "Morvantel.Plant7.ApplicationService";
  SimulatedMachine machine_;
  FakeClock clock_;
  Recorded log_;
};

TEST_F(ServiceRegistrarMachineTest, RegisterStartRestartStopAndDeleteARealListener) {
  const int port = testing::UnusedLoopbackPort();
  const std::string secret = "s3cr3t-value";
  ServiceRegistrar registrar = Registrar();
  // The second assignment is quoted as a whole because its value holds blanks. The store must then
  // have it without the quotes, as one string and in the order given.
  registrar.Install(ListenerSpec("MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(port) +
                                 " \"API_TOKEN=" + secret + " with blank\""));
  EXPECT_EQ(StoredEnvironment(), (Strings{"MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(port),
                                          "API_TOKEN=" + secret + " with blank"}));
  const auto config = ServiceStore(machine_.machine()).Find(name_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->image_path, "\"" + ListenerProgram().string() + "\"");
  EXPECT_EQ(config->description, "Test host \"quoted\"");
  EXPECT_TRUE(ServiceQuery(&machine_.machine(), machine_.runner()).ServiceExists(name_));

  // AutoStart was not set, so Install only registered the service and this is its first start.
  registrar.Start(name_);
  EXPECT_EQ(ServiceStore(machine_.machine()).State(name_), ServiceState::Running);
  ASSERT_TRUE(Eventually([&] { return Listening(port); }));
  // The process is remembered here so that the pid comparison after Restart can tell a new process
  // from the old one left running. The second Start in between must not fail although the service
  // already runs.
  const auto first = ServiceStore(machine_.machine()).LiveProcess(name_);
  ASSERT_TRUE(first);
  registrar.Start(name_);  // 1056 is tolerated

  registrar.Restart(name_);
  const auto second = ServiceStore(machine_.machine()).LiveProcess(name_);
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid, first->pid);
  ASSERT_TRUE(Eventually([&] { return Listening(port); }));
  // The first sleep recorded in the whole test is the two-second pause that opens a restart, so
  // neither the install nor the starts before it slept on the clock.
  EXPECT_EQ(clock_.Sleeps().front(), 2'000ms);

  registrar.Stop(name_);
  EXPECT_EQ(ServiceStore(machine_.machine()).State(name_), ServiceState::Stopped);
  // Checked at once, without Eventually: when Stop returns, the port must already be closed, or a
  // restart could collide with the old listener.
  EXPECT_FALSE(Listening(port));
  registrar.Stop(name_);  // 1062 is tolerated

  registrar.Delete(name_);
  EXPECT_FALSE(ServiceQuery(&machine_.machine(), machine_.runner()).ServiceExists(name_));
  EXPECT_THROW(registrar.Start(name_), ToolCommandError);  // 1060

  const std::string log = log_.all();
  EXPECT_TRUE(Contains(log,
                       "[host] env: 2 assignment(s) applied to "
                       "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" +
                           name_ + "\\Environment (MORVANTEL_TEST_LISTENER_PORT, API_TOKEN)"))
      << log;
  // The data of the registry write is replaced by a count in the logged command line. Together
  // with the check for the secret below, this guards every log line of the service's life, not
  // just the install.
  EXPECT_TRUE(Contains(log, "/d <2 assignment(s)> /f -> exit=0")) << log;
  EXPECT_TRUE(Contains(log, "[host] restart: " + name_)) << log;
  EXPECT_TRUE(Contains(log, "[host] delete: " + name_)) << log;
  EXPECT_FALSE(Contains(log, secret)) << log;
}

// A reinstall's registration of a service whose old process still runs: when Install
// returns, the process that runs is one started after the registration, not the old one.
TEST_F(ServiceRegistrarMachineTest, AReRegistrationOfARunningServiceRunsANewProcess) {
  const int port = testing::UnusedLoopbackPort();
  ServiceRegistrar registrar = Registrar();
  ServiceSpec spec = ListenerSpec("MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(port));
  spec.AutoStart = true;
  registrar.Install(spec);
  const auto old_process = ServiceStore(machine_.machine()).LiveProcess(name_);
  ASSERT_TRUE(old_process);
  ASSERT_TRUE(Eventually([&] { return Listening(port); }));

  // The same spec is installed again, so the name, path and port are equal and only the pid can
  // show that another process has taken over.
  registrar.Install(spec);

  const auto new_process = ServiceStore(machine_.machine()).LiveProcess(name_);
  ASSERT_TRUE(new_process);
  EXPECT_NE(new_process->pid, old_process->pid);
  EXPECT_TRUE(Contains(log_.all(), "was already running (1056)")) << log_.all();
  ASSERT_TRUE(Eventually([&] { return Listening(port); }));
  registrar.Delete(name_);
}

TEST_F(ServiceRegistrarMachineTest, TheEnvironmentReadsBackThroughRegExeAndLogsNothingOfIt) {
  const std::string secret = "s3cr3t-value";
  ServiceRegistrar registrar = Registrar();
  EXPECT_EQ(registrar.ReadEnvironment(name_), std::nullopt);
  registrar.Install(
      ListenerSpec("MORVANTEL_TEST_LISTENER_PORT=5100 \"API_TOKEN=" + secret + " with blank\""));
  // The log only grows, so an unchanged length after the read proves that not even a masked line
  // was added.
  const std::size_t logged = log_.all().size();

  EXPECT_EQ(registrar.ReadEnvironment(name_),
            (Strings{"MORVANTEL_TEST_LISTENER_PORT=5100", "API_TOKEN=" + secret + " with blank"}));
  EXPECT_EQ(log_.all().size(), logged);
  // A service that is not there gives no value at all, which differs from an empty list, the
  // answer for a value that exists but holds no strings.
  EXPECT_EQ(registrar.ReadEnvironment("Morvantel.Plant7.Missing"), std::nullopt);
}

// Covers the three outcomes of reading reg.exe's query output: the strings, an empty list when the
// value is there without data, and nullopt when its name is not in the output. The key line above
// is skipped and the closing line break does not end up in "two words".
TEST(ParseQueriedMultiStringTest, ReadsTheValuesLineAndNothingElse) {
  const std::string output =
      "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\X\r\n"
      "    Environment    REG_MULTI_SZ    A=1\\0B=two words\r\n\r\n";
  EXPECT_EQ(ParseQueriedMultiString(output, "Environment"), (Strings{"A=1", "B=two words"}));
  EXPECT_EQ(ParseQueriedMultiString("    Environment    REG_MULTI_SZ    \r\n", "Environment"),
            Strings{});
  EXPECT_EQ(ParseQueriedMultiString(output, "ImagePath"), std::nullopt);
}

TEST_F(ServiceRegistrarMachineTest, TheEnvironmentBlockReachesTheStartedProcess) {
  const int port = testing::UnusedLoopbackPort();
  // The listener prints the variables it was started with.
  const fs::path host = testing::WriteScript(machine_.root() / "host.sh",
                                             "exec '" + ListenerProgram().string() +
                                                 "' --print-env GREETING --print-env DATA_DIR "
                                                 "--print-env LAST");
  // DATA_DIR ends in a backslash and is followed by another string, and LAST holds a literal \0.
  // These are the two values that a plain \0 encoding would cut wrongly, here followed all the way
  // into a running process.
  ServiceSpec spec = ListenerSpec("MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(port) +
                                  R"( "GREETING=two words" DATA_DIR=C:\data\ LAST=x\0y)");
  spec.BinaryPath = host.string();
  spec.AutoStart = true;
  ServiceRegistrar registrar = Registrar();
  registrar.Install(spec);
  const fs::path log = ServiceStore(machine_.machine()).LogFile(name_);
  // The output is read only after "listening on" has shown up; reading earlier could catch the log
  // before the variables were printed.
  ASSERT_TRUE(Eventually([&] { return Contains(testing::ReadText(log), "listening on"); }));
  const std::string output = testing::ReadText(log);
  EXPECT_TRUE(Contains(output, "GREETING=two words\n")) << output;
  EXPECT_TRUE(Contains(output, "DATA_DIR=C:\\data\\\n")) << output;
  EXPECT_TRUE(Contains(output, "LAST=x\\0y\n")) << output;
  EXPECT_TRUE(Listening(port));
  registrar.Stop(name_);
}

TEST_F(ServiceRegistrarMachineTest, ASecondCreateRepointsTheExistingService) {
  ServiceRegistrar registrar = Registrar();
  // The first path need not exist, as without AutoStart nothing tries to run it.
  ServiceSpec spec = Spec(name_, "First", "/first/host");
  registrar.Install(spec);
  spec.DisplayName = "Second";
  spec.AutoStart = true;
  spec.BinaryPath = ListenerProgram().string();
  const int port = testing::UnusedLoopbackPort();
  spec.Environment = "MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(port);
  registrar.Install(spec);
  const auto config = ServiceStore(machine_.machine()).Find(name_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->display_name, "Second");
  EXPECT_EQ(config->image_path, "\"" + ListenerProgram().string() + "\"");
  EXPECT_EQ(config->start_type, ServiceStartType::Auto);
  EXPECT_EQ(ServiceStore(machine_.machine()).State(name_), ServiceState::Running);
  // Shows that the second Install went through sc.exe config, not through a delete and a new
  // create. The checks above make sure config carried over the display name, the path and the
  // start type together.
  EXPECT_TRUE(Contains(log_.all(), "[exec] sc.exe config \"" + name_ + "\" binPath= "))
      << log_.all();
  registrar.Delete(name_);
}

// Another program registers the name just before this create (the simulated sc.exe's
// "runsFirst"): the check decides before anything is re-pointed, and a refusal leaves the
// other's registration as it is.
TEST_F(ServiceRegistrarMachineTest, AServiceFoundAtCreateIsRepointedOnlyWhenTheCheckLetsIt) {
  json::Value fault = json::Value::Object();
  fault.Set("tool", json::Value::String("sc.exe"));
  fault.Set("verb", json::Value::String("create"));
  fault.Set("runsFirst", json::Value::String("create " + name_ + " binPath= C:\\Tools\\x.exe"));
  AddFault(machine_, std::move(fault));
  std::vector<std::string> checked;
  // Notes which service it was asked about and then refuses by throwing. Install has to let that
  // exception out to its caller.
  const auto refuse = [&checked](const ServiceSpec& spec) {
    checked.push_back(spec.Name);
    throw std::runtime_error("not ours");
  };

  ServiceRegistrar registrar = Registrar();
  EXPECT_THROW(registrar.Install(Spec(name_, "Ours", "/ours"), refuse), std::runtime_error);

  EXPECT_EQ(checked, Strings{name_});
  // The unquoted path marks the other program's registration, since a registrar writes its path in
  // quotes, as the last line of this test shows.
  EXPECT_EQ(ServiceStore(machine_.machine()).Find(name_)->image_path, "C:\\Tools\\x.exe");
  EXPECT_FALSE(Contains(log_.all(), "sc.exe config")) << log_.all();
  EXPECT_TRUE(Contains(log_.all(), "[host] note: service '" + name_ +
                                       "' already existed (1073) and is not this installation's "
                                       "— its registration is left as it is."))
      << log_.all();

  // A check that returns normally is the consent: the service exists by now, so the same Install
  // goes on to re-point it.
  registrar.Install(Spec(name_, "Ours", "/ours"), [](const ServiceSpec&) {});
  EXPECT_EQ(ServiceStore(machine_.machine()).Find(name_)->image_path, "\"/ours\"");
}

TEST_F(ServiceRegistrarMachineTest, AFailingConfigThrowsAndLeavesTheOldRegistration) {
  ServiceRegistrar registrar = Registrar();
  registrar.Install(Spec(name_, "First", "/first"));
  AddFault(machine_, ToolFaultJson("sc.exe", "config", 5, "[SC] ChangeServiceConfig FAILED 5:"));
  // The edit gave the machine a new runner.
  ServiceRegistrar after_edit = Registrar();
  try {
    after_edit.Install(Spec(name_, "Second", "/second"));
    ADD_FAILURE() << "no error";
  } catch (const ServiceOperationError& error) {
    // The message has to carry the exit code, the tool's own words and the path that did not take
    // effect, because the service is still registered and would go on starting the previous
    // program.
    EXPECT_EQ(std::string(error.what()),
              "sc.exe config failed (5) for existing service '" + name_ +
                  "': [SC] ChangeServiceConfig FAILED 5: | the registration still points at its "
                  "previous binPath, not '/second'. Remove the service (sc delete) and re-run "
                  "the install.");
  }
  EXPECT_EQ(ServiceStore(machine_.machine()).Find(name_)->image_path, "\"/first\"");
}

// A failed environment write does not throw. The service stays registered with no stored
// environment, and the warning names the missing keys, A and B, but not the value of B.
TEST_F(ServiceRegistrarMachineTest, ARefusedEnvironmentWriteWarnsAndTheServiceStaysRegistered) {
  AddFault(machine_, ToolFaultJson("reg.exe", "add", 5, "ERROR: Access is denied."));
  ServiceRegistrar registrar = Registrar();
  registrar.Install(ListenerSpec("A=1 B=hidden-value"));
  EXPECT_TRUE(ServiceStore(machine_.machine()).Find(name_));
  EXPECT_TRUE(StoredEnvironment().empty());
  const std::string log = log_.all();
  EXPECT_TRUE(Contains(log, "[host] WARNING: could not write the per-service environment for '" +
                                name_ + "' (HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name_ +
                                "\\Environment, exit=5: ERROR: Access is denied.) — the service "
                                "is registered but starts WITHOUT A, B."))
      << log;
  EXPECT_FALSE(Contains(log, "hidden-value"));
}

TEST_F(ServiceRegistrarMachineTest, ATimedOutEnvironmentWriteShowsOnlyTheKeys) {
  AddFault(machine_, ToolFaultJson("reg.exe", "add", 0, "", /*hang=*/true));
  // The limit holds for every tool of the install, so it leaves sc.exe time to answer on
  // a busy machine (more with the time scale); only the hanging reg.exe reaches it.
  const std::chrono::milliseconds limit = morvantel::testing::Scaled(2500ms);
  // Built from the scaled limit with the formatter, so the expected text stays right when the time
  // scale changes the limit.
  const std::string timed_out = "timed out after " + FormatLimitSeconds(limit) + "s";
  ServiceRegistrar registrar = Registrar({.tool_time_limit = limit});
  registrar.Install(ListenerSpec("TOKEN=very-secret \"PASSWORD=also secret\""));
  EXPECT_TRUE(ServiceStore(machine_.machine()).Find(name_));
  const std::string log = log_.all();
  // On a timeout the masked data lists the keys as well as the count, while the line of a
  // successful write shows the count alone. Neither form may contain a value.
  EXPECT_TRUE(Contains(log,
                       "[exec] TIMEOUT reg.exe add \"HKLM\\SYSTEM\\CurrentControlSet\\"
                       "Services\\" +
                           name_ +
                           "\" /v Environment /t REG_MULTI_SZ /d <2 assignment(s): TOKEN, "
                           "PASSWORD> /f -> " +
                           timed_out))
      << log;
  EXPECT_TRUE(Contains(log, "[timeout] " + timed_out)) << log;
  EXPECT_TRUE(Contains(log, "exit=-1")) << log;
  EXPECT_FALSE(Contains(log, "very-secret")) << log;
  EXPECT_FALSE(Contains(log, "also secret")) << log;
}

TEST_F(ServiceRegistrarMachineTest, AnEnvironmentWithoutAssignmentsWritesNothing) {
  ServiceRegistrar registrar = Registrar();
  // The text is not empty but yields nothing: "=x" has no key and "justaword" no equals sign.
  // Install then skips the registry write and logs the expected form instead of failing.
  registrar.Install(ListenerSpec("=x justaword"));
  EXPECT_TRUE(StoredEnvironment().empty());
  EXPECT_TRUE(Contains(log_.all(),
                       "contains no KEY=VALUE assignment — nothing was written to "
                       "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" +
                           name_ + "\\Environment. Expected the systemd form: \"K=V\" \"K2=V2\"."));
}

TEST_F(ServiceRegistrarMachineTest, AHostThatDoesNotAnswerGivesThe1053Hint) {
  // This fault is tied to a service, not to a tool: the started process exits, and the 1053 then
  // comes from the simulated sc.exe's start.
  json::Value fault = json::Value::Object();
  fault.Set("service", json::Value::String(name_));
  fault.Set("exitAfterStart", json::Value::Bool(true));
  AddFault(machine_, std::move(fault));
  ServiceRegistrar registrar = Registrar();
  ServiceSpec spec = ListenerSpec("");
  spec.AutoStart = true;
  try {
    registrar.Install(spec);
    ADD_FAILURE() << "no error";
  } catch (const ToolCommandError& error) {
    EXPECT_EQ(error.exit_code(), 1053);
    const std::string message = error.what();
    // rfind with position 0 can match only at the beginning, so this demands that the message
    // starts with the failed command; the hint follows after the tool's output.
    EXPECT_EQ(message.rfind("Command failed (1053): sc.exe start \"" + name_ + "\" -> ", 0), 0u);
    EXPECT_TRUE(Contains(message, " | 1053: host process started but did not respond to SCM"));
  }
  // A failed start does not undo the install; the registration made before it remains.
  EXPECT_TRUE(ServiceStore(machine_.machine()).Find(name_));
}

TEST(ServiceRestartTest, WaitsForStoppedPollingThroughTheClock) {
  struct Case {
    int pending_queries;  // STOP_PENDING answers before STOPPED
    bool started;
  };
  // 120 polls of 250 ms fill the 30 s bound; one more pending answer and it gives up.
  for (const Case c : {Case{0, true}, Case{3, true}, Case{120, true}, Case{1000, false}}) {
    ScriptedRunner runner;
    FakeClock clock;
    int queries = 0;
    runner.respond = [&](const ToolRequest& request) {
      const Strings argv = SplitWindowsCommandLine(request.arguments);
      if (argv[0] != "query") return Exit(0);
      // Counts only the queries, as stop and start return above. With 3 pending answers, queries 0
      // to 2 say STOP_PENDING and the fourth says STOPPED.
      const bool pending = queries++ < c.pending_queries;
      return Exit(0, std::string("SERVICE_NAME: S\r\n        STATE              : ") +
                         (pending ? "3  STOP_PENDING" : "1  STOPPED") + "\r\n");
    };
    ServiceRegistrar registrar(runner, clock);
    if (c.started) {
      registrar.Restart("S");
    } else {
      EXPECT_THROW(registrar.Restart("S"), ServiceOperationError);
    }
    Strings verbs;
    for (const auto& request : runner.requests) {
      verbs.push_back(SplitWindowsCommandLine(request.arguments)[0]);
    }
    EXPECT_EQ(verbs.front(), "stop");
    EXPECT_EQ(verbs.back(), c.started ? "start" : "query") << c.pending_queries;
    const auto sleeps = clock.Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), 2'000ms);
    // Each pending answer costs one 250 ms sleep after the opening 2 s pause, so 3 give 1 + 3 = 4
    // sleeps. With 120, the query after the last sleep finds STOPPED just in time; with 1000, the
    // wait ends after 120 sleeps and no start is sent.
    const std::size_t polls = c.started ? static_cast<std::size_t>(c.pending_queries) : 120u;
    EXPECT_EQ(sleeps.size(), 1 + polls) << c.pending_queries;
    for (std::size_t i = 1; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 250ms);
  }
}

TEST(ServiceQueryTest, FallsBackToScQueryWithoutTheServiceManager) {
  ScriptedRunner runner;
  runner.respond = [](const ToolRequest& request) {
    return Exit(Contains(request.arguments, "Known") ? 0 : 1060);
  };
  const ServiceQuery query(nullptr, runner);
  EXPECT_TRUE(query.ServiceExists("Morvantel.Known.X"));
  EXPECT_FALSE(query.ServiceExists("Morvantel.Other.X"));
  EXPECT_FALSE(query.ServiceExists("  "));
  // Three names were asked about but only two tools ran: the blank name is answered with false
  // straight away.
  ASSERT_EQ(runner.requests.size(), 2u);
  EXPECT_EQ(runner.requests[0].arguments, "query Morvantel.Known.X");
  EXPECT_EQ(runner.requests[0].time_limit, 2'000ms);
  // The return type must be spelled out, since a body that only throws would be deduced as void. A
  // tool that cannot be started counts as "does not exist" and the error does not reach the
  // caller.
  runner.respond = [](const ToolRequest&) -> ToolResult { throw ToolStartError("sc.exe", "gone"); };
  EXPECT_FALSE(query.ServiceExists("Morvantel.Known.X"));
}

TEST(ServiceQueryTest, FindsRegisteredServicesIgnoringCase) {
  SimulatedMachine machine;
  ASSERT_EQ(machine.Run("sc.exe", "create Morvantel.Plant7.WebPortal binPath= /x").exit_code, 0);
  const ServiceQuery query(&machine.machine(), machine.runner());
  EXPECT_TRUE(query.ServiceExists("morvantel.plant7.webportal"));
  // The stored name is a prefix of this one; ignoring case must not loosen the match to a partial
  // one.
  EXPECT_FALSE(query.ServiceExists("Morvantel.Plant7.WebPortalPool"));
}

// The image path as the service manager keeps it, from its registrations or, without them,
// from what sc.exe qc prints; nothing for a service that is not there.
TEST(ServiceQueryTest, ReadsTheRegisteredImagePathWithOrWithoutTheServiceManager) {
  SimulatedMachine machine;
  // The image path carries quotes, a blank and an argument, so it comes back equal only if the
  // whole command line is kept, not just the program's path.
  const std::string image = R"("C:\Morvantel\Services\Application Service\host.exe" --x)";
  ASSERT_EQ(machine
                .Run("sc.exe", "create Morvantel.Plant7.ApplicationService binPath= " +
                                   QuoteWindowsArgument(image))
                .exit_code,
            0);
  // Runs the same checks with the registrations at hand and without them. The cast is needed
  // because all elements of the braced list must have one type, which a bare nullptr would not.
  for (const Machine* registrations : {&machine.machine(), static_cast<const Machine*>(nullptr)}) {
    const ServiceQuery query(registrations, machine.runner());
    EXPECT_EQ(query.RegisteredImagePath("morvantel.plant7.applicationservice"), image);
    EXPECT_EQ(query.RegisteredImagePath("Morvantel.Other.ApplicationService"), std::nullopt);
    EXPECT_EQ(query.RegisteredImagePath(" "), std::nullopt);
  }
}

}  // namespace
}  // namespace morvantel::platform
