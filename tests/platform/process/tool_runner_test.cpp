#include "platform/process/tool_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process/line_assembler.h"
#include "platform/process/process_tree.h"
#include "platform/process/status_channel.h"
#include "platform/process/tool_run_logging.h"
#include "tests/support/platform_test_support.h"
#include "tests/support/scripted_tool_runner.h"
#include "tests/support/time_scale.h"

namespace morvantel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::morvantel::testing::TempDir;
using testing::ReadText;
using testing::WriteScript;

// Without a limit the request's time_limit stays empty; tests whose tool might hang pass one.
ToolRequest Request(std::string file, std::string arguments = "",
                    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  ToolRequest request;
  request.file = std::move(file);
  request.arguments = std::move(arguments);
  request.time_limit = limit;
  return request;
}

// Builds what a tool run would have returned, for the scripted runner to hand back.
ToolResult Result(int code, std::string out, std::string err, bool timed_out = false,
                  std::optional<std::string> kill_failure = std::nullopt) {
  ToolResult result;
  result.exit_code = code;
  result.standard_output = std::move(out);
  result.standard_error = std::move(err);
  result.timed_out = timed_out;
  result.kill_failure = std::move(kill_failure);
  return result;
}

// Long enough for a stand-in tool to write its pids and output before it hangs, even on
// a loaded machine; the tests read both after the kill.
const std::chrono::milliseconds kTimeToReachTheHang =
    morvantel::testing::Scaled(std::chrono::milliseconds{1000});

class ToolRunnerTest : public ::testing::Test {
 protected:
  // Writing a name again replaces the script, which lets one test run several bodies under the
  // same name.
  fs::path Tool(const std::string& name, const std::string& body) {
    return WriteScript(scratch_.path() / "bin" / name, body);
  }
  // The system folders stay on PATH after bin, because the scripts themselves call sleep, head, tr
  // and setsid.
  ProcessToolRunner RunnerWithBinOnPath() {
    ProcessToolRunnerOptions options;
    options.environment_overrides.push_back(
        {"PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin"});
    return ProcessToolRunner(options);
  }
  TempDir scratch_;
};

// The script prints the number of its arguments and then each one, with a bar after every item.
// The raw text must arrive unsplit with its quotes and blanks, so the count is 1; an empty text is
// passed as no argument at all, which prints 0|.
TEST_F(ToolRunnerTest, HandsTheRawArgumentStringOverAsOneArgument) {
  Tool("show.exe", R"(printf '%s|' "$#" "$@")");
  auto runner = RunnerWithBinOnPath();
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"(create "A B" binPath= "\"C:\X\h.exe\"")", R"(1|create "A B" binPath= "\"C:\X\h.exe\""|)"},
      {"  leading and trailing  ", "1|  leading and trailing  |"},
      {"", "0|"},
  };
  for (const auto& [arguments, expected] : cases) {
    const ToolResult result = runner.Run(Request("show.exe", arguments));
    EXPECT_EQ(result.standard_output, expected);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.timed_out);
  }
}

// The name is looked for as written, and a name without an extension also with .exe added.
TEST_F(ToolRunnerTest, FindsBareNamesOnThePathWithAndWithoutExe) {
  Tool("plain", "echo plain");
  Tool("windowsy.exe", "echo windowsy");
  auto runner = RunnerWithBinOnPath();
  EXPECT_EQ(runner.Run(Request("plain")).standard_output, "plain\n");
  EXPECT_EQ(runner.Run(Request("windowsy")).standard_output, "windowsy\n");
  EXPECT_EQ(runner.Run(Request("windowsy.exe")).standard_output, "windowsy\n");
  const auto path = (scratch_.path() / "bin").string();
  // The missing folder and the empty entry between the two colons do not end the search; the third
  // entry holds the tool.
  EXPECT_EQ(ResolveToolPath("windowsy", "/nonexistent::" + path, nullptr),
            scratch_.path() / "bin" / "windowsy.exe");
  EXPECT_EQ(ResolveToolPath("absent", path, nullptr), std::nullopt);
  // A name with an extension other than .exe is not given one.
  Tool("host.Service.exe", "true");
  // The file host.Service.exe is there, but .Service already counts as an extension, so nothing is
  // added and nothing is found.
  EXPECT_EQ(ResolveToolPath("host.Service", path, nullptr), std::nullopt);
}

