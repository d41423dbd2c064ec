// A calling program reads standard output of a "--json" run line by line and parses each
// line as JSON. The built program is run as a process, on roads that end in different
// ways, and every line it writes there must be a JSON object; the setup log's console
// copy goes to standard error instead, and the log file is the same in both modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "tests/e2e/program_process.h"
#include "tests/support/setup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace morvantel::e2e {
namespace {

using ::morvantel::testing::OutputLines;
using ::morvantel::testing::SetupLogLines;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct JsonRoad {
  const char* name;
  std::vector<std::string> args;
  bool elevated;
  int exit_code;
};

class JsonOutputProcessTest : public ::testing::TestWithParam<JsonRoad> {
 protected:
  JsonOutputProcessTest() {
    std::filesystem::create_directories(machine_.path() / "C");
    std::ofstream(machine_.path() / "machine.json")
        << "{\"elevated\": " << (GetParam().elevated ? "true" : "false") << "}";
  }

  ProcessOutcome Run(const std::vector<std::string>& args) const {
    return program_.Run(args, {{"MORVANTEL_MACHINE_ROOT", machine_.path().string()}});
  }

  ProgramCopy program_;
  ::morvantel::testing::TempDir machine_;
};

TEST_P(JsonOutputProcessTest, StandardOutputCarriesOnlyJsonRecordsAndTheLogGoesToStandardError) {
  const ProcessOutcome run = Run(GetParam().args);

  EXPECT_EQ(run.exit_code, GetParam().exit_code);
  for (const std::string& line : OutputLines(run.out)) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.starts_with("{"));
    EXPECT_TRUE(common::json::Parse(line).is_object());
  }
  const std::vector<std::string> logged = SetupLogLines(run.err);
  EXPECT_THAT(logged, Contains(HasSubstr(" [INFO] Bootstrapper started")));
  // The file takes the same lines as ever.
  for (const std::string& line : logged) {
    EXPECT_THAT(program_.LogText(), HasSubstr(line + "\r\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, JsonOutputProcessTest,
    ::testing::Values(JsonRoad{"NotElevated",
                               {"--json", "--base-url", "http://example.test", "--accept-eula"},
                               false,
                               2},
                      JsonRoad{"MissingArgument", {"--json"}, true, 2},
                      // Refused before anything is written: no store address is set.
                      JsonRoad{"OnlineWithoutAStoreAddress",
                               {"--json", "--base-url", "http://example.test", "--accept-eula",
                                "--force", "--web-server", "none"},
                               true,
                               2},
                      JsonRoad{"UninstallWithoutInstance", {"uninstall", "--json"}, true, 2}),
    [](const ::testing::TestParamInfo<JsonRoad>& info) { return std::string(info.param.name); });

// A failure no verb reports (here: no simulated machine to work on) still ends standard
// output on a result record; the operator's fatal block goes to standard error as ever.
class UnexpectedFailureProcessTest : public ::testing::TestWithParam<JsonRoad> {};

TEST_P(UnexpectedFailureProcessTest, EndsOnAnUnexpectedErrorResultRecord) {
  ProgramCopy program;
  const ProcessOutcome run = program.Run(GetParam().args, {{"MORVANTEL_MACHINE_ROOT", ""}});

  EXPECT_EQ(run.exit_code, GetParam().exit_code);
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_FALSE(lines.empty()) << run.err;
  std::vector<common::json::Value> records;
  for (const std::string& line : lines) records.push_back(common::json::Parse(line));
  const common::json::Value& result = records.back();
  ASSERT_NE(result.FindFirstExact("success"), nullptr) << run.out;
  EXPECT_FALSE(result.FindFirstExact("success")->as_bool());
  EXPECT_EQ(result.FindFirstExact("code")->as_string(), "UNEXPECTED_ERROR");
  EXPECT_EQ(result.FindFirstExact("failureCode")->as_string(), "UNEXPECTED_ERROR");
  EXPECT_THAT(result.FindFirstExact("error")->as_string(), HasSubstr("winsim init"));
  for (const common::json::Value& record : records) {
    EXPECT_EQ(record.FindFirstExact("correlationId")->as_string(),
              result.FindFirstExact("correlationId")->as_string());
  }
  EXPECT_THAT(run.err, HasSubstr("\r\nSetup could not continue.\r\n  reason : "));
  EXPECT_THAT(run.err, HasSubstr("  code   : UNEXPECTED_ERROR\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, UnexpectedFailureProcessTest,
    ::testing::Values(JsonRoad{"Install",
                               {"--json", "--base-url", "http://example.test", "--accept-eula",
                                "--skip-services"},
                               true,
                               1},
                      JsonRoad{"Uninstall", {"uninstall", "--instance", "A", "--json"}, true, 1}),
    [](const ::testing::TestParamInfo<JsonRoad>& info) { return std::string(info.param.name); });

// Console mode is unchanged: the setup log's console copy stays on standard output.
TEST(ConsoleOutputProcessTest, SetupLogLinesStayOnStandardOutput) {
  ProgramCopy program;
  ::morvantel::testing::TempDir machine;
  std::filesystem::create_directories(machine.path() / "C");
  std::ofstream(machine.path() / "machine.json") << "{\"elevated\": false}";

  const ProcessOutcome run = program.Run({"--base-url", "http://example.test", "--accept-eula"},
                                         {{"MORVANTEL_MACHINE_ROOT", machine.path().string()}});

  EXPECT_THAT(SetupLogLines(run.out), Contains(HasSubstr(" [INFO] Bootstrapper started")));
  EXPECT_THAT(SetupLogLines(run.err), IsEmpty());
}

}  // namespace
}  // namespace morvantel::e2e
