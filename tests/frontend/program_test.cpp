/*
 * Follows a command line through the program, from arguments to exit code, output streams and
 * setup log. ReadCommandLine turns the arguments into an option table and a help flag; Run then
 * prints the usage, or starts telemetry and one verb; Main does the same and also turns an
 * escaping failure into a fatal report. Tests that replace verbs call SetSeams before the run,
 * then compare what the harness captured, whose fixed clock lets whole timestamped lines be
 * compared. The last test needs a child process, because the failure it provokes ends the process.
 */
#include "frontend/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fs/whole_file.h"
#include "core/errors/setup_exceptions.h"
#include "frontend/command_line_words.h"
#include "frontend/verb_option_tables.h"
#include "tests/frontend/option_entries.h"
#include "tests/frontend/program_harness.h"
#include "tests/support/param_names.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;
using Options = std::map<std::string, std::string>;

// --- The option table -------------------------------------------------------------------

struct ArgsCase {
  std::string name;
  Args args;
  Options options;  // every entry, under the name as the table returns it for lookups

  friend void PrintTo(const ArgsCase& c, std::ostream* out) { *out << c.name; }
};

class ReadCommandLineTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ReadCommandLineTest, BuildsTheOptionTable) {
  const OptionTable table = ReadCommandLine(GetParam().args).command_line.options;
  // The loop below looks only for the entries a case lists, so the equal sizes are what rule out
  // extra ones.
  EXPECT_EQ(table.size(), GetParam().options.size());
  for (const auto& [name, value] : GetParam().options) {
    const std::optional<std::string> found = EntryOf(table, name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(*found, value) << name;
  }
}

// A key takes the next argument as its value unless that one starts with "--". In {"--a", "b",
// "c", "--d"}, "--a" takes "b", "c" belongs to no key and is dropped, and "--d" has nothing behind
// it and holds "". A verb is skipped only in first place: behind "--json" the word "uninstall" is
// a value. An equals sign splits a key from its value only when something stands before it, so
// "--=x" is the key "=x", which then takes "next".
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ReadCommandLineTest,
    ::testing::Values(
        ArgsCase{"NoArguments", {}, {}},
        ArgsCase{"VerbIsSkipped", {"uninstall", "--instance", "A"}, {{"instance", "A"}}},
        ArgsCase{
            "JsonFirstTakesTheVerbAsItsValue", {"--json", "uninstall"}, {{"json", "uninstall"}}},
        ArgsCase{"LaterSeparateValueWins",
                 {"--app-port=5100", "--APP-PORT", "5200"},
                 {{"app-port", "5200"}}},
        ArgsCase{"LaterEqualsValueWins",
                 {"--app-port", "5200", "--App-Port=5100"},
                 {{"app-port", "5100"}}},
        ArgsCase{
            "FlagFollowedByFlag", {"--accept-eula", "--json"}, {{"accept-eula", ""}, {"json", ""}}},
        ArgsCase{"WordBetweenFlagsIsAValue",
                 {"--accept-eula", "yes", "--json"},
                 {{"accept-eula", "yes"}, {"json", ""}}},
        ArgsCase{
            "DashDashValueOnlyWithEquals", {"--install-dir=--odd"}, {{"install-dir", "--odd"}}},
        ArgsCase{"DashDashValueSeparateIsAnotherKey",
                 {"--install-dir", "--odd"},
                 {{"install-dir", ""}, {"odd", ""}}},
        ArgsCase{"SingleDashAndItsWordContributeNothing", {"-x", "word", "--json"}, {{"json", ""}}},
        ArgsCase{"SingleDashWordIsAValueOfAKey", {"--mode", "-dev"}, {{"mode", "-dev"}}},
        ArgsCase{"LeadingEqualsIsNotSplit", {"--=x", "next"}, {{"=x", "next"}}},
        ArgsCase{"FurtherEqualsBelongToTheValue",
                 {"--base-url=http://h/?a=b=c"},
                 {{"base-url", "http://h/?a=b=c"}}},
        ArgsCase{"EqualsWithNothingBehind", {"--instance-name=", "next"}, {{"instance-name", ""}}},
        ArgsCase{"LastKeyWithoutValue", {"--force"}, {{"force", ""}}},
        ArgsCase{
            "ConsumedValueIsNotExaminedAgain", {"--a", "b", "c", "--d"}, {{"a", "b"}, {"d", ""}}},
        ArgsCase{"BareDoubleDashIsAnEmptyKey", {"--", "x"}, {{"", "x"}}}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return info.param.name; });

TEST(OptionTableTest, NamesAreComparedIgnoringAsciiCase) {
  const OptionTable table = ReadCommandLine(Args{"--Install-Dir", "D:\\X"}).command_line.options;
  ASSERT_TRUE(table.Find(install_option::kInstallDir).has_value());
  EXPECT_EQ(table.Find(install_option::kInstallDir)->value, "D:\\X");
  EXPECT_TRUE(table.Contains(install_option::kInstallDir));
  // One letter longer than the stored name, so a lookup that matched by prefix would wrongly find
  // it.
  constexpr OptionSpec kInstallDirs{.key = "install-dirs"};
  EXPECT_FALSE(table.Contains(kInstallDirs));
}

