// How a run ends when its console does, as processes: the end of input at a question in a
// real (pseudo-)terminal, Ctrl-C and SIGTERM while the install works, and a standard output
// whose reader went away. Each ends as the operator meant it: nothing installed at a
// question, a cancelled install told how to finish it, a closed output changing nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/process_waits.h"
#include "tests/e2e/terminal_session.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Neither run lock is left: the folder's nor the instance name's (with its folders).
void ExpectNoRunLock(InstallRun& install) {
  EXPECT_FALSE(fs::exists(install.InstallDir() / "Setup" / "setup-run.lock"));
  EXPECT_FALSE(fs::exists(install.machine().root() / "C" / "ProgramData" / "morvantel-setup"));
}

// --- At a question, in a terminal ----------------------------------------------------------

struct QuestionCase {
  const char* name;
  bool accept_eula;
  std::string question;  // as the terminal shows it
  bool interrupt;        // Ctrl-C at the question, else Ctrl-D
  int exit_code;
  std::vector<std::string> said;
};

class QuestionEndProcessTest : public ::testing::TestWithParam<QuestionCase> {
 protected:
  InstallRun install_;
};

TEST_P(QuestionEndProcessTest, EndsTheRunAtTheQuestionWithNothingInstalled) {
  const QuestionCase& c = GetParam();
  std::map<std::string, std::string> variables = install_.environment();
  variables["TERM"] = "dumb";
  std::vector<std::string> args = {"--offline",  "--payload", install_.payload().string(),
                                   "--base-url", "http://x",  "--skip-services"};
  if (c.accept_eula) args.insert(args.begin(), "--accept-eula");
  const std::map<std::string, std::string> before = TreeContent(install_.machine().root());
  TerminalSession terminal(install_.program().folder() / "morvantel-setup", args, variables);

  terminal.ReadUntil(c.question);
  if (c.interrupt) {
    terminal.Interrupt();
  } else {
    terminal.EndInput();
  }
  const int exit_code = terminal.Wait();

  EXPECT_EQ(exit_code, c.exit_code) << terminal.Screen();
  for (const std::string& part : c.said) EXPECT_THAT(terminal.Screen(), HasSubstr(part));
  // No question after it was asked, none answered with its default.
  const std::string after = terminal.Screen().substr(terminal.Screen().find(c.question));
  EXPECT_THAT(after, Not(HasSubstr("Is this the MAIN installation?")));
  EXPECT_THAT(terminal.Screen(), Not(HasSubstr("Inputs resolved")));
  EXPECT_THAT(terminal.Screen(), Not(HasSubstr("EULA_REJECTED")));
  EXPECT_EQ(TreeContent(install_.machine().root()), before) << "nothing on the machine changed";
  ExpectNoRunLock(install_);
}

