#include "core/diagnostics/install_failure_diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/diagnostics/diagnostics_text.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/simulated_machine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace morvantel::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

platform::ToolResult Answer(int exit_code, std::string out) {
  platform::ToolResult result;
  result.exit_code = exit_code;
  result.standard_output = std::move(out);
  return result;
}

class InstallFailureDiagnosticsTest : public ::testing::Test {
 protected:
  InstallFailureDiagnosticsTest() {
    context_.InstanceName = "Default";
    context_.InstallDir = scratch_.path().string();
    context_.ServiceName = "Morvantel.Default.ApplicationService";
    context_.ChildLogPath = LogsFolder().string();
    context_.ManagementPort = platform::testing::UnusedLoopbackPort();
    tools_.respond = [this](const platform::ToolRequest& request) {
      if (request.arguments.starts_with("query")) return query_;
      if (request.arguments.starts_with("qc"))
        return Answer(0, "[SC] QueryServiceConfig SUCCESS\r\n");
      return Answer(0, "");
    };
  }

  fs::path LogsFolder() const { return scratch_ / "Apps" / "Instance" / "Default" / "Logs"; }
  void WriteLog(const std::string& name, const std::string& text,
                fs::file_time_type::duration age = {}) {
    const fs::path file = LogsFolder() / name;
    morvantel::testing::WriteFile(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }
  std::string Collect() {
    return InstallFailureDiagnostics::Collect(context_, DiagnosticsPlatform{tools_, clock_});
  }

  morvantel::testing::TempDir scratch_{"morvantel-diag"};
  InstallDiagnosticsContext context_;
  platform::testing::ScriptedToolRunner tools_;
  common::time::FakeClock clock_{*common::time::FromCivil({2026, 12, 14, 8, 5, 9, 0}), 60};
  platform::ToolResult query_ =
      Answer(0, "SERVICE_NAME: x\r\n        STATE              : 1  STOPPED\r\n");
};

TEST_F(InstallFailureDiagnosticsTest, ACrashedHostWithoutChildLogIsReportedSectionBySection) {
  WriteLog("service.txt", "a");
  WriteLog("notes.md", "b");
  const std::string port = std::to_string(context_.ManagementPort);

  const std::string report = Collect();

  EXPECT_THAT(report, ::testing::StartsWith(
                          "=== INSTALL DIAGNOSTICS (SETUP-E009) ===\r\n"
                          "Timestamp        : 2026-12-14 09:05:09 +01:00\r\n"
                          "Platform         : Windows\r\n"
                          "Instance         : Default\r\n"
                          "Install directory: <installdir>\r\n"
                          "Management port  : " +
                          port +
                          "\r\n"
                          "Service          : Morvantel.Default.ApplicationService\r\n\r\n"
                          "--- MANAGEMENT PORT " +
                          port +
                          " ---\r\n"
                          "listener : NONE - no process is bound to this port.\r\n"));
  EXPECT_THAT(report, HasSubstr("sc query Morvantel.Default.ApplicationService: (exit 0)\r\n"
                                "    SERVICE_NAME: x\r\n"
                                "            STATE              : 1  STOPPED\r\n"
                                "sc qc Morvantel.Default.ApplicationService: (exit 0)\r\n"));
  EXPECT_THAT(report, HasSubstr("searched: <installdir>/Apps/Instance/Default/Logs (directory)\r\n"
                                "state: NO CHILD LOG - the directory exists but holds no "
                                "'child-*.log' (2 other file(s) present)."));
  EXPECT_THAT(report, HasSubstr("marker : NONE (no 'child-*.failed' file)\r\n"));
  EXPECT_THAT(report, HasSubstr("--- LAST READINESS PROBE ERROR ---\r\n(none recorded)\r\n\r\n"));
  EXPECT_THAT(report, HasSubstr("* HOST CRASHING: the service is not running"));
  EXPECT_THAT(report, Not(HasSubstr("SILENT CHILD")));
  EXPECT_THAT(report, Not(HasSubstr(scratch_.path().string())));
  EXPECT_THAT(report, ::testing::EndsWith("\r\n\r\n=== END INSTALL DIAGNOSTICS ===\r\n"));
}

TEST_F(InstallFailureDiagnosticsTest, TheNewestOfSeveralChildLogsIsShownWithItsCount) {
  WriteLog("child-1.log", "old line", std::chrono::hours(2));
  WriteLog("CHILD-2.LOG", "newest line");
  WriteLog("child-3.log", "older line", std::chrono::hours(1));
  const std::string report = Collect();
  EXPECT_THAT(report, HasSubstr("file    : <installdir>/Apps/Instance/Default/Logs/CHILD-2.LOG\r\n"
                                "          (newest of 3 child log(s) in this directory)\r\n"
                                "last 1 line(s):\r\n    newest line\r\n"));
}

TEST_F(InstallFailureDiagnosticsTest, LongRunsOfStackFramesAreCut) {
  std::string log = "Unhandled exception. System.IO.FileNotFoundException: Could not find file x\n";
  for (int i = 0; i < 12; ++i) log += "   at Frame" + std::to_string(i) + "()\n";
  log += "exitCode=134\n";
  WriteLog("child-a.log", log);

  const std::string report = Collect();
  EXPECT_THAT(report, HasSubstr("       at Frame3()\r\n    ... (8 more stack frame(s) omitted)\r\n"
                                "    exitCode=134\r\n"));
  EXPECT_THAT(report, Not(HasSubstr("Frame4")));
  EXPECT_THAT(report,
              HasSubstr("* THE HOST DIED WITH AN EXCEPTION: System.IO.FileNotFoundException\r\n"
                        "  Could not find file x\r\n"
                        "  The supervisor recorded child exit code 134 (134 = SIGABRT: an "
                        "unhandled exception tore the process down).\r\n"));
  // The exception names a missing file, so the layout block follows the exception block.
  EXPECT_LT(report.find("THE HOST DIED"), report.find("* CONFIGURATION / LAYOUT"));
}

TEST_F(InstallFailureDiagnosticsTest, ASupervisorLineAloneNamesNoException) {
  WriteLog("child-a.log", "[sup] restarting after System.InvalidOperationException: boom\n");
  EXPECT_THAT(Collect(), Not(HasSubstr("THE HOST DIED")));
  WriteLog("child-a.log", "[sup] Unhandled exception: System.InvalidOperationException: boom\n");
  EXPECT_THAT(Collect(),
              HasSubstr("THE HOST DIED WITH AN EXCEPTION: System.InvalidOperationException"));
}

TEST_F(InstallFailureDiagnosticsTest, TheSupervisorsGiveUpMarkerTellsCrashFromSilence) {
  WriteLog("child-x.failed", "attempts=5\nlastExitCode=0\nlastProbeError=timeout\n");
  std::string report = Collect();
  EXPECT_THAT(report,
              HasSubstr("marker : <installdir>/Apps/Instance/Default/Logs/child-x.failed\r\n"
                        "         the supervisor EXHAUSTED its retry budget and gave up:\r\n"
                        "    attempts=5\r\n"));
  EXPECT_THAT(report, HasSubstr("* SUPERVISOR GAVE UP, CHILD ALIVE: 5 attempt(s) and no\r\n"));
  EXPECT_THAT(report, HasSubstr("  Last probe error recorded by the supervisor: timeout\r\n"));

  WriteLog("child-x.failed", "attempts=5\nlastExitCode=134\n");
  report = Collect();
  EXPECT_THAT(report, HasSubstr("* SUPERVISOR GAVE UP, CHILD CRASHING: the child exited with code "
                                "134 after 5 attempt(s). The host\r\n"));
}

TEST_F(InstallFailureDiagnosticsTest, TheInstallDirectoryIsMaskedInEverySpelling) {
  context_.InstallDir = "C:\\Morvantel";
  context_.LastProbeError = "GET c:\\morvantel\\Web failed; see C:/Morvantel/Logs";
  const std::string report = Collect();
  EXPECT_THAT(report, HasSubstr("Install directory: <installdir>\r\n"));
  EXPECT_THAT(report, HasSubstr("GET <installdir>\\Web failed; see <installdir>/Logs\r\n"));
  EXPECT_THAT(report, Not(HasSubstr("orvantel\\")));
}

TEST_F(InstallFailureDiagnosticsTest, ChildLogLinesThatHoldSecretsAreMasked) {
  WriteLog("child-a.log",
           "fail: Npgsql connection 'Host=db;Database=mv;Password=Pw-Secret-1' refused\n"
           "Authorization: Bearer eyJhbGciOi.secret.token\n"
           "\"ClientSecret\": \"cs-Secret-2\", \"token\": 'tk-Secret-3'\n"
           "Unhandled exception. System.Exception: login failed for pwd=Secret-4\n");
  const std::string report = Collect();
  for (const std::string secret :
       {"Pw-Secret-1", "eyJhbGciOi", "cs-Secret-2", "tk-Secret-3", "Secret-4"}) {
    EXPECT_THAT(report, Not(HasSubstr(secret))) << secret;
  }
  EXPECT_THAT(report, HasSubstr("Host=db;Database=mv;Password=***"));
  EXPECT_THAT(report, HasSubstr("Authorization: Bearer ***"));
}

TEST_F(InstallFailureDiagnosticsTest, AServiceThatDoesNotExistIsNotReportedAsCrashing) {
  query_ = Answer(1060, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n");
  const std::string report = Collect();
  EXPECT_THAT(report, HasSubstr("* SERVICE NOT REGISTERED: the host service does not exist."));
  EXPECT_THAT(report, Not(HasSubstr("HOST CRASHING")));
}

TEST_F(InstallFailureDiagnosticsTest, AListenerThatIsNotTheConsoleIsNamedAsTheSuspect) {
  const platform::testing::HeldPort held(/*listen=*/true);
  context_.ManagementPort = held.port();
  const std::string report = Collect();
  EXPECT_THAT(report, HasSubstr("listener : PRESENT - owner could not be resolved\r\n"));
  EXPECT_THAT(report, HasSubstr("* PORT IS OPEN BUT THE PROBE FAILED: something answers on this "
                                "port yet the\r\n  installer could not reach http://127.0.0.1:" +
                                std::to_string(held.port()) + "/. Either a foreign process\r\n"));
}

TEST_F(InstallFailureDiagnosticsTest, NothingToGoOnGivesTheSilentChildBlock) {
  context_.ChildLogPath = "";
  context_.ServiceName = "";
  const std::string report = Collect();
  EXPECT_THAT(report,
              HasSubstr("--- WINDOWS SERVICE '(not supplied)' ---\r\nunavailable: no service "
                        "name in the diagnostics context.\r\n"));
  EXPECT_THAT(
      report,
      HasSubstr("no child log path was supplied - the host is not teeing the Web.Base\r\n"));
  EXPECT_THAT(report, HasSubstr("* SILENT CHILD: nothing is listening"));
  EXPECT_TRUE(tools_.requests.empty());
}

TEST_F(InstallFailureDiagnosticsTest, AServiceQueryThatHangsIsShownAsUnavailable) {
  query_ = Answer(-1, "");
  query_.timed_out = true;
  const std::string report = Collect();
  EXPECT_THAT(report, HasSubstr("sc query Morvantel.Default.ApplicationService: unavailable: timed "
                                "out after 10 s\r\n"));
  EXPECT_EQ(tools_.requests.front().time_limit, std::chrono::milliseconds(10'000));
  EXPECT_EQ(tools_.requests.front().arguments, "query Morvantel.Default.ApplicationService");
}

TEST_F(InstallFailureDiagnosticsTest, AMissingLogFolderAndAMissingPathAreToldApart) {
  fs::remove_all(LogsFolder());
  context_.ChildLogPath = (LogsFolder() / "child.log").string();
  EXPECT_THAT(Collect(),
              HasSubstr("state: LOG DIRECTORY MISSING - <installdir>/Apps/Instance/Default/Logs "
                        "does not exist, so the child never got as far as opening a log.\r\n"));
}

TEST(DiagnosticsTextTest, LongLinesAreCutToThreeHundredCharacters) {
  const std::string line(310, 'x');
  EXPECT_EQ(Sanitize(line + "   ", ""), std::string(300, 'x') + " ...(truncated)");
  EXPECT_EQ(Sanitize("short \t", "/any"), "short");
}

}  // namespace
}  // namespace morvantel::core::diagnostics
