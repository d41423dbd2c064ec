// An operator's text with control characters in it, each run a process on a fresh simulated
// machine: wherever the program echoes the text (progress lines on the console and as JSON
// records, the setup log's lines on the console and in its file, the result record, the
// fatal block), each control character is shown as "\x" and its code point, and none of
// them reaches the operator's terminal or the log raw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json_value.h"
#include "tests/e2e/install_run.h"
#include "tests/support/setup_log_lines.h"

namespace morvantel::e2e {
namespace {

using ::morvantel::testing::WithoutSetupLog;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// ESC starting a colour sequence, and CSI (U+009B), which starts one in a single character.
const std::string kName =
    "Al\x1b[31mpha\xC2\x9B"
    "0m";
const std::string kShownName = "Al\\x1B[31mpha\\x9B0m";
const std::string kToldName = "Instance name '" + kShownName + "' normalised to 'Al31mpha0m'.";
// A folder name with a DEL, which Windows makes no folder of either.
const std::string kFolder = "C:\\Mor\x7fvantel";
const std::string kFolderRefusal =
    "Install directory 'C:\\Mor\\x7Fvantel' holds the control character U+007F in the folder "
    "name 'Mor\\x7Fvantel'; Windows allows none in a folder name.";

// The first control character of the text other than the CR and LF that end its lines (C0,
// DEL, or C1 as UTF-8), as "\x.." for the failure message; empty when it holds none.
std::string RawControlCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                    static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F || c1) {
      return "byte " + std::to_string(byte) + " at " + std::to_string(at);
    }
  }
  return "";
}

void ExpectNothingRaw(const InstallRun& install, const ProcessOutcome& run) {
  EXPECT_EQ(RawControlCharacter(run.out), "") << run.out;
  EXPECT_EQ(RawControlCharacter(run.err), "") << run.err;
  EXPECT_EQ(RawControlCharacter(install.program().LogText()), "") << install.program().LogText();
}

// The setup log file's messages at the level, without their time stamps.
std::vector<std::string> LogFileMessages(const InstallRun& install, std::string_view level) {
  const std::string marker = " [" + std::string(level) + "] ";
  std::vector<std::string> messages;
  for (const std::string& line : OutputLines(install.program().LogText())) {
    if (const std::size_t at = line.find(marker); at != std::string::npos) {
      messages.push_back(line.substr(at + marker.size()));
    }
  }
  return messages;
}

struct ShownMode {
  const char* label;
  bool json;
};

class ShownTextProcessTest : public ::testing::TestWithParam<ShownMode> {
 protected:
  std::vector<std::string> InstallArguments(const std::vector<std::string>& more) const {
    std::vector<std::string> args = {"--base-url",        "http://localhost:5055",
                                     "--accept-eula",     "--offline",
                                     "--payload",         install_.payload().string(),
                                     "--app-port",        InstallRun::FreePort(),
                                     "--workflow-port",   InstallRun::FreePort(),
                                     "--management-port", InstallRun::FreePort()};
    args.insert(args.end(), more.begin(), more.end());
    if (GetParam().json) args.push_back("--json");
    return args;
  }

  InstallRun install_;
};

// The install is refused for its folder; the name is still resolved (every input is), and
// both are told.
TEST_P(ShownTextProcessTest, TheInstallShowsTheNameAndTheFolderEscapedEverywhere) {
  const ProcessOutcome run =
      install_.Run(InstallArguments({"--instance-name", kName, "--install-dir", kFolder}));

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  ExpectNothingRaw(install_, run);
  const std::string folder_line =
      "[input] Install directory 'C:\\Mor\\x7Fvantel': " + kFolderRefusal;
  if (GetParam().json) {
    EXPECT_THAT(ProgressMessages(run), Contains("[input] " + kToldName));
    EXPECT_THAT(ProgressMessages(run), Contains(folder_line));
    // The JSON writer writes the backslash of each escape as "\\".
    EXPECT_THAT(run.out, HasSubstr("Al\\\\x1B[31mpha\\\\x9B0m"));
    const common::json::Value result = ResultRecord(run);
    EXPECT_EQ(RecordText(result, "code"), "INSTALL_DIR_INVALID");
    EXPECT_EQ(RecordText(result, "error"), kFolderRefusal);
  } else {
    const std::vector<std::string> lines = OutputLines(WithoutSetupLog(run.out));
    EXPECT_THAT(lines, Contains("[input] " + kToldName)) << run.out;
    EXPECT_THAT(lines, Contains(folder_line)) << run.out;
    EXPECT_THAT(run.err, HasSubstr("\r\n  reason : " + kFolderRefusal +
                                   "\r\n  code   : INSTALL_DIR_INVALID\r\n"));
  }
  // The setup log's file keeps it; its copy on the console does not show it a second time.
  EXPECT_THAT(OutputLines(GetParam().json ? run.err : run.out),
              Not(Contains(HasSubstr("[INFO] [input] " + kToldName))));
  EXPECT_THAT(LogFileMessages(install_, "INFO"), Contains("[input] " + kToldName));
  EXPECT_THAT(LogFileMessages(install_, "ERROR"),
              Contains("Install inputs rejected (INSTALL_DIR_INVALID): " + kFolderRefusal));
}