TEST_F(ToolRunnerTest, AToolThatCannotStartThrowsFailedToStart) {
  auto runner = RunnerWithBinOnPath();
  try {
    runner.Run(Request("no-such-tool.exe"));
    // Reached when no exception came; without it a run that wrongly succeeded would pass.
    FAIL() << "no error";
  } catch (const ToolStartError& error) {
    EXPECT_STREQ(error.what(), "Failed to start no-such-tool.exe.");
  }
  // The file is on PATH but was written as plain text rather than through Tool, so finding the
  // name is not enough to start it.
  testing::WriteText(scratch_.path() / "bin" / "not-executable.exe", "#!/bin/sh\n");
  EXPECT_THROW(runner.Run(Request("not-executable.exe")), ToolStartError);
}

// A tool that asks for input (a prompt of its own) is told at once that there is none, so it
// never waits for an answer no one gives.
TEST_F(ToolRunnerTest, AToolReadingItsInputFindsItsEndAtOnce) {
  // read fails at the end of input and takes the else branch. The cat after it would hang on an
  // input left open, so reaching exit 4 proves that the input really ended.
  Tool("asks.exe", "if read answer; then echo \"got $answer\"; else echo none; fi; cat; exit 4");
  auto runner = RunnerWithBinOnPath();
  // The limit turns a tool that waits for input into a failed check instead of a test that never
  // ends.
  const ToolResult result = runner.Run(Request("asks.exe", "", 20s));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.standard_output, "none\n");
}

// If one stream were read to its end before the other, the tool would block on the full second
// pipe while the runner waited on the first. Eight rounds of 50000 bytes give the 400000 expected
// on each stream.
TEST_F(ToolRunnerTest, ReadsBothStreamsConcurrentlySoNeitherBlocksTheTool) {
  // Far more than a pipe holds, on both streams, written alternately.
  Tool("chatty.exe",
       "i=0; while [ $i -lt 8 ]; do head -c 50000 /dev/zero | tr '\\0' o; "
       "head -c 50000 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; exit 3");
  auto runner = RunnerWithBinOnPath();
  const ToolResult result = runner.Run(Request("chatty.exe", "", 20s));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.standard_output, std::string(400000, 'o'));
  EXPECT_EQ(result.standard_error, std::string(400000, 'e'));
}

// A POSIX exit status carries just the low 8 bits, so 1060 arrives as 1060 - 4 * 256 = 36. The
// tool can write the full number to the descriptor named in MORVANTEL_STATUS_FD, and it is
// believed when its low byte equals the exit status.
TEST_F(ToolRunnerTest, TakesTheFullCodeFromTheStatusChannel) {
  struct Case {
    std::string body;
    int expected;
  };
  // 4294967295 is the unsigned 32-bit spelling of -1, with low byte 255. -196608 is -3 * 65536, so
  // its low byte is 0 and agrees with exit 0. For 1073 the low byte, 49, does agree, so the
  // missing line end alone is what rejects it.
  const std::vector<Case> cases{
      {"echo 1060 >&$MORVANTEL_STATUS_FD; exit 36", 1060},  // 1060 & 0xFF == 36
      {"echo -196608 >&$MORVANTEL_STATUS_FD; exit 0", -196608},
      {"echo 4294967295 >&$MORVANTEL_STATUS_FD; exit 255", -1},
      {"exit 7", 7},
      // a report whose low byte disagrees with the exit status is stale
      {"echo 1060 >&$MORVANTEL_STATUS_FD; exit 0", 0},
      {"printf 1073 >&$MORVANTEL_STATUS_FD; exit 49", 49},  // no line end: no report
  };
  auto runner = RunnerWithBinOnPath();
  for (const auto& [body, expected] : cases) {
    Tool("status.exe", body);
    EXPECT_EQ(runner.Run(Request("status.exe")).exit_code, expected) << body;
  }
}

