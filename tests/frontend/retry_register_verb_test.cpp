// The retry-register verb behind a whole Program run: a refusal is told as the verb tells
// every one, its message as one line of its own on standard error, with its exit code, and
// nothing of the queue is looked at before it.
#include "frontend/retry_register_verb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/machine/environment.h"
#include "tests/frontend/program_harness.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

// Marks a line as the verb's own. The trailing space belongs to the prefix, so cutting it leaves
// the bare message.
constexpr std::string_view kPrefix = "[retry-register] ";

// Each harness has its own scratch machine folder, and output gathers in the streams that Run
// hands to the verb. A test therefore builds one harness and calls Run once before it reads them.
struct RetryRegisterVerbHarness : ProgramHarness {
  RetryRegisterVerbHarness() {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the JSON is on disk before a run looks for it.
    std::ofstream(machine_folder.path() / "machine.json") << "{}";
    fs::create_directories(machine_folder.path() / "C");
  }

  // The run on the scratch machine, or with no machine at all.
  int Run(const Args& args, bool with_machine = true) {
    std::vector<platform::EnvironmentVariable> variables;
    // Without a machine the list stays empty, so the overlay adds no machine root; the
    // WithoutAMachine case rests on this.
    if (with_machine)
      variables.push_back({"MORVANTEL_MACHINE_ROOT", machine_folder.path().string()});
    const platform::EnvironmentLookup environment =
        platform::OverlayEnvironmentLookup(std::move(variables));
    // The seam must be set before Main, which reaches the verb through it. The lambda holds the
    // environment by value because it stays in the program after Run returns, while the streams,
    // folders and clock are reached through this harness.
    program.SetSeams(ProgramSeams{.retry_register = [this, environment](const CommandLine& line) {
      return RetryRegisterVerb(RetryRegisterServices{
                                   .out = out,
                                   .err = err,
                                   .executable_folder = folder.path(),
                                   .environment = environment,
                                   .clock = clock,
                                   .random = random,
                               })
          .RunRetryRegisterAsync(line);
    }});
    return program.Main(args);
  }

  // The verb's own lines in the text, without their prefix.
  static std::vector<std::string> VerbLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // getline cuts at the line feed only, so a line ended with CR LF still carries its carriage
      // return here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with(kPrefix)) lines.push_back(line.substr(kPrefix.size()));
    }
    return lines;
  }

  ::morvantel::testing::TempDir machine_folder;
};

// The line start is compared after VerbLines has cut the prefix, so it is written without it.
// Refused arguments end in exit code 2, the absent machine in 1.
struct RetryRegisterRefusalCase {
  const char* label;
  Args args;
  bool with_machine;
  int exit_code;
  std::string line_start;  // the refusal's line begins so
};

class RetryRegisterRefusalTest : public ::testing::TestWithParam<RetryRegisterRefusalCase> {};

TEST_P(RetryRegisterRefusalTest, IsTheRunsOneLineOnStandardErrorWithItsExitCode) {
  const RetryRegisterRefusalCase& c = GetParam();
  RetryRegisterVerbHarness harness;

  EXPECT_EQ(harness.Run(c.args, c.with_machine), c.exit_code) << harness.err.str();

  // ElementsAre with a single matcher also fixes the count: a refusal told twice, or followed by a
  // second prefixed line, fails. Lines without the prefix are not looked at.
  EXPECT_THAT(RetryRegisterVerbHarness::VerbLines(harness.err.str()),
              ElementsAre(StartsWith(c.line_start)));
  EXPECT_THAT(RetryRegisterVerbHarness::VerbLines(harness.out.str()), IsEmpty())
      << "nothing of the queue is told before the refusal";
}

// The label becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryRegisterRefusalTest,
    ::testing::Values(
        RetryRegisterRefusalCase{"UnknownOption",
                                 {"retry-register", "--instal-dir", "C:\\Other"},
                                 true,
                                 2,
                                 "Unknown option '--instal-dir' for retry-register. Did you mean "
                                 "'--install-dir'?"},
        RetryRegisterRefusalCase{
            "FolderTheRuleRefuses",
            {"retry-register", "--install-dir", "\\\\server\\share"},
            true,
            2,
            "installDir: Install directory '\\\\server\\share' is a network path"},
        RetryRegisterRefusalCase{"WithoutAMachine",
                                 {"retry-register", "--install-dir", "C:\\Morvantel"},
                                 false,
                                 1,
                                 "No simulated Windows machine"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::frontend
