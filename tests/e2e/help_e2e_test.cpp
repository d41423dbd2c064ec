// Runs the built program as a process. Each test copies the executable into a scratch
// folder and runs the copy: the setup log's "logs" folder lies beside the executable, so
// a copy keeps the build folder clean and gives every test a fresh, known log folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "frontend/program.h"
#include "tests/e2e/program_process.h"
#include "tests/support/param_names.h"
#include "tests/support/setup_log_lines.h"

namespace morvantel::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string UsageText() {
  std::ostringstream usage;
  frontend::Program::WriteUsage(usage);
  return usage.str();
}

// The UTC time of a setup-log line: seven fraction digits and "Z".
constexpr char kLogStamp[] = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}Z)";

class ProgramProcessTest : public ::testing::Test {
 protected:
  ProcessOutcome Run(const std::vector<std::string>& args) const { return program_.Run(args); }
  stdfs::path LogsFolder() const { return program_.folder() / "logs"; }

  ProgramCopy program_;
};

class HelpProcessTest : public ProgramProcessTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HelpProcessTest, PrintsTheUsageAfterTheStartLineAndExitsZero) {
  const ProcessOutcome outcome = Run(GetParam());

  EXPECT_EQ(outcome.exit_code, 0);
  const std::string start_line = std::string(kLogStamp) + R"( \[INFO\] Bootstrapper started\r\n)";
  const std::string usage = UsageText();
  ASSERT_GE(outcome.out.size(), usage.size());
  // The setup log's console copy: standard output, or standard error in "--json" mode.
  const bool json = std::ranges::find(GetParam(), "--json") != GetParam().end();
  const std::string before_usage =
      json ? outcome.err : outcome.out.substr(0, outcome.out.size() - usage.size());
  EXPECT_TRUE(std::regex_match(before_usage, std::regex(start_line))) << before_usage;
  EXPECT_THAT(json ? outcome.out.substr(0, outcome.out.size() - usage.size()) : outcome.err,
              IsEmpty());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - usage.size()), usage);

  // The same start line is the only content of the day's file in the new "logs" folder.
  std::vector<stdfs::path> files;
  for (const auto& entry : stdfs::directory_iterator(LogsFolder())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(setup-\d{8}\.log)")));
  EXPECT_TRUE(std::regex_match(common::fs::ReadWholeFile(files[0]), std::regex(start_line)));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HelpProcessTest,
    ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-H"},
                      std::vector<std::string>{"Help"},
                      std::vector<std::string>{"uninstall", "--help"},
                      std::vector<std::string>{"--help=yes"},
                      std::vector<std::string>{"retry-register", "--HELP=1"},
                      std::vector<std::string>{"--json", "--instance-name", "HELP"}),
    morvantel::test_names::NamedByText([](const std::vector<std::string>& c) {
      return std::accumulate(c.begin(), c.end(), std::string(),
                             [](std::string all, const std::string& a) { return all + " " + a; });
    }));

class BlockedLogsFolderTest : public ProgramProcessTest,
                              public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(BlockedLogsFolderTest, EndsWithTheFatalBlockAndExitCodeOneInEitherMode) {
  std::ofstream(LogsFolder()) << "a file where the folder should be";

  const ProcessOutcome outcome = Run(GetParam());

  EXPECT_EQ(outcome.exit_code, 1);
  const std::string fatal = ::morvantel::testing::WithoutSetupLog(outcome.err);
  EXPECT_THAT(fatal, ::testing::StartsWith("\r\nSetup could not continue.\r\n  reason : "));
  EXPECT_THAT(fatal, ::testing::EndsWith("\r\n  code   : UNEXPECTED_ERROR\r\n\r\n"));
  EXPECT_THAT(fatal, Not(HasSubstr("details")));
  // The setup log's console copy: standard output, or standard error in "--json" mode.
  const bool json = std::ranges::find(GetParam(), "--json") != GetParam().end();
  const std::string logged =
      json ? outcome.err.substr(0, outcome.err.size() - fatal.size()) : outcome.out;
  EXPECT_TRUE(std::regex_match(
      logged,
      std::regex(std::string(kLogStamp) + R"( \[ERROR\] Unhandled exception: [^\r\n]+\r\n)")))
      << logged;
  if (json) {
    // A calling program's last line is still a result record.
    const std::string record_start = R"({"success":false,"code":"UNEXPECTED_ERROR",)";
    EXPECT_THAT(outcome.out, ::testing::StartsWith(record_start));
    EXPECT_EQ(outcome.out.find("\r\n"), outcome.out.size() - 2) << outcome.out;
  } else {
    EXPECT_THAT(outcome.out, Not(HasSubstr("{")));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, BlockedLogsFolderTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--json", "--accept-eula"}),
                         morvantel::test_names::NamedByText([](const std::vector<std::string>& c) {
                           return std::accumulate(
                               c.begin(), c.end(), std::string(),
                               [](std::string all, const std::string& a) { return all + " " + a; });
                         }));

}  // namespace
}  // namespace morvantel::e2e