// The tool and its background child must both be gone afterwards, and what they wrote before the
// limit must still be in the result.
TEST_F(ToolRunnerTest, KillsTheWholeProcessGroupAtTheTimeLimit) {
  const fs::path pid_file = scratch_.path() / "pids";
  // $$ is the shell and $! the sleep it put in the background. The pids are written before any
  // output, so the test can look for both processes after the kill.
  Tool("hang.exe", "sleep 30 & echo $$ $! > '" + pid_file.string() +
                       "'; echo started; echo partial >&2; sleep 30");
  auto runner = RunnerWithBinOnPath();
  const ToolResult result = runner.Run(Request("hang.exe", "", kTimeToReachTheHang));
  EXPECT_TRUE(result.timed_out);
  // A killed tool has no exit code of its own; -1 stands in for it, and timed_out tells it apart
  // from a tool that reported -1.
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.kill_failure, std::nullopt);
  EXPECT_EQ(result.standard_output, "started\n");
  EXPECT_EQ(result.standard_error, "partial\n");
  std::istringstream pids(ReadText(pid_file));
  pid_t tool = 0, child = 0;
  pids >> tool >> child;
  // A pid still 0 means the script never got to write its file, and the checks below would then
  // prove nothing.
  ASSERT_GT(tool, 0);
  // The tool's pid also names its process group, so an empty list means that no member was left
  // running.
  EXPECT_TRUE(LiveGroupMembers(tool).empty());
  EXPECT_FALSE(IsProcessAlive(child));
}

// setsid moves the sleep into a session and group of its own, where a signal to the tool's group
// does not reach it. It has to be found as a descendant of the tool.
TEST_F(ToolRunnerTest, KillsDescendantsThatLeftTheGroup) {
  const fs::path pid_file = scratch_.path() / "escaped";
  Tool("escape.exe", "setsid sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30");
  auto runner = RunnerWithBinOnPath();
  const ToolResult result = runner.Run(Request("escape.exe", "", kTimeToReachTheHang));
  EXPECT_TRUE(result.timed_out);
  pid_t escaped = 0;
  std::istringstream(ReadText(pid_file)) >> escaped;
  ASSERT_GT(escaped, 0);
  EXPECT_FALSE(IsProcessAlive(escaped));
}