// A read by a name of the reader's own, a misspelt one above all, does not compile: the
// table is read only through a row.
template <typename Name>
concept ReadableByName = requires(const OptionTable& table, Name name) {
  // The five requirements are joined by "||": a single reader that accepted the type would make
  // the concept true and break the negated asserts below.
  table.Find(name);
}
|| requires(const OptionTable& table, Name name) {
  table.Contains(name);
}
|| requires(const OptionTable& table, Name name) {
  table.IsGiven(name);
}
|| requires(const OptionTable& table, Name name) {
  table.Present(name);
}
|| requires(const OptionTable& table, Name name) {
  table.Given(name);
};
static_assert(!ReadableByName<std::string_view>);
static_assert(!ReadableByName<const char*>);
static_assert(!ReadableByName<std::string>);
// Shows that the concept can hold at all; without this, the asserts above would also pass if none
// of the five expressions compiled for any type.
static_assert(ReadableByName<const OptionSpec&>);

// The row says which of its key and alias wins: the key, when present (Find, Present) or
// when given (Given), else the alias.
TEST(OptionTableTest, TheKeyWinsOverTheAliasAndTheAliasStandsInForIt) {
  const OptionSpec& ports = install_option::kManagementPort;
  OptionTable both;
  both.Set("MGMT-PORT", "6000");
  // A lone blank makes the key present but not given. That is the one state in which Present and
  // Given part: Present stays with the key and returns " ", while Given moves on to the alias and
  // returns "6000".
  both.Set("management-port", " ");
  EXPECT_EQ(both.Find(ports)->name, "management-port");
  EXPECT_EQ(both.Present(ports), " ");
  EXPECT_EQ(both.Given(ports), "6000") << "a blank key is not given: the alias is";
  OptionTable alias;
  alias.Set("Mgmt-Port", "");
  EXPECT_EQ(alias.Find(ports)->name, "mgmt-port") << "named as the row spells it";
  EXPECT_TRUE(alias.Contains(ports));
  EXPECT_FALSE(alias.IsGiven(ports));
  EXPECT_FALSE(OptionTable().Contains(ports));
}

// A value as it is stored under a key, and whether it counts as given, that is, holds more than
// white space.
struct GivenCase {
  std::string value;
  bool given;

  friend void PrintTo(const GivenCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.value);
  }
};

class OptionGivenTest : public ::testing::TestWithParam<GivenCase> {};

TEST_P(OptionGivenTest, PresentAlwaysGivenOnlyWithText) {
  constexpr OptionSpec kKey{.key = "key"};
  OptionTable table;
  table.Set("KEY", GetParam().value);
  EXPECT_TRUE(table.Contains(kKey));
  EXPECT_EQ(table.IsGiven(kKey), GetParam().given);
  // Given returns the text as it was stored: " x " counts as given and comes back with both
  // blanks, not trimmed to "x".
  EXPECT_EQ(table.Given(kKey), GetParam().given ? std::optional(GetParam().value) : std::nullopt);
}

// The third value is a no-break space and an ideographic space, so blank covers Unicode white
// space and not just the ASCII kind. "0" counts as text like any other.
INSTANTIATE_TEST_SUITE_P(Values, OptionGivenTest,
                         ::testing::Values(GivenCase{"", false}, GivenCase{" \t\r\n", false},
                                           GivenCase{"\u00a0\u3000", false}, GivenCase{"x", true},
                                           GivenCase{" x ", true}, GivenCase{"0", true}),
                         morvantel::test_names::NamedByText([](const GivenCase& c) {
                           // These cases carry no name of their own, so the test names are made
                           // from the value.
                           return c.value;
                         }));

// --- Help ---------------------------------------------------------------------------------

struct HelpCase {
  Args args;
  bool help;

  friend void PrintTo(const HelpCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.args);
  }
};

class HelpRequestTest : public ::testing::TestWithParam<HelpCase> {};

