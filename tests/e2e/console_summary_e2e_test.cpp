// What an operator reads, as processes: the prompts of an interactive run in a real
// (pseudo-)terminal, which ask again with the value they first offered and ask for a port
// until it is usable or the input ends; and the closing lines of an install, which name the
// setup log and the per-install log, whose last line tells how a failed run ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/terminal_session.h"

namespace morvantel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An interactive install in a terminal of its own, offline from the sample payload without
// services, on the given application port.
class TerminalInstallTest : public ::testing::Test {
 protected:
  std::unique_ptr<TerminalSession> Start(const std::string& app_port) {
    std::map<std::string, std::string> variables = install_.environment();
    variables["TERM"] = "dumb";  // plain text, no colour codes between the words
    return std::make_unique<TerminalSession>(
        install_.program().folder() / "morvantel-setup",
        std::vector<std::string>{"--base-url", "http://localhost:5055", "--accept-eula",
                                 "--offline", "--payload", install_.payload().string(),
                                 "--environment", "Production", "--skip-services", "--app-port",
                                 app_port, "--workflow-port", InstallRun::FreePort(),
                                 "--management-port", InstallRun::FreePort()},
        variables);
  }

  // Answers the questions before the ports: the folder (a refused one, then Enter), the
  // role and the name (Enter each). Returns the folder's two offered defaults.
  static std::vector<std::string> AnswerUpToThePorts(TerminalSession& terminal) {
    std::vector<std::string> offered;
    terminal.ReadUntil("Install directory: (");
    offered.push_back(terminal.ReadUntil(") "));
    terminal.Type("C:\\bad|name");
    terminal.ReadUntil("Install directory: (");
    offered.push_back(terminal.ReadUntil(") "));
    terminal.Type("");
    terminal.ReadUntil("Is this the MAIN installation? [y/n] (y): ");
    terminal.Type("");
    terminal.ReadUntil("Instance name: (Default) ");
    terminal.Type("");
    return offered;
  }

  // The default a refused port's next question offers.
  static std::string NextPortDefault(TerminalSession& terminal) {
    terminal.ReadUntil("Application port (");
    terminal.ReadUntil("): (");
    return terminal.ReadUntil(") ");
  }

  InstallRun install_;
};

TEST_F(TerminalInstallTest, RefusedAnswersAreAskedAgainWithTheFirstDefaultAndTheInstallGoesOn) {
  const platform::testing::HeldPort foreign(/*listen=*/true);
  ASSERT_TRUE(foreign.ok());
  const std::string held = std::to_string(foreign.port());
  const std::unique_ptr<TerminalSession> terminal = Start(held);

  const std::vector<std::string> folders = AnswerUpToThePorts(*terminal);
  EXPECT_EQ(folders[1], folders[0]) << "the refused folder is not offered back";
  EXPECT_THAT(folders[0], Not(HasSubstr("bad")));

  terminal->ReadUntil("Application port: (");
  const std::string suggested = terminal->ReadUntil(") ");
  // Four refused answers, one more than the three that used to end the run, each asked
  // again with the first suggestion; then Enter takes it.
  for (const std::string& answer : std::vector<std::string>{"abc", "80", held, "x"}) {
    terminal->Type(answer);
    EXPECT_EQ(NextPortDefault(*terminal), suggested) << answer;
  }
  terminal->Type("");
  EXPECT_EQ(terminal->Wait(), 0) << terminal->Screen();

  const std::string port = suggested.substr(0, suggested.size() - 2);
  EXPECT_EQ(TextAt(install_.Manifest(), {"ports", "app"}), port);
  // Nothing was started, so no address is offered.
  EXPECT_THAT(terminal->Screen(),
              HasSubstr("  Management UI                     : none - services were skipped "
                        "(--skip-services)"));
  EXPECT_THAT(terminal->Screen(), Not(HasSubstr("http://127.0.0.1:")));
  EXPECT_THAT(terminal->Screen(), HasSubstr("Setup log: "));
  EXPECT_THAT(terminal->Screen(), HasSubstr("Install log: "));
}

TEST_F(TerminalInstallTest, TheEndOfInputAtAPortQuestionEndsTheRunWithNothingInstalled) {
  const platform::testing::HeldPort foreign(/*listen=*/true);
  ASSERT_TRUE(foreign.ok());
  const std::unique_ptr<TerminalSession> terminal = Start(std::to_string(foreign.port()));
  AnswerUpToThePorts(*terminal);
  terminal->ReadUntil("Application port: (");
  terminal->ReadUntil(") ");
  for (const std::string_view answer : {"abc", "def", "ghi"}) {
    terminal->Type(answer);
    NextPortDefault(*terminal);
  }
  terminal->EndInput();
  EXPECT_EQ(terminal->Wait(), 2) << terminal->Screen();
  EXPECT_THAT(terminal->Screen(),
              HasSubstr("input ended at Application port ('ghi' is not a number.); nothing was "
                        "installed"));
  EXPECT_THAT(terminal->Screen(), HasSubstr("INPUT_ENDED"));
  EXPECT_FALSE(fs::exists(install_.ManifestPath()));
}

// The one per-install log of the default folder.
fs::path InstallLogFile(const InstallRun& install) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(install.InstallDir() / "Logs")) {
    files.push_back(entry.path());
  }
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? fs::path() : files.front();
}

TEST(InstallClosingLinesProcessTest, ACompletedInstallNamesBothLogsLast) {
  InstallRun install;
  const ProcessOutcome run = install.Install({"--skip-services"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const fs::path setup_log = install.program().folder() / "logs";
  const std::vector<std::string> closing = ClosingMessages(run);
  ASSERT_GE(closing.size(), 2u) << run.out;
  EXPECT_THAT(closing[0], StartsWith("Setup log: " + setup_log.string()));
  EXPECT_TRUE(fs::exists(closing[0].substr(std::string("Setup log: ").size())));
  EXPECT_EQ(closing[1], "Install log: " + InstallLogFile(install).string());
  // The result record stays last.
  EXPECT_EQ(RecordText(ResultRecord(run), "code"), "OK");
}

TEST(InstallClosingLinesProcessTest, AFailedInstallsLogEndsWithItsFailure) {
  InstallRun install;
  const fs::path damaged = install.MakePayloadVariant("bad-digest", {"--bad-digest"});
  const ProcessOutcome run = install.Install({"--skip-services", "--payload", damaged.string()});
  ASSERT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::string error = RecordText(ResultRecord(run), "error");
  const std::vector<std::string> closing = ClosingMessages(run);
  ASSERT_GE(closing.size(), 2u) << run.out;
  EXPECT_EQ(closing[1], "Install log: " + InstallLogFile(install).string());
  // Its manifest says it did not finish, and the last line says how to go on from there.
  EXPECT_THAT(closing.back(), StartsWith("Unfinished: " + install.ManifestPath().string() +
                                         " records what this run did (status partial)."));
  const std::vector<std::string> logged = InstallRun::InstallLogMessages(install.InstallDir());
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Install failed: " + error);
  EXPECT_THAT(install.program().LogText(), HasSubstr("[ERROR] Install failed: " + error));
}

}  // namespace
}  // namespace morvantel::e2e
