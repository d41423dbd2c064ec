// The simulated tools as the product meets them: started by name through the tool
// runner, on a fresh machine.

#include <gtest/gtest.h>

#include "platform/machine_state/service_store.h"
#include "platform/process/process_tree.h"
#include "platform/process/windows_command_line.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;
using namespace std::chrono_literals;
using testing::SimulatedMachine;

// The tests start simulated tools by name and check the exit code and text they give back. Most
// build a SimulatedMachine, edit its settings or registry, and call Run on it, so an edit takes
// effect at the next Run of the same test. Those about the winsim program itself use a bare
// ProcessToolRunner with a hand-filled ToolRequest, which leaves the path and the environment to
// the test. Each test makes its own machine or scratch folder, so none depends on what another
// left behind.
json::Value Fault(const std::string& json_text) {
  return json::Parse(json_text);
}

TEST(DotnetToolTest, ListsTheMachinesRuntimesOrTheDefaultPair) {
  SimulatedMachine machine;
  const ToolResult defaults = machine.Run("dotnet.exe", "--list-runtimes");
  EXPECT_EQ(defaults.exit_code, 0);
  const std::string shared =
      (machine.machine().ProgramFilesFolder() / "dotnet" / "shared").string();
  // Each line is a name, a version and a folder in brackets, ended by CRLF. The whole text is
  // compared, so the order of the two runtimes counts as well.
  EXPECT_EQ(defaults.standard_output, "Microsoft.AspNetCore.App 10.0.1 [" + shared +
                                          "/Microsoft.AspNetCore.App]\r\n"
                                          "Microsoft.NETCore.App 10.0.1 [" +
                                          shared + "/Microsoft.NETCore.App]\r\n");

  // A list in the settings replaces the default pair instead of adding to it, and its entries are
  // printed as written, "[x]" included.
  machine.EditSettings([](json::Value& settings) {
    json::Value runtimes = json::Value::Array();
    runtimes.PushBack(json::Value::String("Microsoft.NETCore.App 11.0.0 [x]"));
    settings.Set("runtimes", std::move(runtimes));
  });
  EXPECT_EQ(machine.Run("dotnet.exe", "--list-runtimes").standard_output,
            "Microsoft.NETCore.App 11.0.0 [x]\r\n");

  // A value that is not a list makes the tool fail; it does not fall back to the default pair. The
  // setting stays in force for the run of app.dll below.
  machine.EditSettings(
      [](json::Value& settings) { settings.Set("runtimes", json::Value::Bool(true)); });
  EXPECT_EQ(machine.Run("dotnet.exe", "--list-runtimes").exit_code, 1);
  EXPECT_EQ(machine.Run("dotnet", "app.dll").exit_code, 1);
}

TEST(FaultTest, ANamedToolFailsWithTheGivenCodeAndErrorText) {
  SimulatedMachine machine;
  machine.EditSettings([](json::Value& settings) {
    // The list under "faults" must already exist, since the pointer is used without a check. This
    // fault has no verb, whereas the next one also names "query".
    settings.FindLastExact("faults")->PushBack(
        Fault(R"({"tool": "dotnet.exe", "exitCode": 1, "stderr": "boom"})"));
    settings.FindLastExact("faults")->PushBack(
        Fault(R"({"tool": "sc.exe", "verb": "query", "exitCode": 1053, "stdout": "x"})"));
  });
  const ToolResult dotnet = machine.Run("dotnet.exe", "--list-runtimes");
  EXPECT_EQ(dotnet.exit_code, 1);
  EXPECT_EQ(dotnet.standard_error, "boom");
  // The fault takes the place of the tool's work: the runtime list that would normally be printed
  // is absent.
  EXPECT_EQ(dotnet.standard_output, "");
  const ToolResult query = machine.Run("sc.exe", "query Anything");
  EXPECT_EQ(query.exit_code, 1053);
  EXPECT_EQ(query.standard_output, "x");
  // Another verb of the same tool does its real work.
  EXPECT_EQ(machine.Run("sc.exe", "qc Anything").exit_code, 1060);
}