// Each argument is judged as a whole, without regard to the key before it. "--instance-name help"
// therefore asks for help although "help" is also that option's value, while
// "--instance-name=help" is one argument that is no help word. "/?" and "-?" are help words,
// "/help" and "-help" are not.
TEST_P(HelpRequestTest, AnyArgumentValuesIncludedAsksForHelp) {
  EXPECT_EQ(ReadCommandLine(GetParam().args).asks_for_help, GetParam().help);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HelpRequestTest,
    ::testing::Values(
        HelpCase{{"--help"}, true}, HelpCase{{"-h"}, true}, HelpCase{{"help"}, true},
        HelpCase{{"--HELP"}, true}, HelpCase{{"-H"}, true}, HelpCase{{"HeLp"}, true},
        HelpCase{{"uninstall", "--help"}, true}, HelpCase{{"retry-register", "-h"}, true},
        HelpCase{{"--instance-name", "help"}, true}, HelpCase{{"--instance-name=help"}, false},
        // "--help" given a value reads it as every switch does: on, or no help (refused).
        HelpCase{{"--help=yes"}, true}, HelpCase{{"--HELP=True"}, true},
        HelpCase{{"retry-register", "--help=1"}, true}, HelpCase{{"--help= Yes "}, true},
        HelpCase{{"--help="}, true}, HelpCase{{"--help=no"}, false},
        HelpCase{{"uninstall", "--help=false"}, false}, HelpCase{{"--help=0"}, false},
        // The word after it is an argument of its own: "--help" stands there.
        HelpCase{{"--help", "no"}, true}, HelpCase{{"/?"}, true}, HelpCase{{"-?"}, true},
        HelpCase{{"uninstall", "/?"}, true}, HelpCase{{"/help"}, false}, HelpCase{{"-help"}, false},
        HelpCase{{"--helper"}, false}, HelpCase{{"uninstall"}, false}, HelpCase{{}, false}),
    morvantel::test_names::NamedByText([](const HelpCase& c) {
      // Names the test after the whole argument list, since two cases can share a word and differ
      // only in what stands around it.
      return ::testing::PrintToString(c.args);
    }));

// --- Dispatch -----------------------------------------------------------------------------

// Seams that record what ran, in order, and hand back their own exit codes.
struct RecordingSeams {
  std::vector<std::string> events;
  // A copy of the table the last verb received, so it can be read after the run; it stays empty as
  // long as no verb has run.
  std::optional<OptionTable> options;

  // The callables keep a pointer to this object, so it must stay in place and alive for as long as
  // the program may call them. The exit codes 11, 12 and 13 differ from each other and from the
  // program's own 0 and 1, so a code alone tells which verb ran.
  ProgramSeams Make() {
    // The inner lambda copies the name and the code, because the parameters of the outer one are
    // gone by the time the program calls a verb.
    const auto verb = [this](std::string name, int code) {
      return [this, name, code](const CommandLine& command_line) {
        events.push_back(name);
        options = command_line.options;
        return code;
      };
    };
    return ProgramSeams{
        .install = verb("install", 11),
        .uninstall = verb("uninstall", 12),
        .retry_register = verb("retry-register", 13),
        .try_initialize_telemetry =
            [this](const std::string& endpoint, bool disabled) {
              events.push_back("telemetry " + endpoint + (disabled ? " disabled" : " enabled"));
              // A false result does not stop the run: the dispatch tests still expect the verb's
              // event after this one. It causes no warning either, as the case with an https URL
              // shows.
              return false;
            },
    };
  }
};

// One command line with the verb expected to run, named as RecordingSeams records it, and the exit
// code that verb hands back.
struct DispatchCase {
  std::string name;
  Args args;
  std::string verb;
  int exit_code;

  friend void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }
};

// GoogleTest builds a new fixture for each case, so the recorded events belong to a single run.
class DispatchTest : public ::testing::TestWithParam<DispatchCase> {
 protected:
  ProgramHarness harness_;
  RecordingSeams seams_;
};

TEST_P(DispatchTest, TheFirstArgumentChoosesTheVerbIgnoringCase) {
  harness_.program.SetSeams(seams_.Make());
  EXPECT_EQ(harness_.program.Run(GetParam().args), GetParam().exit_code);
  // Comparing the whole list checks three things at once: telemetry starts before the verb,
  // exactly one verb runs, and nothing runs twice.
  EXPECT_EQ(seams_.events,
            (std::vector<std::string>{"telemetry http://localhost:4318 enabled", GetParam().verb}));
}

