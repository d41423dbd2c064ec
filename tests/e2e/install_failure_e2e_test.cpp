// A main instance whose Application Service starts as a service and dies before it serves
// (a fault of the simulated service manager), installed as a process: the install waits
// for the management UI, gives up with SETUP-E009 and the failure diagnostics in its
// message and progress, masks the install directory and secret-looking child-log text in
// them, and leaves the manifest "partial" with the failure code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/installed_instance.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kChildSecret = "Pw-child-33";

// What the web host's child wrote at an earlier start of the instance, as the supervisor
// keeps it in the instance's log folder.
void LeaveChildLog(const fs::path& instance_dir, const fs::path& install_dir) {
  const fs::path logs = instance_dir / "Logs";
  fs::create_directories(logs);
  std::ofstream(logs / "child-20261201.log")
      << "info: content root " << (install_dir / "Services" / "Application Service").string()
      << "\n"
      << "fail: provider rejected Host=db.test;Database=mv;Password=" << kChildSecret << "\n"
      << "Unhandled exception. System.IO.FileNotFoundException: Could not find file '"
      << (instance_dir / "Version" / "instance.json").string() << "'.\n"
      << "   at Morvantel.Web.Portal.InstanceConfiguration.Load()\n"
      << "[sup] child exited exitCode=134\n";
}

TEST(InstallFailureProcessTest, AHostThatNeverComesUpFailsWithNineAndLeavesItsDiagnostics) {
  InstallRun install;
  install.machine().EditSettings([](json::Value& settings) {
    json::Value fault = json::Value::Object();
    fault.Set("service", json::Value::String("Morvantel.Default.ApplicationService"));
    fault.Set("exitAfterStart", json::Value::Bool(true));
    fault.Set("exitCode", json::Value::Integer(3));
    fault.Set("runMs", json::Value::Integer(2000));
    settings.FindLastExact("faults")->PushBack(std::move(fault));
  });
  // An earlier install of the instance, whose web host's child left its log.
  morvantel::testing::WriteInstanceManifest(install.InstallDir(),
                                            {.name = "Default", .iis_configured = false});
  LeaveChildLog(install.InstanceDir(), install.InstallDir());
  const std::string management = InstallRun::FreePort();

  const ProcessOutcome run =
      install.Install({"--app-port", InstallRun::FreePort(), "--workflow-port",
                       InstallRun::FreePort(), "--management-port", management, "--force"});

  EXPECT_EQ(run.exit_code, 1);
  const json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INSTALL_ERROR");
  EXPECT_EQ(RecordText(result, "failureCode"), "INSTALL_ERROR");
  const std::string error = RecordText(result, "error");
  EXPECT_THAT(error, StartsWith("SETUP-E009: Management UI did not respond on port " + management +
                                " within 60 seconds ("));
  for (const std::string& part : {
           std::string("\r\n=== INSTALL DIAGNOSTICS (SETUP-E009) ===\r\n"),
           std::string("Install directory: <installdir>\r\n"),
           "Management port  : " + management + "\r\n",
           std::string("listener : NONE - no process is bound to this port.\r\n"),
           std::string("STATE              : 1  STOPPED"),
           std::string("BINARY_PATH_NAME   : \"<installdir>/Services/Application "
                       "Service/Morvantel.Application.Service.exe\""),
           std::string("file    : <installdir>/Apps/Instance/Default/Logs/child-20261201.log\r\n"),
           std::string("    fail: provider rejected Host=db.test;Database=mv;Password=***\r\n"),
           std::string("* THE HOST DIED WITH AN EXCEPTION: System.IO.FileNotFoundException\r\n"),
           std::string("  The supervisor recorded child exit code 134 (134 = SIGABRT"),
           std::string("* CONFIGURATION / LAYOUT:"),
           std::string("* HOST CRASHING:"),
       }) {
    EXPECT_THAT(error, HasSubstr(part));
  }
  EXPECT_THAT(error, EndsWith("=== END INSTALL DIAGNOSTICS ===\r\n"));
  EXPECT_THAT(error, Not(HasSubstr(install.InstallDir().string())));

  const json::Value manifest = install.Manifest();
  EXPECT_EQ(RecordText(manifest, "status"), "partial");
  EXPECT_EQ(RecordText(manifest, "failureCode"), "SETUP-E009");

  const std::vector<std::string> messages = InstallProgressMessages(run);
  EXPECT_THAT(messages, Contains("=== Management readiness diagnostics ==="));
  EXPECT_THAT(messages, Contains("--- NEXT STEPS ---"));
  EXPECT_THAT(messages.back(), StartsWith("Install manifest written (partial) -> "));
  ExpectProgressInInstallLog(run, install.InstallDir());
  for (const std::string& text :
       {run.out, run.err, install.InstallLog(), install.program().LogText()}) {
    EXPECT_THAT(text, Not(HasSubstr(std::string(kChildSecret))));
  }
}

}  // namespace
}  // namespace morvantel::e2e
