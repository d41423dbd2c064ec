// Services registered, started, stopped and deleted through the tool runner and the
// simulated sc.exe / reg.exe, with a real listener process as the service's host.

#include <gtest/gtest.h>

#include "platform/machine_state/service_store.h"
#include "platform/net/socket_table.h"
#include "platform/process/windows_command_line.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using namespace std::chrono_literals;
using testing::Eventually;
using testing::ListenerProgram;
using testing::SimulatedMachine;

// The argument strings as service registration writes them.
std::string CreateArguments(const std::string& name, const fs::path& binary) {
  // The value after binPath= is wrapped twice: the outer quotes make it one argument, and the
  // escaped inner quotes stay in the stored value. For /first/host the service's image path
  // becomes "/first/host" with its quotes. The blank after each equals sign matters too, because
  // option and value are separate arguments to sc.exe.
  return "create \"" + name + "\" binPath= \"\\\"" + binary.string() +
         "\\\"\" start= auto DisplayName= \"" + name + " host\"";
}

std::string EnvironmentArguments(const std::string& name, const std::string& assignments) {
  return "add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name +
         "\" /v Environment /t REG_MULTI_SZ /d \"" + assignments + "\" /f";
}

// The pid netstat -ano reports as listening on the port, or 0.
int NetstatListenerPid(SimulatedMachine& machine, int port) {
  const ToolResult netstat = machine.Run("netstat", "-ano");
  EXPECT_EQ(netstat.exit_code, 0);
  std::istringstream lines(netstat.standard_output);
  std::string line;
  const std::string local = "127.0.0.1:" + std::to_string(port);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string proto, address, remote, state, pid;
    if ((fields >> proto >> address >> remote >> state >> pid) && proto == "TCP" &&
        address == local && state == "LISTENING") {
      return std::stoi(pid);
    }
  }
  return 0;
}

// GoogleTest builds a new fixture for each test, so every test works on its own machine_ and can
// register the same name_ without meeting a service from another test.
class ServiceControlTest : public ::testing::Test {
 protected:
  // The service registered for this binary, with the test listener's port in its
  // environment.
  void RegisterListening(const fs::path& binary, int port) {
    // A failed ASSERT here returns only from this helper. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or the test would go on with a half-registered service.
    ASSERT_EQ(machine_.Run("sc.exe", CreateArguments(name_, binary)).exit_code, 0);
    // The port reaches the listener only through the service's Environment value, so this has to
    // be written before the service is started.
    ASSERT_EQ(machine_
                  .Run("reg.exe", EnvironmentArguments(name_, "MORVANTEL_TEST_LISTENER_PORT=" +
                                                                  std::to_string(port)))
                  .exit_code,
              0);
  }

  const std::string name_ = "Morvantel.Plant7.ApplicationService";
  SimulatedMachine machine_;
};