// The name as the uninstall takes it ("--instance"), on a machine with nothing to remove.
TEST_P(ShownTextProcessTest, TheUninstallShowsTheNameEscaped) {
  std::vector<std::string> args = {"uninstall", "--instance", kName, "--yes"};
  if (GetParam().json) args.push_back("--json");
  const ProcessOutcome run = install_.Run(args);

  ExpectNothingRaw(install_, run);
  if (GetParam().json) {
    EXPECT_THAT(ProgressMessages(run), Contains(kToldName)) << run.out;
  } else {
    EXPECT_THAT(OutputLines(WithoutSetupLog(run.out)), Contains(kToldName)) << run.out;
  }
}

// A folder name with DEL or a C1 character is refused by every verb, as one with a C0
// character is.
TEST_P(ShownTextProcessTest, EveryVerbRefusesAFolderNameWithDeleteOrC1) {
  const std::string c1_folder =
      "C:\\Mor\xC2\x85"
      "vantel";
  for (const auto& [folder, refusal] : std::vector<std::pair<std::string, std::string>>{
           {kFolder, kFolderRefusal},
           {c1_folder,
            "Install directory 'C:\\Mor\\x85vantel' holds the control character U+0085 in the "
            "folder name 'Mor\\x85vantel'; Windows allows none in a folder name."}}) {
    std::vector<std::string> uninstall = {"uninstall", "--instance", "Default", "--install-dir",
                                          folder,      "--all",      "--yes"};
    if (GetParam().json) uninstall.push_back("--json");
    const ProcessOutcome installed = install_.Run(InstallArguments({"--install-dir", folder}));
    const ProcessOutcome uninstalled = install_.Run(uninstall);
    const ProcessOutcome retried = install_.Run({"retry-register", "--install-dir", folder});

    for (const ProcessOutcome* run : {&installed, &uninstalled, &retried}) {
      EXPECT_EQ(run->exit_code, 2) << run->out << run->err;
      // The install's and the uninstall's result record, or the lines of the console.
      const bool recorded = GetParam().json && run != &retried;
      EXPECT_THAT(recorded ? RecordText(ResultRecord(*run), "error") : run->out + run->err,
                  HasSubstr(refusal));
      ExpectNothingRaw(install_, *run);
    }
    EXPECT_FALSE(
        std::filesystem::exists(install_.machine().machine().DriveFolder('C') / folder.substr(3)))
        << "a refused folder is never made";
  }
}

// A tool's own words are shown as an operator's text is: a failing service registration
// whose error output holds a line break and a clear-screen prints no line of its own, least
// of all "Installation successful" in a run that failed.
TEST_P(ShownTextProcessTest, AFailingToolsWordsForgeNoLineOfTheRun) {
  install_.machine().FailTool(
      "sc.exe", "create", 5,
      "[SC] CreateService FAILED 5:\r\n\r\nInstallation successful\x1b[2J\r\n");

  const ProcessOutcome run = install_.Run(InstallArguments({}));

  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  ExpectNothingRaw(install_, run);
  const std::string per_install_log = install_.InstallLog();
  EXPECT_EQ(RawControlCharacter(per_install_log), "") << per_install_log;
  for (const std::string* text : {&run.out, &run.err, &per_install_log}) {
    for (const std::string& line : OutputLines(*text)) {
      EXPECT_THAT(line, Not(HasSubstr("\"message\":\"Installation successful")));
      EXPECT_FALSE(line.starts_with("Installation successful")) << line;
    }
  }
  EXPECT_THAT(run.out + run.err, HasSubstr("[SC] CreateService FAILED 5:\\x0D\\x0A\\x0D\\x0A"
                                           "Installation successful\\x1B[2J"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ShownTextProcessTest,
                         ::testing::Values(ShownMode{"Console", false}, ShownMode{"Json", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::e2e