INSTANTIATE_TEST_SUITE_P(
    Questions, QuestionEndProcessTest,
    ::testing::Values(
        QuestionCase{"CtrlDAtTheFirstQuestion",
                     true,
                     "Install directory: (",
                     false,
                     2,
                     {"reason : input ended at Install directory; nothing was installed",
                      "code   : INPUT_ENDED"}},
        QuestionCase{"CtrlDAtTheAgreement",
                     false,
                     "Do you accept the agreement? [y/n] (n): ",
                     false,
                     2,
                     {"reason : input ended at Do you accept the agreement?; nothing was installed",
                      "code   : INPUT_ENDED"}},
        QuestionCase{"CtrlCAtTheFirstQuestion",
                     true,
                     "Install directory: (",
                     true,
                     130,
                     {"reason : The install was cancelled by Ctrl-C before it began; nothing was "
                      "installed.",
                      "code   : CANCELLED"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-D at the uninstall's "Remove instance 'Default'?" is nobody's answer either: the run
// ends as at the install's questions, with nothing removed and neither lock left.
TEST(ConfirmationEndProcessTest, CtrlDAtTheUninstallsQuestionRemovesNothing) {
  InstallRun install;
  const ProcessOutcome installed = install.Install({"--skip-services"});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  std::map<std::string, std::string> variables = install.environment();
  variables["TERM"] = "dumb";
  const std::map<std::string, std::string> before = TreeContent(install.machine().root());
  TerminalSession terminal(install.program().folder() / "morvantel-setup",
                           {"uninstall", "--instance", "Default", "--all"}, variables);

  terminal.ReadUntil("Remove instance 'Default'?");
  terminal.EndInput();
  const int exit_code = terminal.Wait();

  EXPECT_EQ(exit_code, 2) << terminal.Screen();
  EXPECT_THAT(terminal.Screen(),
              HasSubstr("reason : input ended at Remove instance 'Default'?; nothing was removed"));
  EXPECT_THAT(terminal.Screen(), HasSubstr("code   : INPUT_ENDED"));
  EXPECT_THAT(install.program().LogText(),
              HasSubstr("[INFO] Uninstall ended (INPUT_ENDED): input ended at Remove instance "
                        "'Default'?; nothing was removed"));
  EXPECT_THAT(install.program().LogText(), Not(HasSubstr("cancelled by the operator")));
  EXPECT_EQ(TreeContent(install.machine().root()), before) << "nothing on the machine changed";
  ExpectNoRunLock(install);
}

// --- While the install works ----------------------------------------------------------------

struct CancelCase {
  const char* name;
  int signal;
  std::string words;     // the stop request as the message names it
  std::string wait_for;  // the progress line after which the request comes
  bool services;         // the stability wait needs the hosts running
};

class CancelledInstallProcessTest : public ::testing::TestWithParam<CancelCase> {
 protected:
  // The same command each time: the same ports.
  std::vector<std::string> Command(bool force) const {
    std::vector<std::string> more = {"--app-port",        app_,       "--workflow-port", workflow_,
                                     "--management-port", management_};
    if (!GetParam().services) more.push_back("--skip-services");
    if (force) more.push_back("--force");
    return more;
  }

  InstallRun install_;
  const std::string app_ = InstallRun::FreePort();
  const std::string workflow_ = InstallRun::FreePort();
  const std::string management_ = InstallRun::FreePort();
};

TEST_P(CancelledInstallProcessTest, EndsWithAResultRecordNoLockAndTheRetryToldHowToFinish) {
  const CancelCase& c = GetParam();
  ProgramCopy::Started started = install_.StartInstall(Command(false), "-cancelled");
  ASSERT_TRUE(WaitFor([&] { return started.OutSoFar().find(c.wait_for) != std::string::npos; }))
      << started.OutSoFar();
  ::kill(started.pid(), c.signal);
  const ProcessOutcome cancelled = started.Wait();

  EXPECT_EQ(cancelled.exit_code, 130) << cancelled.out << cancelled.err;
  const common::json::Value result = ResultRecord(cancelled);  // the last line, and one only
  EXPECT_EQ(RecordText(result, "code"), "CANCELLED");
  EXPECT_EQ(RecordText(result, "failureCode"), "CANCELLED");
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("The install was cancelled by " + c.words + " before it finished."));
  EXPECT_THAT(RecordText(result, "error"),
              HasSubstr("run the same command with --force to finish the install"));
  ExpectNoRunLock(install_);
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "partial");

  const ProcessOutcome retry = install_.Install(Command(false));
  EXPECT_EQ(retry.exit_code, 2) << retry.out << retry.err;
  EXPECT_EQ(RecordText(ResultRecord(retry), "code"), "ALREADY_INSTALLED");
  EXPECT_THAT(RecordText(ResultRecord(retry), "error"),
              HasSubstr("by a run that did not finish (status partial). Run the same command "
                        "with --force to finish it"));

  const ProcessOutcome finished = install_.Install(Command(true));
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_EQ(RecordText(install_.Manifest(), "status"), "complete");
  ExpectNoRunLock(install_);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CancelledInstallProcessTest,
    ::testing::Values(
        CancelCase{"CtrlCInThePayloadStep", SIGINT, "Ctrl-C",
                   "Offline mode: skipping Store, using payload.zip", false},
        CancelCase{"SigtermInThePayloadStep", SIGTERM, "a termination request (SIGTERM)",
                   "Offline mode: skipping Store, using payload.zip", false},
        CancelCase{"CtrlCInTheStabilityWait", SIGINT, "Ctrl-C", "re-probing after", true},
        CancelCase{"SigtermInTheStabilityWait", SIGTERM, "a termination request (SIGTERM)",
                   "re-probing after", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A standard output whose reader went away -----------------------------------------------

// The whole command line of an offline install without services, "--json" or not.
std::vector<std::string> OfflineInstall(const InstallRun& install, bool json) {
  std::vector<std::string> args = {
      "--base-url", "http://localhost:5055",    "--accept-eula",  "--offline",
      "--payload",  install.payload().string(), "--skip-services"};
  if (json) args.push_back("--json");
  return args;
}

struct ClosedOutputCase {
  const char* name;
  bool json;
  int lines_read;  // before the reader goes away, as "| head -n" does
};

class ClosedOutputProcessTest : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedOutputProcessTest, TheInstallGoesOnAndCompletes) {
  const ClosedOutputCase& c = GetParam();
  InstallRun install;
  const ProgramCopy::Piped run =
      install.program().StartPiped(OfflineInstall(install, c.json), install.environment(), "");
  ASSERT_GE(run.pid, 0);
  int lines = 0;
  for (char byte = 0; lines < c.lines_read && ::read(run.read_end, &byte, 1) == 1;) {
    if (byte == '\n') ++lines;
  }
  ::close(run.read_end);
  int status = 0;
  ::waitpid(run.pid, &status, 0);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lines, c.lines_read);
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  ExpectNoRunLock(install);
  // The logs keep everything the console lost.
  EXPECT_THAT(install.program().LogText(), HasSubstr("[INFO] Install finished: ok=True, dir="));
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedOutputProcessTest,
                         ::testing::Values(ClosedOutputCase{"HeadFiveLines", false, 5},
                                           ClosedOutputCase{"JsonHeadOneLine", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run started without standard streams (">&- 2>&-", and "<&-" too) writes its lines
// nowhere and ends as it would have: installed, its logs holding every line.
struct ClosedStreamsCase {
  const char* name;
  bool json;
  std::vector<int> closed;
};

class ClosedStreamsProcessTest : public ::testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(ClosedStreamsProcessTest, TheInstallCompletesAsItWouldHave) {
  const ClosedStreamsCase& c = GetParam();
  InstallRun install;

  const ProcessOutcome run = install.program().RunWithClosed(
      c.closed, OfflineInstall(install, c.json), install.environment());

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(RecordText(install.Manifest(), "status"), "complete");
  ExpectNoRunLock(install);
  EXPECT_THAT(install.program().LogText(), HasSubstr("[INFO] Install finished: ok=True, dir="));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreamsProcessTest,
    ::testing::Values(ClosedStreamsCase{"JsonWithoutOutputAndErrors", true, {1, 2}},
                      ClosedStreamsCase{"ConsoleWithoutAnyStream", false, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing was started without services: the result record offers no portal either.
TEST(SkippedServicesResultProcessTest, TheResultRecordOffersNoPortal) {
  InstallRun install;
  const ProcessOutcome run = install.Install({"--skip-services"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const common::json::Value result = ResultRecord(run);
  const common::json::Value* portal = At(result, {"data", "portal"});
  ASSERT_NE(portal, nullptr);
  EXPECT_TRUE(portal->is_null());
  EXPECT_EQ(TextAt(result, {"data", "installedVersion"}), "v1.04.2");
}

}  // namespace
}  // namespace morvantel::e2e