// One service goes through its whole life here, and each step relies on the state left by the one
// before. The codes are Windows error numbers: 1056 for already running, 1062 for not started and
// 1060 for no such service.
TEST_F(ServiceControlTest, RegisterStartSeeItListenStopAndDelete) {
  const int port = testing::UnusedLoopbackPort();
  EXPECT_EQ(machine_.Run("sc.exe", CreateArguments(name_, ListenerProgram())).exit_code, 0);
  // The literal "\\0B" is a backslash, a zero and B, not a null character. With port 5005 the data
  // reads MORVANTEL_TEST_LISTENER_PORT=5005\0B=two words, which gives two strings, the second with
  // a blank in it.
  EXPECT_EQ(
      machine_
          .Run("reg.exe", EnvironmentArguments(name_, "MORVANTEL_TEST_LISTENER_PORT=" +
                                                          std::to_string(port) + "\\0B=two words"))
          .exit_code,
      0);
  EXPECT_EQ(machine_.Run("sc.exe", "description \"" + name_ + "\" \"The host\"").exit_code, 0);

  const ToolResult start = machine_.Run("sc.exe", "start \"" + name_ + "\"");
  ASSERT_EQ(start.exit_code, 0) << start.standard_error;
  const ToolResult query = machine_.Run("sc.exe", "query " + name_);
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_NE(query.standard_output.find("RUNNING"), std::string::npos) << query.standard_output;

  int pid = 0;
  // A successful start does not mean that the listener has bound its port yet, so netstat is
  // polled. The lambda also stores the pid it found, for the executable check that follows.
  ASSERT_TRUE(Eventually([&] { return (pid = NetstatListenerPid(machine_, port)) > 0; }))
      << "the service never listened on " << port;
  // The expected path is made canonical so that a symbolic link on the way to the listener does
  // not make two names of one file look different.
  EXPECT_EQ(ProcessExecutablePath(pid), fs::canonical(ListenerProgram()));
  EXPECT_EQ(machine_.Run("sc.exe", "start \"" + name_ + "\"").exit_code, 1056);

  EXPECT_EQ(machine_.Run("sc.exe", "stop \"" + name_ + "\"").exit_code, 0);
  // There is no polling after the stop: the port has to be closed by the time sc.exe returns. The
  // check is made through netstat's text and again on the socket table itself.
  EXPECT_EQ(NetstatListenerPid(machine_, port), 0);
  EXPECT_FALSE(IsTcpPortListening(ReadSocketTable(), static_cast<std::uint16_t>(port)));
  const ToolResult stopped = machine_.Run("sc.exe", "query " + name_);
  EXPECT_NE(stopped.standard_output.find("STOPPED"), std::string::npos);
  EXPECT_EQ(machine_.Run("sc.exe", "stop \"" + name_ + "\"").exit_code, 1062);

  EXPECT_EQ(machine_.Run("sc.exe", "delete \"" + name_ + "\"").exit_code, 0);
  const ToolResult gone = machine_.Run("sc.exe", "query " + name_);
  EXPECT_EQ(gone.exit_code, 1060);
  EXPECT_NE(gone.standard_error.find("does not exist"), std::string::npos);
  // Deleting must take the Environment value along with the service, or a later service of the
  // same name would start with leftover variables.
  EXPECT_TRUE(ServiceStore(machine_.machine()).Environment(name_).empty());
}

TEST_F(ServiceControlTest, ASecondCreateOfTheSameNameIs1073AndConfigRepointsIt) {
  EXPECT_EQ(machine_.Run("sc.exe", CreateArguments(name_, "/first/host")).exit_code, 0);
  // The name differs from name_ only in case, so 1073 shows that service names are compared
  // without regard to case.
  const ToolResult again =
      machine_.Run("sc.exe", CreateArguments("morvantel.plant7.applicationservice", "/x"));
  EXPECT_EQ(again.exit_code, 1073);
  EXPECT_NE(again.standard_error.find("already exists"), std::string::npos);
  EXPECT_EQ(machine_
                .Run("sc.exe", "config \"" + name_ +
                                   "\" binPath= \"\\\"/second/host\\\"\" "
                                   "start= demand DisplayName= \"Again\"")
                .exit_code,
            0);
  // The stored configuration is read directly, which checks all three changed fields without
  // depending on how sc.exe prints them. The quotes around the image path belong to the value and
  // must survive.
  const auto config = ServiceStore(machine_.machine()).Find(name_);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->image_path, "\"/second/host\"");
  EXPECT_EQ(config->start_type, ServiceStartType::Demand);
  EXPECT_EQ(config->display_name, "Again");
  const ToolResult qc = machine_.Run("sc.exe", "qc " + name_);
  EXPECT_NE(qc.standard_output.find("BINARY_PATH_NAME   : \"/second/host\""), std::string::npos);
}

TEST_F(ServiceControlTest, EveryCommandOnAMissingServiceIs1060) {
  // Declaring verb as std::string turns each literal into a string, which the concatenation below
  // needs. These verbs take just a service name; config and description need more arguments and
  // are checked after the loop.
  for (const std::string verb : {"start", "stop", "delete", "qc", "query", "queryex"}) {
    const ToolResult result = machine_.Run("sc.exe", verb + " \"Morvantel.None.X\"");
    EXPECT_EQ(result.exit_code, 1060) << verb;
    EXPECT_NE(result.standard_error.find("does not exist"), std::string::npos) << verb;
  }
  EXPECT_EQ(machine_.Run("sc.exe", "config Morvantel.None.X start= auto").exit_code, 1060);
  EXPECT_EQ(machine_.Run("sc.exe", "description Morvantel.None.X \"d\"").exit_code, 1060);
}