// The script ends one line with CR LF, one with a lone CR and the last with nothing. In CrLfLines
// form each comes out ending in CR LF, while on_line gets the same lines without their ends.
TEST_F(ToolRunnerTest, AppliesEnvironmentWorkingFolderAndLineForm) {
  Tool("env.exe", R"sh(printf '%s\r\n%s\rlast' "$GREETING" "$(pwd)")sh");
  auto runner = RunnerWithBinOnPath();
  std::vector<std::string> lines;
  ToolRequest request = Request("env.exe");
  request.extra_environment = {{"GREETING", "hello"}};
  request.working_directory = scratch_.path();
  request.output_form = ToolOutputForm::CrLfLines;
  request.on_line = [&](ToolStream, std::string_view line) { lines.emplace_back(line); };
  const ToolResult result = runner.Run(request);
  // The temporary folder may be reached through a symbolic link, so the expected text uses the
  // resolved path.
  const std::string folder = fs::canonical(scratch_.path()).string();
  EXPECT_EQ(result.standard_output, "hello\r\n" + folder + "\r\nlast\r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"hello", folder, "last"}));
}

// CR, LF and CR LF each end one line, wherever the pieces are cut. A CR at the end of one piece
// followed by LF in the next is a single line end, so "a\r" and "\nb" give a and b with no empty
// line between.
TEST(LineAssemblerTest, CutsAtEveryWindowsLineEndAcrossPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {{"a\r\nb\nc\rd"}, {"a", "b", "c", "d"}},
      {{"a\r", "\nb"}, {"a", "b"}},
      {{"a\r", "\r\n"}, {"a", ""}},
      {{"\n\n"}, {"", ""}},
      {{"x", "y", "\n"}, {"xy"}},
      {{""}, {}},
  };
  for (const auto& [pieces, expected] : cases) {
    std::vector<std::string> lines;
    LineAssembler assembler([&](std::string_view line) { lines.emplace_back(line); });
    for (const auto& piece : pieces) assembler.Feed(piece);
    // Delivers a last line that has no line end, such as the d in the first case. With no input at
    // all, no line is delivered.
    assembler.Finish();
    EXPECT_EQ(lines, expected) << ::testing::PrintToString(pieces);
  }
  EXPECT_EQ(ToCrLfLines("a\nb"), "a\r\nb\r\n");
}

// A number counts once its line is ended, so a half-written report is ignored. A later line that
// is no number does not hide the good one before it, and a number too large for 32 bits is
// refused.
TEST(StatusChannelTextTest, TakesTheLastCompleteNumber) {
  EXPECT_EQ(ParseStatusChannelText("1\n1060\n"), 1060);
  EXPECT_EQ(ParseStatusChannelText("1060\r\nx\n"), 1060);
  EXPECT_EQ(ParseStatusChannelText("1060"), std::nullopt);
  EXPECT_EQ(ParseStatusChannelText("99999999999\n"), std::nullopt);
  EXPECT_EQ(ParseStatusChannelText(""), std::nullopt);
  // 1060 is 4 * 256 + 36, and -1 has all its low eight bits set, which gives 255.
  EXPECT_EQ(ExitStatusForCode(1060), 36);
  EXPECT_EQ(ExitStatusForCode(-1), 255);
}

using ScriptedRunner = platform::testing::ScriptedToolRunner;

TEST(RunOrThrowLoggedTest, LogsTheCommandAndThrowsOnUnacceptedCodes) {
  std::vector<std::string> log;
  ToolLog sink = [&](std::string_view line) { log.emplace_back(line); };
  ScriptedRunner accepted(Result(1056, "", "  busy \r\n"));
  // 1056 is in the accepted list, so a nonzero code does not throw here. The run is still logged,
  // with the blanks and line end around busy trimmed.
  RunOrThrowLogged(accepted, Request("sc.exe", R"(start "S")"), sink, {1056});
  EXPECT_EQ(log, (std::vector<std::string>{R"([exec] sc.exe start "S" -> exit=1056 stderr=busy)"}));
  // Request sets no output form, so this checks the form the runner was actually handed.
  EXPECT_EQ(accepted.last().output_form, ToolOutputForm::CrLfLines);

  ScriptedRunner failing(Result(1053, "", "no answer\r\n"));
  try {
    // 1053 is not accepted, so the call throws. The callback gets the code, and its text is added
    // to the message as it is, which is why the hint brings its own separator.
    RunOrThrowLogged(failing, Request("sc.exe", R"(start "S")"), sink, {1056},
                     [](int code) { return code == 1053 ? std::string(" | hint") : ""; });
    FAIL() << "no error";
  } catch (const ToolCommandError& error) {
    EXPECT_STREQ(error.what(), "Command failed (1053): sc.exe start \"S\" -> no answer | hint");
    EXPECT_EQ(error.exit_code(), 1053);
  }
}

