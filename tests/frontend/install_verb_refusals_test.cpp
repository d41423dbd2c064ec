// Every refusal of the install verb, in JSON-lines mode (the result record) and in console
// mode (the fatal block), with exit code 2 and nothing handed on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/frontend/install_verb_harness.h"

namespace morvantel::frontend {
namespace {

namespace json = common::json;

// One row of the table. The rows use designated initializers, which must follow the order of
// declaration, so a new field has to come at the matching place in each row that sets it. Fields
// left out take the defaults given here.
struct RefusalCase {
  std::string name;
  // A hex escape in a literal takes in all hex digits that follow it. That is why "svc\xC2\x9B" is
  // closed before "2J": the 2 would otherwise join the escape.
  RoadArgs args;  // "--json" is added for the JSON-lines run
  std::string code;
  // The full text, compared for equality. Control characters in a typed value are expected in
  // escaped form: the byte 1B as \x1B, and the UTF-8 pair C2 9B as \x9B, the code point it
  // encodes.
  std::string message;
  // Left empty, the record's isMain must be null. The two rows about an incomplete secondary
  // expect false; the rows with contradictory role flags expect null.
  std::optional<bool> is_main = std::nullopt;
  // Does not follow from the code alone. INVALID_ARGUMENT and NOT_ELEVATED rows repeat their code
  // here, INVALID_PORT and INVALID_MODE rows expect null, and MISSING_ARGUMENT has it for an
  // incomplete secondary but not for the base address.
  std::optional<std::string> failure_code = std::nullopt;
  // False in a row with a code other than NOT_ELEVATED shows that its check comes before the one
  // for elevation.
  bool elevated = true;
  // Refusals that only an operator at the console can cause.
  bool interactive = false;
  std::vector<std::string> answers = {};
  // Text for the settings file; empty writes none. One row uses it to show that --mode qa is
  // refused even though the file's "dev" would win over a valid flag.
  std::string settings = {};
};

const std::string kNotElevated =
    "Setup must run as Administrator. Re-run this command from an elevated terminal.";
// Shared by the rows for the app, workflow and management ports. The web port has a wider range,
// from 1, and an empty value has a message of its own.
const std::string kPortRangeText = "Must be an integer in the range 1024-65535.";

// Several rows hold more than one fault and expect the message of the check that comes first. An
// empty, unelevated command line reports the base address; an unelevated run with a bad mode and
// port reports NOT_ELEVATED; --app-port 80 with --workflow-port 1 reports the app port. Reordering
// the road's checks breaks these rows. Messages quote a value untrimmed, as ' 1svc ' shows, but
// the one for a SQLite connection names only 'Data Source=' and leaves out the rest, password
// included.
std::vector<RefusalCase> Cases() {
  return {
      {.name = "MainWithSecondaryBeforeEverythingElse",
       .args = {"--main", "--secondary"},
       .code = "INVALID_ARGUMENT",
       .message = "--main and --secondary cannot be used together.",
       .failure_code = "INVALID_ARGUMENT",
       .elevated = false},
      {.name = "IsMainContradiction",
       .args = With(kReady, {"--secondary", "--is-main", "yes"}),
       .code = "INVALID_ARGUMENT",
       .message = "--is-main contradicts the --main / --secondary flag.",
       .failure_code = "INVALID_ARGUMENT"},
      {.name = "BaseUrlMissingAndNothingElseReported",
       .args = {},
       .code = "MISSING_ARGUMENT",
       .message = "--base-url is required when input is not interactive.",
       .elevated = false},
      {.name = "BaseUrlBlank",
       .args = {"--base-url", " ", "--accept-eula"},
       .code = "MISSING_ARGUMENT",
       .message = "--base-url is required when input is not interactive."},
      {.name = "EulaRequired",
       .args = {"--base-url", "http://example.test"},
       .code = "EULA_REQUIRED",
       .message = "--accept-eula is required when input is not interactive."},
      {.name = "SecondaryWithoutNameAndUrl",
       .args = With(kReady, {"--secondary"}),
       .code = "MISSING_ARGUMENT",
       .message = "A secondary installation (--secondary) requires --instance-name and "
                  "--main-url when input is not interactive.",
       .is_main = false,
       .failure_code = "MISSING_ARGUMENT"},
      {.name = "SecondaryWithoutUrl",
       .args = With(kReady, {"--is-main", "false", "--instance-name", "East"}),
       .code = "MISSING_ARGUMENT",
       .message = "A secondary installation (--secondary) requires --main-url when input is "
                  "not interactive.",
       .is_main = false,
       .failure_code = "MISSING_ARGUMENT"},
      {.name = "NotElevatedEvenWithLaterBadKeys",
       .args = With(kReady, {"--mode", "bogus", "--app-port", "1"}),
       .code = "NOT_ELEVATED",
       .message = kNotElevated,
       .failure_code = "NOT_ELEVATED",
       .elevated = false},
      {.name = "InvalidMode",
       .args = With(kReady, {"--mode", "Live"}),
       .code = "INVALID_MODE",
       .message = "Invalid --mode 'Live'. Must be one of: dev, test, prod."},
      {.name = "InvalidModeWhateverTheSettingsFileSays",
       .args = With(kReady, {"--mode", "qa"}),
       .code = "INVALID_MODE",
       .message = "Invalid --mode 'qa'. Must be one of: dev, test, prod.",
       .settings = R"({"Mode": "dev"})"},
      {.name = "InvalidModeWithAnEscapeShownEscaped",
       .args = With(kReady, {"--mode", "Li\x1b[31mve"}),
       .code = "INVALID_MODE",
       .message = "Invalid --mode 'Li\\x1B[31mve'. Must be one of: dev, test, prod."},
      {.name = "InvalidTier",
       .args = With(kReady, {"--tier", "gold"}),
       .code = "INVALID_EDITION",
       .message = "Invalid --tier 'gold'. Must be one of: community, professional, enterprise."},
      {.name = "InvalidEditionIsNamedTier",
       .args = With(kReady, {"--edition", "premium"}),
       .code = "INVALID_EDITION",
       .message = "Invalid --tier 'premium'. Must be one of: community, professional, enterprise."},
      {.name = "AgreementDeclinedAtThePrompt",
       .args = {"--base-url", "http://example.test"},
       .code = "EULA_REJECTED",
       .message = "License agreement was not accepted.",
       .interactive = true,
       .answers = {"n"}},
      {.name = "RegionalTimeZone",
       .args = With(kReady, {"--time-zone", "Mars/Olympus_Mons", "--locale", "xx-!!"}),
       .code = "INVALID_REGIONAL_SETTINGS",
       .message = "Invalid IANA timezone 'Mars/Olympus_Mons'."},
      {.name = "RegionalTimeZoneWithAnEscapeShownEscaped",
       .args = With(kReady, {"--time-zone", "Europe/\x1b[2JBerlin"}),
       .code = "INVALID_REGIONAL_SETTINGS",
       .message = "Invalid IANA timezone 'Europe/\\x1B[2JBerlin'."},
      {.name = "RegionalLocaleWithADeleteShownEscaped",
       .args = With(kReady, {"--time-zone", "Europe/Berlin", "--locale", "de\x7f-DE"}),
       .code = "INVALID_REGIONAL_SETTINGS",
       .message = "Invalid BCP 47 locale 'de\\x7F-DE'."},
      {.name = "RegionalEmptyTimeZoneIsValidated",
       .args = With(kReady, {"--time-zone="}),
       .code = "INVALID_REGIONAL_SETTINGS",
       .message = "Invalid IANA timezone ''."},
      {.name = "RegionalCountry",
       .args = With(kReady,
                    {"--time-zone", "Europe/Istanbul", "--locale", "tr-TR", "--country", "USA"}),
       .code = "INVALID_REGIONAL_SETTINGS",
       .message = "Country must be an ISO 3166-1 alpha-2 code."},
      {.name = "RegionalTemporalStorage",
       .args = With(kReady, {"--temporal-storage", "Local"}),
       .code = "INVALID_REGIONAL_SETTINGS",
       .message = "Temporal storage must be Utc or ServerLocal."},
      {.name = "WebPortZero",
       .args = With(kReady, {"--web-port", "0"}),
       .code = "INVALID_PORT",
       .message = "Invalid --web-port '0'. Must be an integer between 1 and 65535."},
      {.name = "WebServerUnknown",
       .args = With(kReady, {"--web-server", "apache"}),
       .code = "INVALID_ARGUMENT",
       .message = "Invalid --web-server 'apache'. Must be one of: none, nginx.",
       .failure_code = "INVALID_ARGUMENT"},
      {.name = "ServiceUserWithAC1ControlShownEscaped",
       .args = With(kReady, {"--service-user",
                             "svc\xC2\x9B"
                             "2J"}),
       .code = "INVALID_ARGUMENT",
       .message = "Invalid --service-user 'svc\\x9B2J'. Expected a local account name "
                  "([A-Za-z_][A-Za-z0-9_.-]*, at most 32 characters).",
       .failure_code = "INVALID_ARGUMENT"},
      {.name = "WebServerEmpty",
       .args = With(kReady, {"--web-server="}),
       .code = "INVALID_ARGUMENT",
       .message = "Invalid --web-server ''. Must be one of: none, nginx.",
       .failure_code = "INVALID_ARGUMENT"},
      {.name = "ServiceUserStartingWithADigit",
       .args = With(kReady, {"--service-user", " 1svc "}),
       .code = "INVALID_ARGUMENT",
       .message = "Invalid --service-user ' 1svc '. Expected a local account name "
                  "([A-Za-z_][A-Za-z0-9_.-]*, at most 32 characters).",
       .failure_code = "INVALID_ARGUMENT"},
      {.name = "DbConnectionOfSqlite",
       .args = With(kReady, {"--db-connection", "Data Source=app.db;Password=hunter2"}),
       .code = "INVALID_DB_CONNECTION",
       .message = "Invalid --db-connection / MORVANTEL_DB_CONNECTION: 'Data Source=' is a "
                  "SQLite/file connection; the platform database must be PostgreSQL "
                  "(Host=...;Database=...)."},
      {.name = "AppPortBelowTheFloor",
       .args = With(kReady, {"--app-port", "80", "--workflow-port", "1"}),
       .code = "INVALID_PORT",
       .message = "Invalid --app-port '80'. " + kPortRangeText},
      {.name = "WorkflowPort",
       .args = With(kReady, {"--workflow-port", "70000", "--management-port", "1"}),
       .code = "INVALID_PORT",
       .message = "Invalid --workflow-port '70000'. " + kPortRangeText},
      {.name = "ManagementPort",
       .args = With(kReady, {"--management-port", "x"}),
       .code = "INVALID_PORT",
       .message = "Invalid --management-port 'x'. " + kPortRangeText},
      {.name = "MgmtPortAlias",
       .args = With(kReady, {"--mgmt-port", "1023"}),
       .code = "INVALID_PORT",
       .message = "Invalid --mgmt-port '1023'. " + kPortRangeText},
      // An unset shell variable: never the default port in silence.
      {.name = "EmptyAppPort",
       .args = With(kReady, {"--app-port", ""}),
       .code = "INVALID_PORT",
       .message = "--app-port was given an empty value. Give an integer in the range 1024-65535, "
                  "or leave the option out to take the default."},
      {.name = "WorkflowPortWithEqualsAndNothing",
       .args = With(kReady, {"--workflow-port="}),
       .code = "INVALID_PORT",
       .message = "--workflow-port was given an empty value. Give an integer in the range "
                  "1024-65535, or leave the option out to take the default."},
      {.name = "ManagementPortLastOnTheLine",
       .args = With(kReady, {"--management-port"}),
       .code = "INVALID_PORT",
       .message = "--management-port was given an empty value. Give an integer in the range "
                  "1024-65535, or leave the option out to take the default."},
      {.name = "EmptyWebPort",
       .args = With(kReady, {"--web-port", " "}),
       .code = "INVALID_PORT",
       .message = "--web-port was given an empty value. Give an integer in the range 1-65535, or "
                  "leave the option out to take the default."},
  };
}

// Holds a copy of the case, not a reference, because the vector that Cases() returns is gone once
// Runs() has finished.
struct RefusalRun {
  RefusalCase refusal;
  bool json_mode;
};

void PrintTo(const RefusalRun& run, std::ostream* out) {
  *out << run.refusal.name << (run.json_mode ? " (--json)" : " (console)");
}

// Gives two runs for a case, JSON-lines first, but only the console run for an interactive one
// such as AgreementDeclinedAtThePrompt.
std::vector<RefusalRun> Runs() {
  std::vector<RefusalRun> runs;
  for (const RefusalCase& refusal : Cases()) {
    // A run that can prompt is never a JSON-lines run.
    if (!refusal.interactive) runs.push_back({refusal, true});
    runs.push_back({refusal, false});
  }
  return runs;
}

class InstallVerbRefusalTest : public ::testing::TestWithParam<RefusalRun> {
 protected:
  // The whole run happens here, and the test body only inspects what it left behind. Elevation,
  // answers and settings must be set before Run, because they decide how it ends.
  void SetUp() override {
    const RefusalCase& refusal = GetParam().refusal;
    road_.elevated = refusal.elevated;
    if (refusal.interactive) road_.MakeInteractive();
    for (const std::string& answer : refusal.answers) road_.console.QueueAnswer(answer);
    if (!refusal.settings.empty()) road_.WriteSettings(refusal.settings);
    // A copy, since the parameter is const and --json is added in one of the two modes only.
    RoadArgs args = refusal.args;
    if (GetParam().json_mode) args.push_back("--json");
    exit_code_ = road_.Run(args);
  }