// Only the first argument can choose a verb. In the last case that is "--yes", so the install
// runs, and "uninstall" is merely the value that "--all" takes.
INSTANTIATE_TEST_SUITE_P(
    Verbs, DispatchTest,
    ::testing::Values(DispatchCase{"NoArguments", {}, "install", 11},
                      DispatchCase{"InstallWord", {"install", "--json"}, "install", 11},
                      DispatchCase{"Uninstall", {"uninstall", "--instance", "A"}, "uninstall", 12},
                      DispatchCase{"UninstallInCapitals", {"UNINSTALL"}, "uninstall", 12},
                      DispatchCase{"RetryRegister", {"Retry-Register"}, "retry-register", 13},
                      // A key the install does not know is the install's to refuse, with its value.
                      DispatchCase{
                          "VerbAfterAnOption", {"--yes", "--all", "uninstall"}, "install", 11}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST(DispatchOptionsTest, TheVerbReceivesTheWholeOptionTable) {
  ProgramHarness harness;
  RecordingSeams seams;
  harness.program.SetSeams(seams.Make());
  harness.program.Run(Args{"uninstall", "--Instance", "Blue", "--yes"});
  ASSERT_TRUE(seams.options.has_value());
  // The two entries are "instance" and "yes"; the verb word itself is not put into the table.
  EXPECT_EQ(seams.options->size(), 2u);
  EXPECT_EQ(EntryOf(*seams.options, "instance"), "Blue");
  // "--yes" stands last and so holds an empty value. Contains asks for presence only, where
  // IsGiven would answer false.
  EXPECT_TRUE(seams.options->Contains(uninstall_option::kYes));
}

TEST(DispatchHelpTest, HelpPrintsUsageAfterTheStartLineAndRunsNothingElse) {
  for (const Args& args : {Args{"uninstall", "--help"}, Args{"retry-register", "-h"},
                           Args{"--instance-name", "help"}, Args{"--HELP"}}) {
    // A new harness for each list, because the streams and the log file are compared whole and
    // must not hold output of the run before.
    ProgramHarness harness;
    RecordingSeams seams;
    harness.program.SetSeams(seams.Make());

    EXPECT_EQ(harness.program.Run(args), 0);

    // The telemetry seam records an event as well, so an empty list means that neither telemetry
    // nor a verb was started.
    EXPECT_THAT(seams.events, IsEmpty());
    // The expected text comes from the program's own usage writer, so a change of wording does not
    // break this test; only the place and the completeness of the usage are checked.
    std::ostringstream usage;
    Program::WriteUsage(usage);
    EXPECT_EQ(harness.out.str(),
              "2026-12-14T07:04:35.1234567Z [INFO] Bootstrapper started\r\n" + usage.str());
    EXPECT_THAT(harness.err.str(), IsEmpty());
    // A log file that cannot be read becomes an empty string and fails the comparison below. The
    // usage itself goes to standard output only, so the file holds just the start line.
    const std::string logged = common::fs::TryReadWholeFile(harness.LogFile()).value_or("");
    EXPECT_EQ(logged, "2026-12-14T07:04:35.1234567Z [INFO] Bootstrapper started\r\n");
  }
}

// --- Telemetry ----------------------------------------------------------------------------

struct TelemetryCase {
  std::string name;
  Args args;
  std::string event;

  friend void PrintTo(const TelemetryCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryStartTest : public ::testing::TestWithParam<TelemetryCase> {};

TEST_P(TelemetryStartTest, PassesTheEndpointAndTheDisabledFlag) {
  ProgramHarness harness;
  RecordingSeams seams;
  harness.program.SetSeams(seams.Make());
  harness.program.Run(GetParam().args);
  // Must be an ASSERT: calling front() on an empty vector is undefined, so the test has to end
  // here when nothing was recorded.
  ASSERT_FALSE(seams.events.empty());
  // Only the first event matters here; the verb's event follows it and differs between the cases.
  EXPECT_EQ(seams.events.front(), GetParam().event);
}

// The default endpoint stands in only when the option is absent. "--otel-endpoint=" is present
// with an empty value, which is passed on as it is and leaves two blanks in "telemetry  enabled".
// The same happens when "--json" follows, as a word with "--" is never taken as a value.
INSTANTIATE_TEST_SUITE_P(
    Keys, TelemetryStartTest,
    ::testing::Values(
        TelemetryCase{"Default", {}, "telemetry http://localhost:4318 enabled"},
        TelemetryCase{"Endpoint",
                      {"--otel-endpoint", "http://collector:4318/"},
                      "telemetry http://collector:4318/ enabled"},
        TelemetryCase{"PresentEmptyEndpointIsPassedOn", {"--otel-endpoint="}, "telemetry  enabled"},
        TelemetryCase{"EndpointWithoutValue", {"--otel-endpoint", "--json"}, "telemetry  enabled"},
        TelemetryCase{"DisabledByPresence",
                      {"--telemetry-disable"},
                      "telemetry http://localhost:4318 disabled"},
        TelemetryCase{"DisabledByAValueThatSaysSo",
                      {"--telemetry-disable", "yes"},
                      "telemetry http://localhost:4318 disabled"},
        TelemetryCase{"DisabledWinsOverEndpointForEveryVerb",
                      {"uninstall", "--OTEL-ENDPOINT=http://c", "--Telemetry-Disable"},
                      "telemetry http://c disabled"}),
    [](const ::testing::TestParamInfo<TelemetryCase>& info) { return info.param.name; });

// One command line and the warning it should cause. The text leaves out the timestamp and level,
// which the test puts in front.
struct OtelEndpointCase {
  std::string name;
  Args args;
  // The setup log's warning, or nothing.
  std::optional<std::string> warning;

  friend void PrintTo(const OtelEndpointCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryEndpointTest : public ::testing::TestWithParam<OtelEndpointCase> {};

// An endpoint telemetry cannot export to leaves the run going without telemetry, and says
// so once in the setup log, naming the option; the verb runs as it would have.
TEST_P(TelemetryEndpointTest, AnEndpointThatIsNoHttpUrlIsWarnedOfAndTheVerbRuns) {
  ProgramHarness harness;
  RecordingSeams seams;
  harness.program.SetSeams(seams.Make());
  const int exit_code = harness.program.Run(GetParam().args);

  // 11 is the code of the recording install verb, so the verb ran and its result was not changed
  // by a bad endpoint.
  EXPECT_EQ(exit_code, 11);
  const std::string logged = common::fs::TryReadWholeFile(harness.LogFile()).value_or("");
  const std::string line = "2026-12-14T07:04:35.1234567Z [WARN] " + GetParam().warning.value_or("");
  if (GetParam().warning) {
    EXPECT_THAT(logged, HasSubstr(line + "\r\n"));
    EXPECT_THAT(harness.out.str(), HasSubstr(line + "\r\n"));
  } else {
    // Looks for the level alone, so a warning with any other wording fails the case too.
    EXPECT_THAT(logged, Not(HasSubstr("[WARN]")));
  }
}

// Escaping keeps a warning on one line: the escape character in the value is shown as \x1B and the
// line feed as \x0A. With "--telemetry-disable" the endpoint is not used, so even "not a url"
// causes no warning.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, TelemetryEndpointTest,
    ::testing::Values(
        OtelEndpointCase{
            "NotAUrl",
            {"--otel-endpoint", "not a url"},
            "--otel-endpoint 'not a url' is not an http or https URL; telemetry is off "
            "for this run."},
        OtelEndpointCase{"AnotherScheme",
                         {"--otel-endpoint=ftp://collector:21"},
                         "--otel-endpoint 'ftp://collector:21' is not an http or https URL; "
                         "telemetry is off for this run."},
        OtelEndpointCase{
            "Empty",
            {"--otel-endpoint="},
            "--otel-endpoint '' is not an http or https URL; telemetry is off for this "
            "run."},
        OtelEndpointCase{"ControlCharactersShownEscaped",
                         {"--otel-endpoint", "x\x1b[2J\ny"},
                         "--otel-endpoint 'x\\x1B[2J\\x0Ay' is not an http or https URL; "
                         "telemetry is off for this run."},
        OtelEndpointCase{"HttpsUrl", {"--otel-endpoint", "https://collector:4318/"}, std::nullopt},
        OtelEndpointCase{"NotGiven", {}, std::nullopt},
        OtelEndpointCase{"TelemetryDisabled",
                         {"--otel-endpoint", "not a url", "--telemetry-disable"},
                         std::nullopt}),
    [](const ::testing::TestParamInfo<OtelEndpointCase>& info) { return info.param.name; });

// --- Verbs this build does not have -------------------------------------------------------

struct UnavailableCase {
  std::string name;
  Args args;
  std::string message;

  friend void PrintTo(const UnavailableCase& c, std::ostream* out) { *out << c.name; }
};

// No seams are set in these tests, so the answers come from the verbs the program has by default.
class UnavailableVerbTest : public ::testing::TestWithParam<UnavailableCase> {};

// Finds the exact argument only. That is enough for the lists in these tests, but "--JSON" or
// "--json=yes" would be taken for a plain run.
bool IsJsonRun(const Args& args) {
  return std::ranges::find(args, "--json") != args.end();
}

TEST_P(UnavailableVerbTest, SaysSoOnStandardErrorAndFailsWithoutAResultRecord) {
  ProgramHarness harness;
  EXPECT_EQ(harness.program.Run(GetParam().args), 1);
  EXPECT_EQ(WithoutSetupLog(harness.err.str()), GetParam().message + "\r\n");
  // The setup log's console copy: standard output, or standard error in "--json" mode.
  const bool json = IsJsonRun(GetParam().args);
  EXPECT_EQ(SetupLogLines((json ? harness.err : harness.out).str()),
            std::vector<std::string>{"2026-12-14T07:04:35.1234567Z [INFO] Bootstrapper started"});
  EXPECT_EQ(WithoutSetupLog(harness.out.str()), "");
  if (json) {
    // Checked without the filter this time: in this mode even the setup log's own lines must stay
    // off standard output, or a caller could not parse it.
    EXPECT_EQ(harness.out.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, UnavailableVerbTest,
    ::testing::Values(
        UnavailableCase{"Install", {"--json"}, "Install is not available in this build."},
        UnavailableCase{"Uninstall",
                        {"uninstall", "--json"},
                        "The \"uninstall\" verb is not available in this build."},
        UnavailableCase{"RetryRegister",
                        {"retry-register"},
                        "The \"retry-register\" verb is not available in this build."}),
    [](const ::testing::TestParamInfo<UnavailableCase>& info) { return info.param.name; });

// --- Failures that escape the run ---------------------------------------------------------

// Standard output of a "--json" run that failed unexpectedly: exactly one line, the
// "UNEXPECTED_ERROR" result record; its correlation id is returned.
std::string ExpectOnlyTheUnexpectedResult(const ProgramHarness& harness, std::string_view error) {
  // Other tests compare the returned id with one they know. A record that does not match yields an
  // empty string besides the failed expectation.
  const std::vector<std::string> lines = harness.OutLines();
  EXPECT_EQ(lines.size(), 1u) << harness.out.str();
  // An ASSERT cannot be used in a function that returns a value, so this return guards the access
  // to lines[0] below.
  if (lines.size() != 1) return "";
  const std::regex record(
      R"re(\{"success":false,"code":"UNEXPECTED_ERROR","correlationId":")re"
      R"re(([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})","error":"(.*)",)re"
      R"re("data":null,"isMain":null,"ports":null,"mainInstanceUrl":null,)re"
      R"re("failureCode":"UNEXPECTED_ERROR","federationStatus":null,"meta":\{)re"
      R"re("timestamp":"2026-12-14T07:04:35\.1234567\\u002B00:00","service":"Tarrowind",)re"
      R"re("version":"1\.0\.0\.0"\}\})re");
  // Holds iterators into lines[0] and no text of its own, so the vector must not change while the
  // match is in use.
  std::smatch match;
  EXPECT_TRUE(std::regex_match(lines[0], match, record)) << lines[0];
  // Three entries are the whole match and the two groups; a failed match has none, and reading the
  // groups would give nothing of use.
  if (match.size() != 3) return "";
  // Compares the text as it stands in the JSON, without undoing escapes, so callers must pass an
  // error that JSON writes unchanged.
  EXPECT_EQ(match[2].str(), error);
  return match[1].str();
}

// A failure to throw from inside a verb, with the two texts it must leave behind: one for the user
// and one for the log.
struct EscapeCase {
  std::string name;
  std::function<void()> raise;
  std::string reason;    // in the fatal block
  std::string log_text;  // behind "Unhandled exception: "

  friend void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }
};

class UnexpectedFailureTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(UnexpectedFailureTest, EndsWithTheFatalBlockOnStandardErrorInEitherMode) {
  for (const Args& args : {Args{}, Args{"--json", "--accept-eula"}}) {
    ProgramHarness harness;
    // The return after raise() is there for the case that nothing was thrown; the run would then
    // end with 0 and fail the check for exit code 1.
    harness.program.SetSeams(ProgramSeams{.install = [&](const CommandLine&) -> int {
      GetParam().raise();
      return 0;
    }});

    // Main, not Run: the failure must not leave it, but come back as exit code 1.
    EXPECT_EQ(harness.program.Main(args), 1);

    // In "--json" mode standard error carries both the log's console copy and the fatal block, so
    // the log lines are filtered out here and looked at on their own below.
    EXPECT_EQ(WithoutSetupLog(harness.err.str()),
              "\r\nSetup could not continue.\r\n  reason : " + GetParam().reason +
                  "\r\n  code   : UNEXPECTED_ERROR\r\n  details: " + harness.LogFile().string() +
                  "\r\n\r\n");
    const bool json = IsJsonRun(args);
    EXPECT_EQ(
        SetupLogLines((json ? harness.err : harness.out).str()),
        (std::vector<std::string>{
            "2026-12-14T07:04:35.1234567Z [INFO] Bootstrapper started",
            "2026-12-14T07:04:35.1234567Z [ERROR] Unhandled exception: " + GetParam().log_text}));
    if (json) {
      ExpectOnlyTheUnexpectedResult(harness, GetParam().reason);
    } else {
      EXPECT_EQ(WithoutSetupLog(harness.out.str()), "");
    }
  }
}

// The reason is the exception's message, and the log puts the type's full name before it. A coded
// exception brings its code along in the message: 6 becomes "SETUP-E006". A thrown int has no
// message, so the user gets the generic sentence and the log only the type name.
INSTANTIATE_TEST_SUITE_P(
    Failures, UnexpectedFailureTest,
    ::testing::Values(
        EscapeCase{"Standard", [] { throw std::runtime_error("probe failed"); }, "probe failed",
                   "std::runtime_error: probe failed"},
        EscapeCase{
            "SetupCode", [] { throw core::errors::InstallationAbortedException(6, "copy failed"); },
            "SETUP-E006: copy failed",
            "morvantel::core::errors::InstallationAbortedException: SETUP-E006: copy failed"},
        EscapeCase{"NotAnException", [] { throw 42; }, "An unexpected error occurred.", "int"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(UnexpectedFailureRoadTest, ALogsFolderThatCannotBeCreatedEndsTheRunWithExitCodeOne) {
  ProgramHarness harness;
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // run tries to create a folder of that name.
  std::ofstream(harness.folder.path() / "logs") << "a file where the folder should be";
  RecordingSeams seams;
  harness.program.SetSeams(seams.Make());

  EXPECT_EQ(harness.program.Main(Args{"--json"}), 1);

  // The log is set up before anything else, so its failure keeps both telemetry and the verb from
  // starting.
  EXPECT_THAT(seams.events, IsEmpty());
  const std::string err = WithoutSetupLog(harness.err.str());
  EXPECT_THAT(err, ::testing::StartsWith("\r\nSetup could not continue.\r\n  reason : "));
  EXPECT_THAT(err, ::testing::EndsWith("\r\n  code   : UNEXPECTED_ERROR\r\n\r\n"));
  // There is no log file to point to here. In the next test the folder can be made and only the
  // file fails, and there the details line is kept.
  EXPECT_THAT(err, Not(HasSubstr("details")));
  // A "--json" run: the setup log's console copy is on standard error, and standard output
  // holds the result record alone.
  const std::vector<std::string> logged = SetupLogLines(harness.err.str());
  // Only the failure is logged; the usual "Bootstrapper started" line is missing because the run
  // ended before it.
  ASSERT_EQ(logged.size(), 1u);
  // The __cxx11 part is an inline namespace of libstdc++, so this text holds for that standard
  // library only.
  EXPECT_THAT(logged[0],
              ::testing::StartsWith("2026-12-14T07:04:35.1234567Z [ERROR] Unhandled exception: "
                                    "std::filesystem::__cxx11::filesystem_error: "));
  ASSERT_EQ(harness.OutLines().size(), 1u);
  EXPECT_THAT(harness.OutLines()[0],
              ::testing::StartsWith(R"({"success":false,"code":"UNEXPECTED_ERROR",)"));
}

TEST(UnexpectedFailureRoadTest, AnUnwritableLogFileDoesNotStopTheFatalReport) {
  ProgramHarness harness;
  // This also creates the "logs" folder, so setting up the folder succeeds and only opening the
  // file fails, because a directory has its name.
  std::filesystem::create_directories(harness.LogFile());  // every append fails
  harness.program.SetSeams(ProgramSeams{
      .uninstall = [](const CommandLine&) -> int { throw std::runtime_error("gone"); }});

  EXPECT_EQ(harness.program.Main(Args{"uninstall", "--json"}), 1);

  EXPECT_EQ(WithoutSetupLog(harness.err.str()),
            "\r\nSetup could not continue.\r\n  reason : gone\r\n  code   : UNEXPECTED_ERROR\r\n"
            "  details: " +
                harness.LogFile().string() + "\r\n\r\n");
  // A "--json" run: the setup log's console copy is on standard error.
  EXPECT_THAT(harness.err.str(),
              HasSubstr("[ERROR] Unhandled exception: std::runtime_error: gone"));
  ExpectOnlyTheUnexpectedResult(harness, "gone");
}

// The record a caller parses last carries the id of the run's progress records.
TEST(UnexpectedFailureRoadTest, TheResultRecordCarriesTheCorrelationIdTheVerbMade) {
  ProgramHarness harness;
  std::string made;
  harness.program.SetSeams(ProgramSeams{.uninstall = [&](const CommandLine&) -> int {
    // Assigned before the throw and captured by reference, so the id is still known after Main has
    // returned.
    made = harness.program.NewCorrelationId();
    harness.program.WriteProgressLine(made, "Uninstalling");
    throw std::runtime_error("machine vanished");
  }});

  EXPECT_EQ(harness.program.Main(Args{"uninstall", "--json"}), 1);

  const std::vector<std::string> lines = harness.OutLines();
  // Two lines, in the order they were written: the verb's progress record, then the result record
  // of the failure. The checks below index into them.
  ASSERT_EQ(lines.size(), 2u) << harness.out.str();
  EXPECT_THAT(lines[0], HasSubstr("\"type\":\"progress\",\"correlationId\":\"" + made + "\""));
  // Replaces the captured output with its last line, because the helper accepts exactly one.
  // OutLines removed the line's CRLF, so it is put back.
  harness.out.str(lines[1] + "\r\n");
  EXPECT_EQ(ExpectOnlyTheUnexpectedResult(harness, "machine vanished"), made);
}

TEST(UnexpectedFailureRoadTest, AResultAlreadyWrittenStaysTheLastWord) {
  ProgramHarness harness;
  harness.program.SetSeams(ProgramSeams{.uninstall = [&](const CommandLine&) -> int {
    harness.program.WriteResult(
        true,
        ResultRecord{
            .success = true, .code = "OK", .correlation_id = harness.program.NewCorrelationId()});
    throw std::runtime_error("late failure");
  }});

  EXPECT_EQ(harness.program.Main(Args{"uninstall", "--json"}), 1);

  // The verb's own record remains the only one: the later failure still gives exit code 1 and the
  // fatal block, but adds no second result.
  ASSERT_EQ(harness.OutLines().size(), 1u);
  EXPECT_THAT(harness.OutLines()[0], HasSubstr(R"("code":"OK")"));
  EXPECT_THAT(harness.err.str(), HasSubstr("  code   : UNEXPECTED_ERROR\r\n"));
}

// The retry-register verb writes plain lines, "--json" or not.
TEST(UnexpectedFailureRoadTest, RetryRegisterWritesNoResultRecord) {
  ProgramHarness harness;
  harness.program.SetSeams(ProgramSeams{
      .retry_register = [](const CommandLine&) -> int { throw std::runtime_error("disk full"); }});

  EXPECT_EQ(harness.program.Main(Args{"retry-register", "--json"}), 1);

  // Without a single brace there can be no JSON object of any kind in the output, neither a result
  // nor a progress record.
  EXPECT_THAT(harness.out.str(), Not(HasSubstr("{")));
  EXPECT_THAT(harness.err.str(), HasSubstr("  reason : disk full\r\n  code   : UNEXPECTED_ERROR"));
}

// --- Failures outside the run -------------------------------------------------------------

TEST(BackgroundFailureTest, ReportsTheFailureWhateverTheOutputMode) {
  ProgramHarness harness;
  // No run has opened the log in this test, so it is done by hand. This is what gives the block
  // its details line, which is missing in the next test, where the call is left out.
  harness.logger.Initialize(harness.folder.path());
  harness.program.ReportBackgroundFailure(
      std::make_exception_ptr(std::logic_error("callback broke")));
  EXPECT_EQ(harness.err.str(),
            "\r\nSetup could not continue.\r\n  reason : callback broke\r\n"
            "  code   : UNEXPECTED_ERROR\r\n  details: " +
                harness.LogFile().string() + "\r\n\r\n");
  EXPECT_EQ(harness.OutLines(),
            std::vector<std::string>{"2026-12-14T07:04:35.1234567Z [ERROR] Unhandled exception "
                                     "(background): std::logic_error: callback broke"});
}

TEST(BackgroundFailureTest, WithoutAFailureObjectTheReasonIsTheGenericOne) {
  ProgramHarness harness;
  // A null exception pointer has neither type nor message: the reason falls back to the generic
  // sentence, and the log line ends right after its prefix, blank included.
  harness.program.ReportBackgroundFailure(nullptr);
  EXPECT_EQ(harness.err.str(),
            "\r\nSetup could not continue.\r\n  reason : An unexpected error occurred.\r\n"
            "  code   : UNEXPECTED_ERROR\r\n\r\n");
  EXPECT_EQ(harness.OutLines(), std::vector<std::string>{"2026-12-14T07:04:35.1234567Z [ERROR] "
                                                         "Unhandled exception (background): "});
}

TEST(BackgroundFailureTest, InJsonModeTheResultRecordComesFirstWhenNoneWasWritten) {
  ProgramHarness harness;
  harness.program.SetSeams(ProgramSeams{.install = [&](const CommandLine&) -> int {
    // Called from inside the verb, so that the report is made while a "--json" run is under way;
    // outside a run there is no such mode to follow.
    harness.program.ReportBackgroundFailure(
        std::make_exception_ptr(std::logic_error("callback broke")));
    return 0;
  }});

  harness.program.Main(Args{"--json", "--accept-eula"});

  // The verb returns normally without writing a result, so the one line expected here can only
  // come from the background report.
  ExpectOnlyTheUnexpectedResult(harness, "callback broke");
  EXPECT_THAT(
      WithoutSetupLog(harness.err.str()),
      ::testing::StartsWith("\r\nSetup could not continue.\r\n  reason : callback broke\r\n"));
}

// A failure on another thread reaches the handler that Main installs: the block reaches
// the process's standard error, then the process ends abnormally.
void RunWithAFailingThread(const std::filesystem::path& log_folder) {
  // Uses the process's real streams, because the process ends inside Main and anything captured in
  // memory would be lost with it.
  core::logging::Logger logger(common::time::SystemClockInstance(), std::cout);
  common::random::SeededRandomSource random(1);
  Program program(ProgramServices{.out = std::cout,
                                  .err = std::cerr,
                                  .clock = common::time::SystemClockInstance(),
                                  .random = random,
                                  .logger = logger,
                                  .log_folder = log_folder});
  program.SetSeams(ProgramSeams{.install = [](const CommandLine&) {
    // An exception that leaves a thread's function calls std::terminate. No catch around the verb
    // can reach it, since it is never passed on to the thread that joins.
    std::thread worker([] { throw std::runtime_error("worker broke"); });
    // Keeps the verb waiting, and with it the program, logger and streams alive, while the worker
    // fails.
    worker.join();
    return 0;
  }});
  program.Main(Args{"--json"});
}

TEST(BackgroundFailureDeathTest, AFailureOnAnotherThreadEndsTheProcessWithTheFatalBlock) {
  // In this style the child starts the test binary anew and runs this test from its beginning,
  // instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ::morvantel::testing::TempDir folder;
  // The pattern is matched against the child's standard error, and the child must also end
  // abnormally or with a code other than 0. The result record on standard output is not looked at.
  EXPECT_DEATH(RunWithAFailingThread(folder.path()),
               "Setup could not continue\\.\r\n  reason : worker broke\r\n"
               "  code   : UNEXPECTED_ERROR\r\n");
}

}  // namespace
}  // namespace morvantel::frontend