// A tool's own words are quoted on the one line of the run that quotes them: its line
// breaks and the sequences a terminal acts on escaped, so it can neither split the line
// nor print one of its own ("Installation successful" in a failed run).
TEST(RunOrThrowLoggedTest, AToolsWordsStayOnTheLineThatQuotesThem) {
  std::vector<std::string> log;
  ToolLog sink = [&](std::string_view line) { log.emplace_back(line); };
  ScriptedRunner failing(
      Result(5, "", "[SC] CreateService FAILED 5:\r\n\r\nInstallation successful\x1b[2J\r\n"));
  try {
    RunOrThrowLogged(failing, Request("sc.exe", R"(create "S")"), sink, {});
    FAIL() << "no error";
  } catch (const ToolCommandError& error) {
    // The closing line end is trimmed, while the breaks inside become \x0D\x0A. The escape
    // character becomes \x1B, leaving [2J as harmless text that no longer clears a screen.
    EXPECT_STREQ(error.what(),
                 "Command failed (5): sc.exe create \"S\" -> [SC] CreateService FAILED "
                 "5:\\x0D\\x0A\\x0D\\x0AInstallation successful\\x1B[2J");
  }
  // The log line is checked as well as the exception, because each quotes the tool's words
  // separately.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[exec] sc.exe create \"S\" -> exit=5 stderr=[SC] CreateService FAILED "
                     "5:\\x0D\\x0A\\x0D\\x0AInstallation successful\\x1B[2J"}));
}

// The request keeps the real arguments for the tool, while the display supplies the text shown in
// their place. Both the note in the result and the log lines must use the display.
TEST(RunOrThrowLoggedTest, ATimeOutIsNotedWithoutTheHiddenArguments) {
  std::vector<std::string> log;
  // A timed-out result whose kill also failed, so two log lines are due: the time-out and the kill
  // failure.
  ScriptedRunner hung(Result(-1, "ab\r\n", "", true, "stuck"));
  ToolRunDisplay display;
  display.arguments = "add K /d <1 assignment(s)>";
  display.user_name = "svc";
  // Unlike the RunOrThrowLogged tests, a result comes back here, with the time-out described in
  // its standard error.
  const ToolResult result = RunWithTimeoutReport(
      hung, Request("reg.exe", "add K /d SECRET=1", 360s),
      [&](std::string_view line) { log.emplace_back(line); }, display);
  // The line end counts, so "ab\r\n" is 4 characters. The error count is 0 because it is taken
  // before the note itself is added to standard error.
  const std::string note =
      "timed out after 360s and was killed (process tree). Awaited: 'reg.exe add K /d <1 "
      "assignment(s)>' to exit, run as 'svc'. Collected so far: stdout=4 char(s), stderr=0 "
      "char(s).";
  EXPECT_EQ(result.standard_error, "[timeout] " + note + "\r\n");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "[exec] TIMEOUT reg.exe add K /d <1 assignment(s)> -> " + note);
  EXPECT_EQ(log[1], "[exec] TIMEOUT kill of 'reg.exe' did not complete cleanly: stuck");
  for (const auto& line : log) EXPECT_EQ(line.find("SECRET"), std::string::npos);
}

TEST(TimeoutNoteTest, CountsWindowsCharactersAndFormatsTheLimit) {
  // The text is 7 bytes of UTF-8 but 1 + 1 + 2 = 4 UTF-16 units, since the emoji lies outside the
  // basic plane and takes two.
  EXPECT_EQ(Utf16Length("a\xC3\xA9\xF0\x9F\x98\x80"), 4u);  // a, é, one emoji as a pair
  // Whole seconds print without a decimal point, and fractions without closing zeros: 1250 ms
  // gives 1.25, not 1.250.
  EXPECT_EQ(FormatLimitSeconds(360000ms), "360");
  EXPECT_EQ(FormatLimitSeconds(300ms), "0.3");
  EXPECT_EQ(FormatLimitSeconds(1250ms), "1.25");
}

}  // namespace
}  // namespace morvantel::platform