TEST_F(ServiceControlTest, TheServiceGetsItsEnvironmentBlockAndNotTheCallersEnvironment) {
  const int port = testing::UnusedLoopbackPort();
  // The outer quotes hold the whole command line as one binPath= value, while the escaped pair
  // encloses just the program. The listener's path may thus contain blanks and the --print-env
  // options still arrive as its arguments.
  const std::string binary = "\"\\\"" + ListenerProgram().string() +
                             "\\\" --print-env GREETING --print-env CALLER_ONLY --print-env "
                             "SystemRoot\"";
  ASSERT_EQ(machine_.Run("sc.exe", "create " + name_ + " binPath= " + binary).exit_code, 0);
  ASSERT_EQ(machine_
                .Run("reg.exe", EnvironmentArguments(
                                    name_, "GREETING=two words\\0MORVANTEL_TEST_LISTENER_PORT=" +
                                               std::to_string(port)))
                .exit_code,
            0);
  // The request is filled in by hand because it has to carry extra_environment. CALLER_ONLY is
  // given to the sc.exe call alone and must not pass on to the service it starts.
  ToolRequest start;
  start.file = "sc.exe";
  start.arguments = "start " + name_;
  start.time_limit = 30s;
  start.extra_environment = {{"CALLER_ONLY", "leaked"}};
  ASSERT_EQ(machine_.runner().Run(start).exit_code, 0);
  const fs::path log = ServiceStore(machine_.machine()).LogFile(name_);
  // The log is examined only once it says "listening on", since the service writes it while this
  // test runs and an earlier read could miss the printed variables.
  ASSERT_TRUE(
      Eventually([&] { return testing::ReadText(log).find("listening on") != std::string::npos; }));
  const std::string output = testing::ReadText(log);
  // The closing newline in each expected text pins the end of the value, so a longer one would not
  // match. SystemRoot was not registered for the service, yet it must show the simulated machine's
  // Windows folder.
  EXPECT_NE(output.find("GREETING=two words\n"), std::string::npos) << output;
  EXPECT_NE(output.find("CALLER_ONLY=(unset)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("SystemRoot=" + machine_.machine().WindowsFolder().string() + "\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(machine_.Run("sc.exe", "stop " + name_).exit_code, 0);
}

TEST_F(ServiceControlTest, AHostThatIgnoresTheStopRequestIsKilledAfterTheGracePeriod) {
  // A grace period of 300 ms keeps the wait short. It is set before the stop, which has to run the
  // period out because the listener is told to ignore the request.
  machine_.EditSettings(
      [](json::Value& settings) { settings.Set("serviceStopGraceMs", json::Value::Integer(300)); });
  const int port = testing::UnusedLoopbackPort();
  ASSERT_EQ(machine_.Run("sc.exe", CreateArguments(name_, ListenerProgram())).exit_code, 0);
  ASSERT_EQ(machine_
                .Run("reg.exe", EnvironmentArguments(name_,
                                                     "MORVANTEL_TEST_LISTENER_IGNORE_TERM=1\\0"
                                                     "MORVANTEL_TEST_LISTENER_PORT=" +
                                                         std::to_string(port)))
                .exit_code,
            0);
  ASSERT_EQ(machine_.Run("sc.exe", "start " + name_).exit_code, 0);
  ASSERT_TRUE(Eventually([&] { return NetstatListenerPid(machine_, port) > 0; }));
  // The process is noted while it still runs, for the check after the stop. Pid and start time
  // together identify it, so another process that later receives the same pid is not mistaken for
  // it.
  const auto process = ServiceStore(machine_.machine()).LiveProcess(name_);
  ASSERT_TRUE(process);
  // Stop reports success even when the host had to be killed, and returns only after the process
  // is gone.
  EXPECT_EQ(machine_.Run("sc.exe", "stop " + name_).exit_code, 0);
  EXPECT_FALSE(IsProcessAlive(process->pid, process->start_time));
  EXPECT_EQ(NetstatListenerPid(machine_, port), 0);
}

TEST_F(ServiceControlTest, AServiceThatEndsRightAfterItsStartDidNotRespond1053) {
  // The fault is appended to the list already present under "faults"; the pointer from
  // FindLastExact is used unchecked, so the settings must contain that list. No runMs is given, so
  // the process ends while the start is still watching it.
  machine_.EditSettings([&](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("service", json::Value::String(name_));
    fault.Set("exitAfterStart", json::Value::Bool(true));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });
  ASSERT_EQ(machine_.Run("sc.exe", CreateArguments(name_, ListenerProgram())).exit_code, 0);
  const ToolResult start = machine_.Run("sc.exe", "start " + name_);
  EXPECT_EQ(start.exit_code, 1053);
  EXPECT_NE(start.standard_error.find("did not respond"), std::string::npos);
  EXPECT_NE(machine_.Run("sc.exe", "query " + name_).standard_output.find("STOPPED"),
            std::string::npos);
  // The failed start leaves the service registered but stopped, hence 1062 and not 1060.
  EXPECT_EQ(machine_.Run("sc.exe", "stop " + name_).exit_code, 1062);
}

TEST_F(ServiceControlTest, AServiceThatOutlivesTheSettlingTimeStartsAndEndsLaterWithoutServing) {
  const int port = testing::UnusedLoopbackPort();
  machine_.EditSettings([&](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("service", json::Value::String(name_));
    fault.Set("exitAfterStart", json::Value::Bool(true));
    // One second is longer than the start waits for the process to settle, so this start returns 0
    // where the same fault without runMs gives 1053.
    fault.Set("runMs", json::Value::NumberText("1000"));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });
  ASSERT_NO_FATAL_FAILURE(RegisterListening(ListenerProgram(), port));
  EXPECT_EQ(machine_.Run("sc.exe", "start " + name_).exit_code, 0);
  // The process ends on its own after the start has returned, so the state is polled until sc.exe
  // reports STOPPED.
  EXPECT_TRUE(Eventually([&] {
    return machine_.Run("sc.exe", "query " + name_).standard_output.find("STOPPED") !=
           std::string::npos;
  }));
  // The host program itself never ran.
  EXPECT_EQ(NetstatListenerPid(machine_, port), 0);
  const std::string log = testing::ReadText(ServiceStore(machine_.machine()).LogFile(name_));
  EXPECT_NE(log.find("[winsim] fault: the service process ends right after its start"),
            std::string::npos);
}

TEST_F(ServiceControlTest, ABinaryLeftWithoutTheExecuteBitStillStarts) {
  // The copy lies on the simulated system drive, at the place that C:\Morvantel\Services\host.exe
  // in the registration stands for.
  const fs::path copy = machine_.machine().SystemDrive() / "Morvantel" / "Services" / "host.exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(ListenerProgram(), copy);
  // fs::permissions replaces the whole mode by default, so the file is left with owner read and
  // write and no execute bit, whatever the copy inherited.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  const int port = testing::UnusedLoopbackPort();
  // Registered in drive-letter form, as an operator's path would be.
  ASSERT_NO_FATAL_FAILURE(RegisterListening(R"(C:\Morvantel\Services\host.exe)", port));
  ASSERT_EQ(machine_.Run("sc.exe", "start " + name_).exit_code, 0);
  EXPECT_TRUE(Eventually([&] { return NetstatListenerPid(machine_, port) > 0; }));
  EXPECT_EQ(machine_.Run("sc.exe", "stop " + name_).exit_code, 0);
}

// The service manager expands the machine's variables, drops "\\?\" and finds an unquoted
// program in a folder with a blank by trying each blank from the left.
TEST_F(ServiceControlTest, StartsTheProgramOfEverySpellingTheServiceManagerReads) {
  // The blank in "Update Service" is what makes the unquoted spellings ambiguous. Trying from the
  // left, C:\A\Services\Update comes first and names nothing; the next blank ends the full path to
  // the .exe, and the rest is arguments.
  const std::string host = R"(\A\Services\Update Service\Morvantel.Application.Service.exe)";
  const fs::path copy = machine_.machine().ToNativePath("C:" + host);
  fs::create_directories(copy.parent_path());
  fs::copy_file(ListenerProgram(), copy);
  // SPELLING_MARK is not set anywhere, so the listener logs it as (unset). That line proves that
  // the command line was cut in the right place and the arguments arrived, which an open port
  // alone would not show.
  const std::string arguments = " --print-env SPELLING_MARK";
  // In order: quoted, unquoted, a variable within quotes, a variable in other case without quotes,
  // the "\\?\" prefix, and an all-lowercase path that has to find the mixed-case file.
  const std::vector<std::string> spellings = {
      "\"C:" + host + "\"" + arguments,
      "C:" + host + arguments,
      "\"%SystemDrive%" + host + "\"" + arguments,
      "%SYSTEMDRIVE%" + host + arguments,
      "\\\\?\\C:" + host + arguments,
      "\"c:\\a\\services\\update service\\morvantel.application.service.exe\"" + arguments,
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    const int port = testing::UnusedLoopbackPort();
    // A spelling can contain quotes, blanks and backslashes of its own. QuoteWindowsArgument packs
    // it into one argument that sc.exe reads back unchanged.
    ASSERT_EQ(
        machine_.Run("sc.exe", "create " + name_ + " binPath= " + QuoteWindowsArgument(spelling))
            .exit_code,
        0);
    ASSERT_EQ(machine_
                  .Run("reg.exe", EnvironmentArguments(name_, "MORVANTEL_TEST_LISTENER_PORT=" +
                                                                  std::to_string(port)))
                  .exit_code,
              0);
    const ToolResult start = machine_.Run("sc.exe", "start " + name_);
    ASSERT_EQ(start.exit_code, 0) << start.standard_error;
    EXPECT_TRUE(Eventually([&] { return NetstatListenerPid(machine_, port) > 0; }));
    const fs::path log = ServiceStore(machine_.machine()).LogFile(name_);
    EXPECT_TRUE(Eventually([&] {
      return testing::ReadText(log).find("SPELLING_MARK=(unset)") != std::string::npos;
    })) << testing::ReadText(log);
    EXPECT_EQ(machine_.Run("sc.exe", "stop " + name_).exit_code, 0);
    // The next round creates the same name again, which would fail with 1073 if this service
    // remained. The log is removed as well, so that an old SPELLING_MARK line cannot satisfy the
    // next spelling.
    ASSERT_EQ(machine_.Run("sc.exe", "delete " + name_).exit_code, 0);
    fs::remove(log);
  }
  // A variable the machine does not have is left as written, and names no program.
  ASSERT_EQ(machine_
                .Run("sc.exe", "create " + name_ + " binPath= " +
                                   QuoteWindowsArgument("\"%NoSuchDrive%" + host + "\""))
                .exit_code,
            0);
  // Creating the service succeeded because the program is not looked up until the start, which
  // then fails with 2, the Windows code for a file not found.
  EXPECT_EQ(machine_.Run("sc.exe", "start " + name_).exit_code, 2);
}

TEST_F(ServiceControlTest, ARunningServiceDeletedGoesWhenItStops) {
  const int port = testing::UnusedLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(RegisterListening(ListenerProgram(), port));
  ASSERT_EQ(machine_.Run("sc.exe", "start " + name_).exit_code, 0);
  // Delete succeeds at once but only marks the running service, which stays visible to query.
  EXPECT_EQ(machine_.Run("sc.exe", "delete " + name_).exit_code, 0);
  EXPECT_NE(machine_.Run("sc.exe", "query " + name_).standard_output.find("RUNNING"),
            std::string::npos);
  // 1072 means marked for deletion. It differs from the 1073 of an ordinary duplicate, and the
  // name stays taken until the stop below completes the removal.
  EXPECT_EQ(machine_.Run("sc.exe", CreateArguments(name_, ListenerProgram())).exit_code, 1072);
  EXPECT_EQ(machine_.Run("sc.exe", "stop " + name_).exit_code, 0);
  EXPECT_EQ(machine_.Run("sc.exe", "query " + name_).exit_code, 1060);
}

TEST_F(ServiceControlTest, WithoutElevationRegistrationAndEnvironmentWritesAreRefused) {
  machine_.EditSettings(
      [](json::Value& settings) { settings.Set("elevated", json::Value::Bool(false)); });
  const ToolResult create = machine_.Run("sc.exe", CreateArguments(name_, ListenerProgram()));
  EXPECT_EQ(create.exit_code, 5);
  EXPECT_NE(create.standard_error.find("Access is denied."), std::string::npos);
  const ToolResult environment = machine_.Run("reg.exe", EnvironmentArguments(name_, "A=1"));
  // reg.exe answers 1 for the refusal, whereas sc.exe passes on the Windows code 5, so the two are
  // told apart by code and matched by message.
  EXPECT_EQ(environment.exit_code, 1);
  EXPECT_NE(environment.standard_error.find("Access is denied."), std::string::npos);
  // Querying needs no elevation: the answer is 1060 and not 5, which also shows that the refused
  // create left no service behind.
  EXPECT_EQ(machine_.Run("sc.exe", "query " + name_).exit_code, 1060);
}

}  // namespace
}  // namespace morvantel::platform