  InstallVerbHarness road_;
  // Differs from the expected 2, so the exit check cannot pass unless Run has returned.
  int exit_code_ = -1;
};

TEST_P(InstallVerbRefusalTest, ReportsTheCodeAndMessageOnTheModesChannelAndExitsTwo) {
  const RefusalCase& refusal = GetParam().refusal;
  EXPECT_EQ(exit_code_, 2);
  EXPECT_FALSE(road_.handed_on.has_value());
  const std::vector<json::Value> records = road_.ResultRecords();

  if (GetParam().json_mode) {
    // Stops the test if the count is wrong, since records[0] would read past the end of an empty
    // vector.
    ASSERT_EQ(records.size(), 1u) << road_.out.str();
    const json::Value& record = records[0];
    EXPECT_FALSE(record.FindFirstExact("success")->as_bool());
    EXPECT_EQ(record.FindFirstExact("code")->as_string(), refusal.code);
    EXPECT_EQ(record.FindFirstExact("error")->as_string(), refusal.message);
    // The id is not known in advance, so only its shape is checked: lower-case hex digits in
    // groups of 8, 4, 4, 4 and 12.
    EXPECT_TRUE(std::regex_match(record.FindFirstExact("correlationId")->as_string(),
                                 std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    // The members must be present with the value null, not left out, so a reader of the record
    // finds the keys in a refused run too.
    for (const char* member : {"data", "ports", "mainInstanceUrl", "federationStatus"}) {
      EXPECT_TRUE(record.FindFirstExact(member)->is_null()) << member;
    }
    const json::Value* is_main = record.FindFirstExact("isMain");
    // Asks whether the row sets a value, not what the value is: an expected false still takes this
    // branch.
    if (refusal.is_main) {
      EXPECT_EQ(is_main->as_bool(), *refusal.is_main);
    } else {
      EXPECT_TRUE(is_main->is_null());
    }
    const json::Value* failure_code = record.FindFirstExact("failureCode");
    if (refusal.failure_code) {
      EXPECT_EQ(failure_code->as_string(), *refusal.failure_code);
    } else {
      EXPECT_TRUE(failure_code->is_null());
    }
    // Nothing but the setup log's console copy, which "--json" mode sends there.
    EXPECT_EQ(WithoutSetupLog(road_.err.str()), "");
    EXPECT_THAT(SetupLogLines(road_.out.str()), ::testing::IsEmpty());
  } else {
    EXPECT_TRUE(road_.JsonLines().empty()) << road_.out.str();
    std::smatch id;
    // std::smatch keeps iterators into the searched string, so the text needs a named copy that
    // lives as long as the match is used.
    const std::string err = road_.err.str();
    // The id is picked out first and then put back into the expected text below. The test must
    // stop without a match, because id[1] would hold nothing to compare.
    ASSERT_TRUE(std::regex_search(err, id, std::regex("  id     : ([0-9a-f-]{36})\r\n"))) << err;
    // Equality over the whole text shows that standard error carries this block and nothing else,
    // not even a copy of the setup log. The details line names the log file.
    EXPECT_EQ(err, "\r\nSetup could not continue.\r\n  reason : " + refusal.message +
                       "\r\n  code   : " + refusal.code + "\r\n  id     : " + id[1].str() +
                       "\r\n  details: " + road_.LogFile().string() + "\r\n\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, InstallVerbRefusalTest, ::testing::ValuesIn(Runs()),
                         [](const auto& info) {
                           // The suffix keeps the two runs of a case apart; without it their names
                           // would be the same, which GoogleTest does not allow.
                           return info.param.refusal.name +
                                  (info.param.json_mode ? "_Json" : "_Console");
                         });

TEST(InstallVerbRefusalOrderTest, AnUnelevatedRunWithSkipServicesGoesOn) {
  InstallVerbHarness road;
  // Elevation is demanded according to what the run will do: --skip-services lets this run
  // through, where the NotElevated row of the table is refused.
  road.elevated = false;
  EXPECT_EQ(road.Run(With(kReady, {"--skip-services", "--json"})),
            InstallVerbHarness::kContinuationExitCode);
  ASSERT_TRUE(road.handed_on);
  EXPECT_TRUE(road.Options().SkipServices);
}

TEST(InstallVerbRefusalOrderTest, TheBannerPrecedesAConsoleRefusalAndNoJsonRunShowsIt) {
  InstallVerbHarness console_road;
  // Without arguments the run is refused for want of a base address, yet the banner is already
  // out. The refusal itself goes to standard error, so the markup holds the banner line alone.
  console_road.Run({});
  EXPECT_THAT(console_road.console.MarkupLines(),
              ::testing::ElementsAre("[green]Morvantel Tarrowind[/] (preview)"));

  InstallVerbHarness json_road;
  // Refused for the same reason, but with --json neither banner nor refusal may touch the console.
  json_road.Run({"--json"});
  EXPECT_THAT(json_road.console.Transcript(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace morvantel::frontend