TEST(FaultTest, AHangingToolIsKilledAtTheTimeLimitWithItsWholeGroup) {
  SimulatedMachine machine;
  machine.EditSettings([](json::Value& settings) {
    // The fault and the run both give the name without ".exe".
    settings.FindLastExact("faults")->PushBack(Fault(R"({"tool": "netstat", "hang": true})"));
  });
  // The tool never ends by itself, so the run lasts until the 300 ms are over; the runner then
  // reports -1 in place of an exit code.
  const ToolResult result = machine.Run("netstat", "-ano", 300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1);
  // Nothing of the tool survives: no winsim process of this machine is left running.
  const fs::path winsim = fs::canonical(testing::WinsimProgram());
  for (const auto& process : ListProcesses()) {
    const std::string proc = "/proc/" + std::to_string(process.pid);
    std::error_code error;
    // A zombie has already ended and only waits to be reaped. A link that cannot be read, as when
    // the process has just gone, gives an empty path and is skipped too.
    if (process.state == 'Z' || fs::read_symlink(proc + "/exe", error) != winsim) continue;
    // The machine's root in the environment tells its processes from winsim processes of other
    // tests running at the same time.
    EXPECT_EQ(testing::ReadText(proc + "/environ").find(machine.root().string()), std::string::npos)
        << "winsim process " << process.pid << " of this machine is still alive";
  }
}

TEST(RegToolTest, QueriesTheServicesValuesAsWrittenAndRejectsWhatItCannotRead) {
  SimulatedMachine machine;
  const std::string key = R"("HKLM\SYSTEM\CurrentControlSet\Services\Morvantel.Default.X")";
  // In the raw string, \0 is a backslash and a zero, the mark between the strings of a
  // REG_MULTI_SZ, so the data holds "A=1" and "B=two words". The later checks need this value,
  // hence the ASSERT.
  ASSERT_EQ(machine
                .Run("reg.exe",
                     "add " + key + R"( /v Environment /t REG_MULTI_SZ /d "A=1\0B=two words" /f)")
                .exit_code,
            0);
  const ToolResult query = machine.Run("reg.exe", "query " + key + " /v Environment");
  EXPECT_EQ(query.exit_code, 0);
  // The key comes back with its hive name in full although the query said HKLM, and the strings
  // are joined by \0 again.
  EXPECT_EQ(query.standard_output,
            "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Morvantel.Default.X\r\n"
            "    Environment    REG_MULTI_SZ    A=1\\0B=two words\r\n\r\n");
  // The store reads what reg.exe wrote, already split into two strings, and finds the service
  // under a name in lower case.
  EXPECT_EQ(ServiceStore(machine.machine()).Environment("morvantel.default.x"),
            (std::vector<std::string>{"A=1", "B=two words"}));
  // Without /f an existing value is not overwritten.
  EXPECT_EQ(machine.Run("reg.exe", "add " + key + R"( /v Environment /t REG_MULTI_SZ /d "C=3")")
                .exit_code,
            1);
  EXPECT_EQ(machine.Run("reg.exe", "query " + key + " /v Missing").exit_code, 1);
  EXPECT_EQ(machine.Run("reg.exe", R"(query "HKLM\SOFTWARE\Nothing")").exit_code, 1);
  EXPECT_EQ(machine.Run("reg.exe", "add " + key + " /v N /t REG_DWORD /d x /f").exit_code, 1);
  EXPECT_EQ(machine.Run("reg.exe", "delete " + key + " /v Environment /f").exit_code, 0);
  EXPECT_TRUE(ServiceStore(machine.machine()).Environment("Morvantel.Default.X").empty());
}

