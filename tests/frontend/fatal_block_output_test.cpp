// The fatal block an operator reads on standard error, and the refusal report that hands a
// refused run to both audiences and the setup log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/logging/logger.h"
#include "frontend/console_records.h"
#include "frontend/program.h"
#include "tests/frontend/program_harness.h"

namespace morvantel::frontend {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// One fixed id serves the inputs and the expected texts, so a test can look for it letter by
// letter in the block and in the JSON record.
constexpr char kFatalBlockId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// --- The fatal block ----------------------------------------------------------------------

struct FatalCase {
  std::string name;
  std::optional<std::string> message;
  std::optional<std::string> correlation_id;
  // The text expected after "reason :", with the break and indent of a wrapped reason already in
  // it.
  std::string reason;
  std::string id_line;  // empty when the block has none

  // A failing case is shown by its name; the long reasons would otherwise flood the test's output.
  friend void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }
};

class FatalBlockTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalBlockTest, WritesTheBlockOnStandardErrorWithoutDetailsBeforeTheLogOpened) {
  ProgramHarness harness;
  // The logger of this harness was not initialized, so there is no log file to name and the
  // expected text has no details line.
  harness.program.WriteFatal("INSTALL_ERROR", GetParam().message, GetParam().correlation_id, false);
  // The whole of standard error is compared, which also pins the blank line before and after the
  // block and the CR LF at each line's end.
  EXPECT_EQ(harness.err.str(), "\r\nSetup could not continue.\r\n  reason : " + GetParam().reason +
                                   "\r\n  code   : INSTALL_ERROR\r\n" + GetParam().id_line +
                                   "\r\n");
  EXPECT_THAT(harness.out.str(), IsEmpty());
}

// Exactly the number of characters one reason line holds, so one more of them would make the
// reason wrap.
const std::string k200(200, 'x');
// The line break and the indent of a reason's next line.
const std::string kContinued = "\r\n           ";
// The id line carries its own line break: a case without an id passes an empty string, and no
// blank line is left in its place.
const std::string kFatalBlockIdLine = std::string("  id     : ") + kFatalBlockId + "\r\n";

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The cases fix how a reason is laid out. Each CR and each LF becomes a blank of its own, so
// "a\r\nb" keeps two blanks, and a reason with nothing left after trimming gets the general
// sentence. For the wrap at 200, forty times "word" with the blanks between them is 40 * 4 + 39 =
// 199 characters; the next word would end at 204, so the break falls on the blank before it and
// five words go to the next line. The é is two bytes in UTF-8, so a count of bytes would break
// after 100 of them.
INSTANTIATE_TEST_SUITE_P(
    Messages, FatalBlockTest,
    ::testing::Values(
        FatalCase{"Plain", "disk full", kFatalBlockId, "disk full", kFatalBlockIdLine},
        FatalCase{"LineBreaksBecomeBlanks", "a\r\nb", kFatalBlockId, "a  b", kFatalBlockIdLine},
        FatalCase{"Trimmed", " \t padded\n", kFatalBlockId, "padded", kFatalBlockIdLine},
        FatalCase{"ExactlyTwoHundredOnOneLine", k200, kFatalBlockId, k200, kFatalBlockIdLine},
        // A longer reason is shown whole: it goes on in the next line, in the value column.
        FatalCase{"ALongerWordGoesOnInTheNextLine", std::string(250, 'y'), kFatalBlockId,
                  std::string(200, 'y') + kContinued + std::string(50, 'y'), kFatalBlockIdLine},
        FatalCase{"WrapCountsCharactersNotBytes", Repeat("\u00e9", 201), kFatalBlockId,
                  Repeat("\u00e9", 200) + kContinued + "\u00e9", kFatalBlockIdLine},
        FatalCase{"WordsBreakAtTheLastBlankThatFits",
                  Repeat("word ", 45) + "Run the same command with --force to finish it.",
                  kFatalBlockId,
                  Repeat("word ", 39) + "word" + kContinued + Repeat("word ", 5) +
                      "Run the same command with --force to finish it.",
                  kFatalBlockIdLine},
        FatalCase{"ABlankRightAfterALineIsWhereItBreaks", k200 + " " + "next step", kFatalBlockId,
                  k200 + kContinued + "next step", kFatalBlockIdLine},
        FatalCase{"OnlyLineBreaksAndBlanks", "\r\n \n\r ", kFatalBlockId,
                  "An unexpected error occurred.", kFatalBlockIdLine},
        FatalCase{"AbsentMessage", std::nullopt, kFatalBlockId, "An unexpected error occurred.",
                  kFatalBlockIdLine},
        FatalCase{"NoCorrelationId", "m", std::nullopt, "m", ""},
        FatalCase{"EmptyCorrelationId", "m", "", "m", ""}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

// The suite above runs as Messages/FatalBlockTest, so this plain test can share the name without
// mixing two fixtures in one suite.
TEST(FatalBlockTest, NamesTheSetupLogFileOnceItIsOpen) {
  ProgramHarness harness;
  // Initializing the logger is what makes the difference to the cases above: the block now ends
  // with the log file's path. No id is given, so the details line follows the code directly.
  harness.logger.Initialize(harness.folder.path());
  harness.program.WriteFatal("UNEXPECTED_ERROR", "boom", std::nullopt, false);
  EXPECT_EQ(harness.err.str(),
            "\r\nSetup could not continue.\r\n  reason : boom\r\n  code   : UNEXPECTED_ERROR\r\n"
            "  details: " +
                harness.LogFile().string() + "\r\n\r\n");
}

// --- The refusal report -------------------------------------------------------------------

ResultRecord RefusedRecord() {
  // The error holds a line break on purpose, because the two audiences get it differently: the
  // JSON record keeps it escaped as \r\n, and the fatal block turns it into two blanks.
  return ResultRecord{.success = false,
                      .code = "RUN_IN_PROGRESS",
                      .correlation_id = kFatalBlockId,
                      .error = "another run\r\nholds it",
                      .is_main = true,
                      .failure_code = "RUN_IN_PROGRESS"};
}

TEST(RefusalReportTest, InJsonModeWritesTheResultRecordAndNoFatalBlock) {
  ProgramHarness harness;
  harness.logger.Initialize(harness.folder.path());
  harness.program.ReportRefusal(true, RefusedRecord());
  const std::vector<std::string> lines = harness.OutLines();
  // The log is open here, yet the record is the one line on standard output: without a line from
  // the verb, the report adds none to the setup log.
  ASSERT_EQ(lines.size(), 1u) << harness.out.str();
  // The prefix pins the order of the members up to federationStatus; what follows it in the record
  // is left open.
  EXPECT_THAT(lines[0],
              ::testing::StartsWith(std::string(R"({"success":false,"code":"RUN_IN_PROGRESS",)") +
                                    R"("correlationId":")" + kFatalBlockId +
                                    R"(","error":"another run\r\nholds it","data":null,)"
                                    R"("isMain":true,"ports":null,"mainInstanceUrl":null,)"
                                    R"("failureCode":"RUN_IN_PROGRESS","federationStatus":null,)"));
  EXPECT_THAT(harness.err.str(), IsEmpty());
}

