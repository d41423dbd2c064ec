/*
 * Compares the JSON lines the program writes for progress and for its result character by
 * character, along with the text and JSON forms of the records behind them. A harness captures
 * both output streams and supplies a fixed time, so whole lines can be spelled out as expected
 * values. Tables of cases cover escaping and absent values. Single tests cover the order of lines,
 * which mode writes what, and correlation ids.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "frontend/bootstrapper_json_context.h"
#include "frontend/console_records.h"
#include "frontend/json_progress_sink.h"
#include "frontend/program.h"
#include "tests/frontend/program_harness.h"

namespace morvantel::frontend {
namespace {

using ::testing::IsEmpty;

// Passed in by the tests and expected back unchanged. Only the last test asks the program for ids
// of its own.
constexpr char kId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The clock's time in the round-trip form, as written inside a JSON string: the plus sign of
// the offset is one of the escaped characters.
constexpr char kStamp[] = R"(2026-12-14T07:04:35.1234567\u002B00:00)";

// The member that ends each result line. It has no comma before it, because the expected text it
// is joined to already ends with one.
std::string Meta() {
  return std::string(R"("meta":{"timestamp":")") + kStamp +
         R"(","service":"Tarrowind","version":"1.0.0.0"})";
}

// --- Progress records ---------------------------------------------------------------------

struct ProgressCase {
  // Used as the test's name, so it must be unique and hold no spaces or punctuation.
  std::string name;
  std::string text;
  std::string json_message;  // the "message" value as written, quotes included

  // GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
  // otherwise dump the bytes of the struct.
  friend void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }
};

class ProgressLineTest : public ::testing::TestWithParam<ProgressCase> {};

// The expected line is assembled around the case's message, which already has its quotes. It ends
// in a carriage return and line feed on every platform, and nothing may reach the error stream.
TEST_P(ProgressLineTest, WritesOnePureAsciiJsonLine) {
  ProgramHarness harness;
  harness.program.WriteProgressLine(kId, GetParam().text);
  EXPECT_EQ(harness.out.str(), std::string(R"({"type":"progress","correlationId":")") + kId +
                                   R"(","message":)" + GetParam().json_message +
                                   R"(,"timestamp":")" + kStamp + "\"}\r\n");
  EXPECT_THAT(harness.err.str(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressLineTest,
    ::testing::Values(
        ProgressCase{"QuoteBackslashAccent", "say \"hi\" \\ caf\u00e9",
                     R"("say \u0022hi\u0022 \\ caf\u00E9")"},
        ProgressCase{"MarkupAndSlashStay", "[svc] created [green]ok[/] C:/x",
                     R"("[svc] created [green]ok[/] C:/x")"},
        ProgressCase{"HtmlSensitive", "<a href='x'>&+`",
                     R"("\u003Ca href=\u0027x\u0027\u003E\u0026\u002B\u0060")"},
        ProgressCase{"ControlCharacters", "\t\n\r\b\f\x01\x7f", R"("\t\n\r\b\f\u0001\u007F")"},
        ProgressCase{"BeyondTheBasicPlane", "\U0001F600 \u2014", R"("\uD83D\uDE00 \u2014")"},
        ProgressCase{"Empty", "", R"("")"}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST(ProgressSinkTest, ReportsEachLineAtOnceAndInOrderBeforeTheResult) {
  ProgramHarness harness;
  // The sink is bound to one program and one id, so each Report needs only the text.
  JsonProgressSink sink(harness.program, kId);
  sink.Report("[preflight] ok");
  sink.Report("[warn] slow disk");
  // The first argument selects JSON mode; with false nothing would be written here.
  harness.program.WriteResult(true,
                              ResultRecord{.success = true, .code = "OK", .correlation_id = kId});

  const std::vector<std::string> lines = harness.OutLines();
  // Must be an ASSERT, since the lines below index the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(R"("message":"[preflight] ok")"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr(R"("message":"[warn] slow disk")"));
  EXPECT_THAT(lines[2], ::testing::StartsWith(R"({"success":true,)"));
}

// --- Result records -----------------------------------------------------------------------

struct ResultCase {
  std::string name;
  ResultRecord call;             // "meta" is the writer's
  // Has to end with a comma, because Meta() is appended directly.
  std::string json_before_meta;  // every member up to and including the comma before "meta"

  friend void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }
};

class ResultLineTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultLineTest, WritesTheMembersInOrderWithNullsForAbsentValues) {
  ProgramHarness harness;
  // Passes true for JSON mode, the only mode in which a result line appears.
  harness.program.WriteResult(true, GetParam().call);
  EXPECT_EQ(harness.out.str(), GetParam().json_before_meta + Meta() + "}\r\n");
}

// Absent values are written as null and not left out, so each line has the same top-level members.
// Data is the exception to a plain null: a success without data gets an object with two null
// members, while a failure gets null even when the caller filled data in, as FailureDropsData
// does. A caller's meta is ignored too: the last case passes "then", "Other" and "9", and the line
// still ends with the program's own values.
INSTANTIATE_TEST_SUITE_P(
    Results, ResultLineTest,
    ::testing::Values(
        ResultCase{"UninstallSuccess",
                   {.success = true, .code = "OK", .correlation_id = kId},
                   std::string(R"({"success":true,"code":"OK","correlationId":")") + kId +
                       R"(","error":null,"data":{"installedVersion":null,"portal":null},)"
                       R"("isMain":null,"ports":null,"mainInstanceUrl":null,"failureCode":null,)"
                       R"("federationStatus":null,)"},
        ResultCase{
            "InstallSuccess",
            {.success = true,
             .code = "OK",
             .correlation_id = kId,
             .data = ResultDataRecord{.installed_version = "1.4.2", .portal = "https://node-2/"},
             .is_main = false,
             .ports = ResultPortsRecord{5005, 5006, 5007},
             .main_instance_url = "http://main-server:15005",
             .federation_status = "Registered"},
            std::string(R"({"success":true,"code":"OK","correlationId":")") + kId +
                R"(","error":null,"data":{"installedVersion":"1.4.2","portal":"https://node-2/"},)"
                R"("isMain":false,"ports":{"app":5005,"workflow":5006,"management":5007},)"
                R"("mainInstanceUrl":"http://main-server:15005","failureCode":null,)"
                R"("federationStatus":"Registered",)"},
        ResultCase{
            "FailureDropsData",
            {.success = false,
             .code = "INSTALL_ERROR",
             .correlation_id = kId,
             .error = "SETUP-E006: payload \"x\" missing",
             .data = ResultDataRecord{.installed_version = "1.4.2", .portal = "https://node-2/"},
             .is_main = true,
             .failure_code = "SETUP-E006"},
            std::string(R"({"success":false,"code":"INSTALL_ERROR","correlationId":")") + kId +
                R"(","error":"SETUP-E006: payload \u0022x\u0022 missing","data":null,)"
                R"("isMain":true,"ports":null,"mainInstanceUrl":null,)"
                R"("failureCode":"SETUP-E006","federationStatus":null,)"},
        ResultCase{"MetaIsTheWritersOwn",
                   {.success = false,
                    .code = "UNINSTALL_FAILED",
                    .correlation_id = kId,
                    .meta = {.timestamp = "then", .service = "Other", .version = "9"}},
                   std::string(R"({"success":false,"code":"UNINSTALL_FAILED","correlationId":")") +
                       kId +
                       R"(","error":null,"data":null,"isMain":null,"ports":null,)"
                       R"("mainInstanceUrl":null,"failureCode":null,"federationStatus":null,)"}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST(ResultLineTest, ConsoleModeWritesNoResultAndJsonModeNoFatalBlock) {
  ProgramHarness harness;
  // The mode flag comes first in this call and last in WriteFatal. Here it is false, so no JSON
  // result is written; there it is true, so no fatal block is.
  harness.program.WriteResult(
      false,
      ResultRecord{
          .success = false, .code = "INVALID_PORT", .correlation_id = kId, .error = "bad port"});
  harness.program.WriteFatal("INVALID_PORT", "bad port", kId, true);
  // One harness took both calls, so these two checks cover both.
  EXPECT_THAT(harness.out.str(), IsEmpty());
  EXPECT_THAT(harness.err.str(), IsEmpty());
}

// --- Records and their context ------------------------------------------------------------

TEST(ConsoleRecordsTest, TextFormNamesTypeAndMembersInOrder) {
  // Leaves several optional members unset on purpose, to show how the text form prints them.
  const ResultRecord record{.success = false,
                            .code = "X",
                            .correlation_id = "id",
                            .is_main = true,
                            .ports = ResultPortsRecord{1, 2, 3},
                            .meta = {.timestamp = "t", .service = "Tarrowind", .version = "v"}};
  // Unlike the JSON form, an absent value prints as nothing after the equals sign, booleans are
  // capitalised, and nested records are written in full with their type names.
  EXPECT_EQ(ToString(record),
            "ResultRecord { Success = False, Code = X, CorrelationId = id, Error = , Data = , "
            "IsMain = True, Ports = ResultPortsRecord { App = 1, Workflow = 2, Management = 3 }, "
            "MainInstanceUrl = , FailureCode = , FederationStatus = , "
            "Meta = ResultMetaRecord { Timestamp = t, Service = Tarrowind, Version = v } }");
  EXPECT_EQ(ToString(ProgressRecord{"progress", "id", "m", "t"}),
            "ProgressRecord { Type = progress, CorrelationId = id, Message = m, Timestamp = t }");
}

TEST(BootstrapperJsonContextTest, WritesEachRootTypeCompactly) {
  EXPECT_EQ(BootstrapperJsonContext::Serialize(true), "true");
  EXPECT_EQ(BootstrapperJsonContext::Serialize(std::optional<bool>()), "null");
  // The smallest 32-bit value is written as a subtraction because 2147483648 by itself does not
  // fit a 32-bit int.
  EXPECT_EQ(BootstrapperJsonContext::Serialize(std::int32_t{-2147483647 - 1}), "-2147483648");
  // The same escaping as in progress lines applies to a bare string.
  EXPECT_EQ(BootstrapperJsonContext::Serialize(std::string("a'b")), R"("a\u0027b")");
  EXPECT_EQ(BootstrapperJsonContext::Serialize(std::optional<std::string>()), "null");
  // Ports are written as plain numbers with no range check, so -1 goes through as it is.
  EXPECT_EQ(BootstrapperJsonContext::Serialize(ResultPortsRecord{1, 65535, -1}),
            R"({"app":1,"workflow":65535,"management":-1})");
  // Unset members still appear, as null.
  EXPECT_EQ(BootstrapperJsonContext::Serialize(ResultDataRecord{}),
            R"({"installedVersion":null,"portal":null})");
}

// Two calls on one program must differ, which a fixed or cached id would fail.
TEST(CorrelationIdTest, IsANewLowerCaseHyphenatedGuidPerCall) {
  ProgramHarness harness;
  const std::string first = harness.program.NewCorrelationId();
  const std::string second = harness.program.NewCorrelationId();
  // regex_match has to cover the whole string, so braces, upper-case digits or surrounding spaces
  // would fail.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace morvantel::frontend
