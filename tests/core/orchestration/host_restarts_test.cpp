/*
 * Checks the restart of an instance's two services and the recycle of its web portal pool on a
 * simulated machine. A test shapes tool replies through answer_first, where nullopt passes a
 * request on, then calls RestartInstanceHosts or TryRecycleIisAppPool and reads the recorded
 * requests and the sink's lines. The recycle is only attempted once appcmd.exe exists, so tests
 * that need it write an empty file there first. Failures show up as sink lines and not as
 * exceptions, which is why the assertions are about warnings.
 */
#include "core/orchestration/host_restarts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/install_test_machine.h"
#include "tests/support/instance_names.h"
#include "tests/support/test_files.h"

namespace morvantel::core::orchestration {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class HostRestartsTest : public ::testing::Test {
 protected:
  // The name East is what turns into Morvantel.East.* in the service and pool names expected
  // below.
  HostRestartsTest() { deploy_.InstanceName = morvantel::testing::ParsedName("East"); }
  std::vector<std::string> Warnings() const { return machine_.sink.StartingWith("[warn] "); }

  testing::InstallTestMachine machine_;
  deploy::FrameworkDeployOptions deploy_;
};

TEST_F(HostRestartsTest, BothServicesRestartAndThePoolIsRecycledAsOneQuotedArgument) {
  // The content does not matter, only that a file exists at this path.
  morvantel::testing::WriteFile(machine_.AppCmd(), "");
  machine_.answer_first =
      [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    // The blanks in front and the line break behind are there to be trimmed: the log line below
    // shows the text from ERROR to the closing bracket.
    if (request.file.ends_with("appcmd.exe"))
      return Answer(1168, "", "  ERROR ( message:not found. )\r\n");
    return std::nullopt;
  };

  RestartInstanceHosts(deploy_, &machine_.sink, machine_.Platform());

  EXPECT_TRUE(machine_.sink.Has("Restarting Morvantel.East.ApplicationService (base-app install)"));
  EXPECT_TRUE(machine_.sink.Has("Restarting Morvantel.East.WorkflowService (base-app install)"));
  const auto recycles = machine_.RequestsTo("appcmd.exe");
  // Stops the test here if the count is wrong, since the next lines index the first request.
  ASSERT_EQ(recycles.size(), 1u);
  EXPECT_EQ(recycles[0].arguments, "recycle apppool \"Morvantel.East.WebPortalPool\"");
  EXPECT_EQ(recycles[0].time_limit, std::chrono::milliseconds(60'000));
  EXPECT_TRUE(machine_.sink.Has(
      "[exec] appcmd recycle apppool \"Morvantel.East.WebPortalPool\" -> exit=1168 stderr=ERROR "
      "( message:not found. )"));
  // Exit code 1168 ends in the [exec] line alone, as for an unpublished pool in the table further
  // down.
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(HostRestartsTest, APoolNameWithAQuoteStaysOneArgument) {
  morvantel::testing::WriteFile(machine_.AppCmd(), "");
  // The inner quotes must reach the tool as \" inside the outer pair. Unescaped, the quote before
  // x would end the argument and /commit:apphost would be read as a switch of its own.
  TryRecycleIisAppPool("Pool \"x\" /commit:apphost", true, &machine_.sink, machine_.Platform());
  EXPECT_EQ(machine_.RequestsTo("appcmd.exe").at(0).arguments,
            "recycle apppool \"Pool \\\"x\\\" /commit:apphost\"");
}

TEST_F(HostRestartsTest, AServiceThatCannotRestartOnlyWarnsAndTheOtherStillDoes) {
  machine_.answer_first =
      [](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    // Only the verb is matched, so the stop and the query fail for both services alike. 1060 is
    // the Windows code for a service that does not exist.
    if (request.arguments.starts_with("stop"))
      return Answer(1060, "", "[SC] OpenService FAILED 1060:");
    if (request.arguments.starts_with("query")) return Answer(1060);
    return std::nullopt;
  };
  RestartInstanceHosts(deploy_, &machine_.sink, machine_.Platform());
  // One warning for each service, in restart order. The second one proves that the first failure
  // did not end the run.
  ASSERT_EQ(Warnings().size(), 2u);
  EXPECT_THAT(Warnings()[0],
              ::testing::StartsWith(
                  "[warn] Restart of 'Morvantel.East.ApplicationService' failed (non-fatal): "));
  EXPECT_THAT(Warnings()[1],
              ::testing::StartsWith(
                  "[warn] Restart of 'Morvantel.East.WorkflowService' failed (non-fatal): "));
  // A machine without IIS has no appcmd.exe and says nothing about the pool.
  EXPECT_TRUE(machine_.RequestsTo("appcmd.exe").empty());
  EXPECT_THAT(machine_.sink.lines, ::testing::Not(::testing::Contains(HasSubstr("appcmd"))));
}

TEST_F(HostRestartsTest, ARecycleThatCannotStartWarns) {
  morvantel::testing::WriteFile(machine_.AppCmd(), "");
  // The tool fails to launch at all, so there is no exit code to show and the warning carries the
  // words "(non-fatal)" in its place.
  machine_.tools.cannot_start = true;
  TryRecycleIisAppPool("P", true, &machine_.sink, machine_.Platform());
  EXPECT_THAT(machine_.sink.lines,
              ElementsAre(::testing::StartsWith(
                  "[warn] appcmd recycle apppool \"P\" failed (non-fatal): ")));
}

// A recycle that fails leaves the portal without what it was to load: a warning of the run,
// the tool's words shown as one line. Only a pool the run does not publish may be missing.
struct RecycleAnswer {
  int exit_code;
  // Whether the run publishes the pool, handed on as the second argument of TryRecycleIisAppPool.
  bool published;
  bool warns;
};

class PoolRecycleAnswerTest : public HostRestartsTest,
                              public ::testing::WithParamInterface<RecycleAnswer> {};

TEST_P(PoolRecycleAnswerTest, AFailedRecycleWarnsUnlessAnUnpublishedPoolIsMissing) {
  const RecycleAnswer answer = GetParam();
  morvantel::testing::WriteFile(machine_.AppCmd(), "");
  machine_.answer_first =
      [&](const platform::ToolRequest& request) -> std::optional<platform::ToolResult> {
    if (!request.file.ends_with("appcmd.exe")) return std::nullopt;
    // An escape byte, an inner line break and a trailing one. The first two must come out as
    // visible \x1B and \x0D\x0A, while the trailing break is dropped.
    return Answer(answer.exit_code, "", "ERROR \x1b[2J( denied )\r\nInstallation successful\r\n");
  };

  TryRecycleIisAppPool("P", answer.published, &machine_.sink, machine_.Platform());

  // Holds for lines of every kind, so it runs before the early return of the cases without a
  // warning.
  for (const std::string& line : machine_.sink.lines) {
    EXPECT_EQ(line.find_first_of("\x1b\r\n"), std::string::npos) << line;
  }
  if (!answer.warns) {
    EXPECT_TRUE(Warnings().empty());
    return;
  }
  EXPECT_THAT(Warnings(),
              ElementsAre("[warn] appcmd recycle apppool \"P\" failed (" +
                          std::to_string(answer.exit_code) +
                          "): ERROR \\x1B[2J( denied )\\x0D\\x0AInstallation successful The web "
                          "portal loads the new base applications once its pool is recycled."));
}

// Code 5 warns whether or not the pool is published. Code 1168 warns for a published pool and is
// silent for an unpublished one. Code 0 is silent although the reply still has error text, so the
// exit code decides and not the text.
INSTANTIATE_TEST_SUITE_P(Answers, PoolRecycleAnswerTest,
                         ::testing::Values(RecycleAnswer{5, true, true},
                                           RecycleAnswer{5, false, true},
                                           RecycleAnswer{1168, true, true},
                                           RecycleAnswer{1168, false, false},
                                           RecycleAnswer{0, true, false}));

}  // namespace
}  // namespace morvantel::core::orchestration