TEST(RefusalReportTest, InConsoleModeWritesTheFatalBlockOfTheRecordsCodeMessageAndId) {
  ProgramHarness harness;
  // The logger stays uninitialized, so the block ends with the id and has no details line.
  harness.program.ReportRefusal(false, RefusedRecord());
  EXPECT_EQ(harness.err.str(),
            std::string("\r\nSetup could not continue.\r\n  reason : another run  holds it\r\n"
                        "  code   : RUN_IN_PROGRESS\r\n  id     : ") +
                kFatalBlockId + "\r\n\r\n");
  EXPECT_THAT(harness.out.str(), IsEmpty());
}

// The verb's own line, at its own level, after both channels; none when it gives none.
TEST(RefusalReportTest, WritesTheVerbsSetupLogLineAtItsLevelOrNone) {
  // Each part has a harness of its own, since the output streams keep what earlier reports wrote.
  // The lines are read from standard output, where an initialized logger's lines are shown too.
  ProgramHarness silent;
  silent.logger.Initialize(silent.folder.path());
  silent.program.ReportRefusal(false, RefusedRecord());
  EXPECT_THAT(SetupLogLines(silent.out.str()), IsEmpty());

  ProgramHarness info;
  info.logger.Initialize(info.folder.path());
  info.program.ReportRefusal(false, RefusedRecord(),
                             Program::SetupLogLine{core::logging::kInfoLevel, "kept: x"});
  // The line starts with a time, so its end is what gets compared: the level in brackets and the
  // verb's text.
  EXPECT_THAT(SetupLogLines(info.out.str()), ElementsAre(EndsWith(" [INFO] kept: x")));

  ProgramHarness error;
  error.logger.Initialize(error.folder.path());
  error.program.ReportRefusal(true, RefusedRecord(),
                              Program::SetupLogLine{core::logging::kErrorLevel, "refused: y"});
  const std::vector<std::string> lines = error.OutLines();
  // In JSON mode the record and the log line share standard output, so their order shows there:
  // the record first, then the log line.
  ASSERT_EQ(lines.size(), 2u) << error.out.str();
  EXPECT_THAT(lines[0], ::testing::StartsWith(R"({"success":false,)"));
  EXPECT_THAT(lines[1], EndsWith(" [ERROR] refused: y"));
}

}  // namespace
}  // namespace morvantel::frontend