TEST(WinsimProgramTest, EnvExportsTheMachineAndToolsFindTheirMachineWithoutIt) {
  SimulatedMachine machine;
  ProcessToolRunner plain;
  // "winsim env DIR" takes two ordinary arguments, which a tool runner does not give: a
  // wrapper script passes them.
  ToolRequest env;
  // With exec, winsim replaces the shell, so the exit code and output are its own.
  env.file = testing::WriteScript(machine.root() / "env.sh",
                                  "exec '" + testing::WinsimProgram().string() + "' env \"$1\"")
                 .string();
  env.arguments = machine.root().string();
  env.time_limit = 30s;
  const ToolResult exports = plain.Run(env);
  ASSERT_EQ(exports.exit_code, 0) << exports.standard_error;
  const std::string system32 = machine.machine().System32Folder().string();
  EXPECT_NE(exports.standard_output.find("export MORVANTEL_MACHINE_ROOT='" +
                                         machine.root().string() + "'\n"),
            std::string::npos);
  // System32 comes first in PATH, so a simulated tool there is found before a host program of the
  // same name.
  EXPECT_NE(exports.standard_output.find("export PATH='" + system32 + ":"), std::string::npos);
  EXPECT_NE(exports.standard_output.find("export windir='"), std::string::npos);

  // Started by its path, with no machine in the environment: the machine it lies in.
  ToolRequest by_path;
  by_path.file = (machine.machine().System32Folder() / "sc.exe").string();
  by_path.arguments = "query Nothing";
  by_path.time_limit = 30s;
  // The empty value overrides a root inherited from the test's own environment. The 1060, the
  // Windows code for a service that does not exist, shows that a machine was found; without one
  // the exit code is 1.
  by_path.extra_environment = {{std::string(kMachineRootVariable), ""}};
  EXPECT_EQ(plain.Run(by_path).exit_code, 1060);
}

TEST(WinsimProgramTest, InitPrintsALoadCommandThatWorksWithoutWinsimOnThePath) {
  ::morvantel::testing::TempDir scratch;
  const fs::path root = scratch.path() / "machine";
  ProcessToolRunner plain;
  ToolRequest init;
  init.file = testing::WriteScript(scratch.path() / "init.sh",
                                   "exec '" + testing::WinsimProgram().string() + "' init \"$1\"")
                  .string();
  init.arguments = root.string();
  init.time_limit = 30s;
  const ToolResult made = plain.Run(init);
  ASSERT_EQ(made.exit_code, 0) << made.standard_error;
  // The program's full path is expected in the command, which therefore needs no search of PATH.
  const std::string expected = "Load it with: eval \"$(" +
                               fs::canonical(testing::WinsimProgram()).string() + " env " +
                               root.string() + ")\"\n";
  ASSERT_NE(made.standard_output.find(expected), std::string::npos) << made.standard_output;

  // The printed command, run by a shell that knows no winsim, loads the machine.
  const std::string command = expected.substr(std::string("Load it with: ").size());
  ToolRequest load;
  load.file = testing::WriteScript(
                  scratch.path() / "load.sh",
                  "PATH=/usr/bin:/bin\n" + command + "printf '%s' \"$MORVANTEL_MACHINE_ROOT\"")
                  .string();
  load.time_limit = 30s;
  const ToolResult loaded = plain.Run(load);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.standard_error;
  EXPECT_EQ(loaded.standard_output, root.string());
}

TEST(WinsimProgramTest, AToolOutsideAnyMachineNamesTheSetupCommands) {
  ::morvantel::testing::TempDir scratch;
  const fs::path link = scratch.path() / "sc.exe";
  // The link gives winsim a tool's name in a folder that belongs to no machine. With the variable
  // emptied below as well, neither way of finding one is left.
  fs::create_symlink(testing::WinsimProgram(), link);
  ProcessToolRunner runner;
  ToolRequest request;
  request.file = link.string();
  request.arguments = "query X";
  request.time_limit = 30s;
  request.extra_environment = {{std::string(kMachineRootVariable), ""}};
  const ToolResult result = runner.Run(request);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.standard_error.find("winsim init"), std::string::npos);
  EXPECT_NE(result.standard_error.find("winsim env"), std::string::npos);
}

}  // namespace
}  // namespace morvantel::platform
