// The options object that the install verb builds: defaults, the command line, the
// settings file, the regional defaults and the environment variables, in their order of
// precedence, and what the road says and asks on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/options/regional_install_defaults.h"
#include "tests/frontend/install_verb_harness.h"
#include "tests/support/param_names.h"
#include "tests/support/regional_machine.h"

namespace morvantel::frontend {
namespace {

using core::orchestration::InstallationOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Detection reads a fixed machine: Berlin time, a German culture.
class InstallVerbOptionsTest : public ::testing::Test {
 protected:
  // Runs before the road in each test of this fixture and of the classes derived from it, so the
  // Berlin and German values expected below come from here. A test that makes its own
  // InstallVerbHarness bypasses this setting and must not count on those values.
  void SetUp() override {
    road_.regional = ::morvantel::testing::RegionalMachine("Europe/Berlin", "de-DE");
  }

  // Runs the road and expects it to hand the options on.
  const InstallationOptions& Build(const RoadArgs& args) {
    // A refused run ends with 2 and an unexpected error with 1, so this code shows that the road
    // got as far as its continuation. The streamed texts tell in the failure message why it
    // stopped.
    const int exit_code = road_.Run(args);
    EXPECT_EQ(exit_code, InstallVerbHarness::kContinuationExitCode)
        << road_.out.str() << road_.err.str();
    // The check above lets the method go on after a mismatch, and ASSERT_* cannot stand in a
    // function that returns a value. The exception ends the test before Options() is asked for
    // options that were not handed on.
    if (!road_.handed_on) throw std::runtime_error("the road handed nothing on");
    return road_.Options();
  }

  InstallVerbHarness road_;
};

// kReady brings what a non-interactive run cannot do without, the base address and the accepted
// agreement. The other option values checked here are those the road fills in by itself.
TEST_F(InstallVerbOptionsTest, AMinimalNonInteractiveRunGetsTheDefaults) {
  const InstallationOptions& o = Build(With(kReady, {"--json"}));

  EXPECT_EQ(o.BaseUrl, "http://example.test");
  EXPECT_EQ(o.ProductId, "morvantel");
  EXPECT_EQ(o.Version, "1.0.0");
  EXPECT_EQ(o.InstallDir, "C:\\Morvantel");
  // The value alone cannot tell a typed default from an absent key; the Explicit flags do. They
  // stay false here because no key for these values was given.
  EXPECT_FALSE(o.InstallDirExplicit);
  EXPECT_EQ(o.GivenInstanceName, "Default");
  EXPECT_TRUE(o.IsMainInstance);
  EXPECT_EQ(o.Mode, "prod");
  EXPECT_EQ(o.Edition, "community");
  EXPECT_EQ(o.Environment, "Production");
  EXPECT_EQ((std::vector<int>{o.AppPort, o.WorkflowPort, o.MgmtPort}),
            (std::vector<int>{5005, 5006, 5007}));
  EXPECT_FALSE(o.AppPortExplicit || o.WorkflowPortExplicit || o.MgmtPortExplicit);
  EXPECT_EQ(o.Deploy.WebPortalHttpPort, 80);
  EXPECT_EQ(o.WebServer, "nginx");
  EXPECT_FALSE(o.WebServerExplicit);
  // Without a flag or a file the pair Offline and AllowOfflineFallback is false and true. The
  // --offline flag makes it true and true, --online false and false.
  EXPECT_TRUE(o.AllowOfflineFallback);
  EXPECT_FALSE(o.Offline);
  EXPECT_EQ(o.PayloadPath, "./payload.zip");
  EXPECT_EQ(o.TimeZoneId, "Europe/Berlin");
  EXPECT_EQ(o.Locale, "de-DE");
  EXPECT_EQ(o.CountryCode, "DE");
  EXPECT_EQ(o.TemporalStorage, "Utc");
  EXPECT_FALSE(o.DbConnection.has_value());
  EXPECT_FALSE(o.MainInstanceUrl.has_value());
  EXPECT_TRUE(o.NoInteractiveAuth);  // forced in every non-interactive run
  EXPECT_FALSE(o.Framework.OverwriteExisting);
  // No release is asked for by name: the default version is not one.
  EXPECT_EQ(o.Version, "1.0.0");
  EXPECT_EQ(o.Framework.RequestedVersion, "");
  // ElementsAre allows no second entry, so this also shows that the run sets no other variable.
  // The value is the resolved edition, here the default.
  EXPECT_THAT(road_.variables_set, ElementsAre(std::pair<std::string, std::string>{
                                       "MORVANTEL_INSTANCE_EDITION", "community"}));
  EXPECT_TRUE(road_.handed_on->json_mode);
  EXPECT_TRUE(road_.handed_on->non_interactive);
  EXPECT_TRUE(road_.handed_on->orchestrator_holds_the_options);
  // In "--json" mode the setup log's console copy is all that standard error carries.
  EXPECT_THAT(WithoutSetupLog(road_.err.str()), IsEmpty());
  EXPECT_THAT(SetupLogLines(road_.out.str()), IsEmpty());
}

// Keys match in any letter case, as --TIER shows. Mode and edition words are mapped to their full
// names: " Staging " is trimmed and becomes "test", "PRO" becomes "professional".
TEST_F(InstallVerbOptionsTest, TheCommandLineSetsTheIdentityKeys) {
  const InstallationOptions& o =
      Build(With(kReady, {"--product-id=", "--version", "2.1.0", "--install-dir", "D:\\Apps",
                          "--instance-name", "East", "--mode", " Staging ", "--TIER", "PRO",
                          "--edition", "enterprise", "--skip-services"}));

  // An empty product id is kept as given, whereas an empty --instance-name falls back to its
  // default in the next test.
  EXPECT_EQ(o.ProductId, "");
  EXPECT_EQ(o.Version, "2.1.0");
  // A typed version also becomes the requested framework version, while the default 1.0.0 leaves
  // that field empty. The two fields therefore cannot stand in for each other.
  EXPECT_EQ(o.Framework.RequestedVersion, "2.1.0");
  EXPECT_EQ(o.InstallDir, "D:\\Apps");
  EXPECT_TRUE(o.InstallDirExplicit);
  EXPECT_EQ(o.GivenInstanceName, "East");
  EXPECT_EQ(o.Mode, "test");
  EXPECT_EQ(o.Edition, "professional");  // "tier" wins over "edition"
  EXPECT_TRUE(o.SkipServices);
  EXPECT_THAT(road_.variables_set, ElementsAre(std::pair<std::string, std::string>{
                                       "MORVANTEL_INSTANCE_EDITION", "professional"}));
}

// Blank covers both a space as the value and nothing after the equals sign. Either counts as not
// given, so the default directory stays and InstallDirExplicit remains false.
TEST_F(InstallVerbOptionsTest, EditionIsReadWhenTierIsAbsentAndBlankValuesKeepDefaults) {
  const InstallationOptions& o =
      Build(With(kReady, {"--edition", "Enterprise", "--install-dir", " ", "--instance-name="}));
  EXPECT_EQ(o.Edition, "enterprise");
  EXPECT_EQ(o.InstallDir, "C:\\Morvantel");
  EXPECT_FALSE(o.InstallDirExplicit);
  EXPECT_EQ(o.GivenInstanceName, "Default");
}

// --- Precedence of the settings file, the command line and the environment ------------

struct PrecedenceCase {
  // Becomes part of the test name, so it must be unique in the table and hold only letters, digits
  // and underscores.
  std::string name;
  std::string settings;  // appsettings.json; empty: no file
  RoadArgs args;         // besides the keys every run needs
  std::map<std::string, std::string> environment;
  // Turns the field or pair of fields under test into text, so that one string comparison serves
  // booleans, numbers, optionals and strings alike.
  std::function<std::string(const InstallationOptions&)> read;
  std::string expected;

  // GoogleTest finds this through argument-dependent lookup. Without it a failure would print the
  // raw bytes of the struct in place of the case name.
  friend void PrintTo(const PrecedenceCase& c, std::ostream* out) { *out << c.name; }
};

// Pass only a bool here. A string literal would choose this overload too, because the built-in
// conversion from pointer to bool ranks above the one to std::optional, and the text would read
// "true".
std::string RoadText(bool value) {
  return value ? "true" : "false";
}

std::string RoadText(const std::optional<std::string>& value) {
  return value ? *value : "<none>";
}

// The fixture brings SetUp, Build and road_. WithParamInterface adds GetParam() without the second
// ::testing::Test base that TestWithParam would bring in.
class InstallVerbPrecedenceTest : public InstallVerbOptionsTest,
                                  public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(InstallVerbPrecedenceTest, TakesTheValueOfTheSourceThatWins) {
  // File and environment must be in place before Build, since the road reads them during its run.
  // An empty text means that no file is written.
  if (!GetParam().settings.empty()) road_.WriteSettings(GetParam().settings);
  road_.environment = GetParam().environment;
  const InstallationOptions& o = Build(With(With(kReady, {"--json"}), GetParam().args));
  EXPECT_EQ(GetParam().read(o), GetParam().expected);
}

// Mode is the one key in this table where the file beats the command line: "dev" in the file and
// --mode test give "dev/true". The file may also hold an object with Type and IsMain, where a part
// left out keeps its default, so IsMain true alone gives "prod/true" even with --secondary. A Mode
// of another kind, such as 3, leaves the command line's value in force.
const auto kRoadMode = [](const InstallationOptions& o) {
  return o.Mode + "/" + RoadText(o.IsMainInstance);
};
// A flag with a value wins and is trimmed, while --seed-root= leaves the file's root in place. A
// file that starts with a // comment line is ignored whole without ending the run, so the root is
// then empty.
const auto kSeedRoot = [](const InstallationOptions& o) { return o.SeedRoot; };
const auto kPayload = [](const InstallationOptions& o) { return o.PayloadPath; };
// Read together because either flag sets both fields. With --online and --offline on one line,
// offline wins and gives "true/true". AllowFallback false in the file gives "false/false", and
// --offline still turns the fallback on again.
const auto kOffline = [](const InstallationOptions& o) {
  return RoadText(o.Offline) + "/" + RoadText(o.AllowOfflineFallback);
};
const auto kRoadMainUrl = [](const InstallationOptions& o) { return RoadText(o.MainInstanceUrl); };
// Organization and account are settled one by one: with "org-f" and "f@x" in the file,
// --organization org-c and an empty --account= give "org-c/f@x".
const auto kOwner = [](const InstallationOptions& o) {
  return o.OrganizationKey + "/" + o.OwnerAccount;
};
// Three sources meet here: the flag wins over the variable, and the variable over the file. A
// variable that holds only a blank counts as unset, so "s-file" stays.
const auto kRoadSecret = [](const InstallationOptions& o) { return o.RegisterClientSecret; };
const auto kWebPort = [](const InstallationOptions& o) {
  return std::to_string(o.Deploy.WebPortalHttpPort);
};
const auto kIis = [](const InstallationOptions& o) { return RoadText(o.Deploy.EnableIis); };
const auto kRoadWebServer = [](const InstallationOptions& o) {
  return o.WebServer + "/" + RoadText(o.WebServerExplicit);
};
// The two Explicit flags differ for values from the file. A web server named there counts as
// explicit, " None " giving "none/true", but a service user does not: "  svc  " gives "svc/false",
// and the command line is what makes it true.
const auto kRoadServiceUser = [](const InstallationOptions& o) {
  return o.Deploy.ServiceUser + "/" + RoadText(o.ServiceUserExplicit);
};
// The variable is judged only when it is used: with --db-connection given, a "Data Source=" text
// in the variable causes no refusal.
const auto kDbConnection = [](const InstallationOptions& o) { return RoadText(o.DbConnection); };

// A case sets one source alone or gives two sources different values, so the result tells which
// one won. Build expects the options to be handed on, so input that the road refuses does not
// belong in this table.
INSTANTIATE_TEST_SUITE_P(
    Sources, InstallVerbPrecedenceTest,
    ::testing::Values(
        PrecedenceCase{"FileModeOverCommandLineMode",
                       R"({"Mode": "dev"})",
                       {"--mode", "test"},
                       {},
                       kRoadMode,
                       "dev/true"},
        PrecedenceCase{"FileModeObjectMakesASecondaryWithoutItsKeys",
                       R"({"Mode": {"Type": "test", "IsMain": false}})",
                       {},
                       {},
                       kRoadMode,
                       "test/false"},
        PrecedenceCase{"FileRoleOverTheSecondaryFlag",
                       R"({"Mode": {"IsMain": true}})",
                       {"--secondary", "--instance-name", "East", "--main-url", "http://m"},
                       {},
                       kRoadMode,
                       "prod/true"},
        PrecedenceCase{"FileModeOfAnotherKindChangesNothing",
                       R"({"Mode": 3})",
                       {"--mode", "dev"},
                       {},
                       kRoadMode,
                       "dev/true"},
        PrecedenceCase{"FileSeedRootStays",
                       R"({"Seed": {"Root": "D:\\seed"}})",
                       {},
                       {},
                       kSeedRoot,
                       "D:\\seed"},
        PrecedenceCase{"SeedRootFlagWinsTrimmed",
                       R"({"Seed": {"Root": "D:\\seed"}})",
                       {"--seed-root", " E:\\tree "},
                       {},
                       kSeedRoot,
                       "E:\\tree"},
        PrecedenceCase{"SeedRootFlagWithoutValueLeavesTheFile",
                       R"({"Seed": {"Root": "D:\\seed"}})",
                       {"--seed-root="},
                       {},
                       kSeedRoot,
                       "D:\\seed"},
        PrecedenceCase{"FilePayloadStays",
                       R"({"Offline": {"PayloadPath": "D:\\p.zip"}})",
                       {},
                       {},
                       kPayload,
                       "D:\\p.zip"},
        PrecedenceCase{"PayloadFlagWins",
                       R"({"Offline": {"PayloadPath": "D:\\p.zip"}})",
                       {"--payload", "E:\\q.zip"},
                       {},
                       kPayload,
                       "E:\\q.zip"},
        PrecedenceCase{"FileFallbackOffStays",
                       R"({"Offline": {"AllowFallback": false}})",
                       {},
                       {},
                       kOffline,
                       "false/false"},
        PrecedenceCase{"OfflineFlagOverFile",
                       R"({"Offline": {"AllowFallback": false}})",
                       {"--offline"},
                       {},
                       kOffline,
                       "true/true"},
        PrecedenceCase{"OnlineFlagOverFile",
                       R"({"Offline": {"AllowFallback": true}})",
                       {"--online"},
                       {},
                       kOffline,
                       "false/false"},
        PrecedenceCase{
            "OfflineWinsOverOnline", "", {"--online", "--offline"}, {}, kOffline, "true/true"},
        PrecedenceCase{"FileMainUrlStays",
                       R"({"Deploy": {"MainInstanceUrl": "http://main.example:15005"}})",
                       {},
                       {},
                       kRoadMainUrl,
                       "http://main.example:15005"},
        PrecedenceCase{"MainUrlFlagWinsTrimmed",
                       R"({"Deploy": {"MainInstanceUrl": "http://main.example:15005"}})",
                       {"--main-url", " http://other.example:15005 "},
                       {},
                       kRoadMainUrl,
                       "http://other.example:15005"},
        PrecedenceCase{"FileOwnerStays",
                       R"({"Organization": "org-f", "Account": "f@x"})",
                       {},
                       {},
                       kOwner,
                       "org-f/f@x"},
        PrecedenceCase{"OwnerFlagsWinWhenGiven",
                       R"({"Organization": "org-f", "Account": "f@x"})",
                       {"--organization", "org-c", "--account="},
                       {},
                       kOwner,
                       "org-c/f@x"},
        PrecedenceCase{"FileSecretStays",
                       R"({"Idm": {"RegisterClientSecret": "s-file"}})",
                       {},
                       {},
                       kRoadSecret,
                       "s-file"},
        PrecedenceCase{"SecretVariableOverFile",
                       R"({"Idm": {"RegisterClientSecret": "s-file"}})",
                       {},
                       {{"MORVANTEL_REGISTER_CLIENT_SECRET", "s-env"}},
                       kRoadSecret,
                       "s-env"},
        PrecedenceCase{"SecretFlagOverVariable",
                       R"({"Idm": {"RegisterClientSecret": "s-file"}})",
                       {"--register-client-secret", "s-flag"},
                       {{"MORVANTEL_REGISTER_CLIENT_SECRET", "s-env"}},
                       kRoadSecret,
                       "s-flag"},
        PrecedenceCase{"BlankSecretVariableLeavesTheFile",
                       R"({"Idm": {"RegisterClientSecret": "s-file"}})",
                       {},
                       {{"MORVANTEL_REGISTER_CLIENT_SECRET", " "}},
                       kRoadSecret,
                       "s-file"},
        PrecedenceCase{"FileWebPortStays",
                       R"({"Deploy": {"WebPortalHttpPort": 8080}})",
                       {},
                       {},
                       kWebPort,
                       "8080"},
        PrecedenceCase{"WebPortFlagWins",
                       R"({"Deploy": {"WebPortalHttpPort": 8080}})",
                       {"--web-port", " 81 "},
                       {},
                       kWebPort,
                       "81"},
        PrecedenceCase{"FileIisStays", R"({"Deploy": {"EnableIis": true}})", {}, {}, kIis, "true"},
        PrecedenceCase{"IisFlag", "", {"--iis"}, {}, kIis, "true"},
        PrecedenceCase{"FileWebServerStays",
                       R"({"Deploy": {"WebServer": " None "}})",
                       {},
                       {},
                       kRoadWebServer,
                       "none/true"},
        PrecedenceCase{"WebServerFlagWins",
                       R"({"Deploy": {"WebServer": "none"}})",
                       {"--web-server", " NGINX "},
                       {},
                       kRoadWebServer,
                       "nginx/true"},
        PrecedenceCase{"FileServiceUserStays",
                       R"({"Deploy": {"ServiceUser": "  svc  "}})",
                       {},
                       {},
                       kRoadServiceUser,
                       "svc/false"},
        PrecedenceCase{"ServiceUserFlagWinsTrimmed",
                       R"({"Deploy": {"ServiceUser": "svc"}})",
                       {"--service-user", " _run.as-1 "},
                       {},
                       kRoadServiceUser,
                       "_run.as-1/true"},
        PrecedenceCase{"DbConnectionFromTheVariableTrimmed",
                       "",
                       {},
                       {{"MORVANTEL_DB_CONNECTION", " Host=db;Database=mv "}},
                       kDbConnection,
                       "Host=db;Database=mv"},
        PrecedenceCase{"DbConnectionFlagOverVariable",
                       "",
                       {"--db-connection", "Server=a;Database=b"},
                       {{"MORVANTEL_DB_CONNECTION", "Data Source=bad.db"}},
                       kDbConnection,
                       "Server=a;Database=b"},
        PrecedenceCase{"BlankDbConnectionVariableIsNone",
                       "",
                       {},
                       {{"MORVANTEL_DB_CONNECTION", "  "}},
                       kDbConnection,
                       "<none>"},
        PrecedenceCase{"CommentedFileIsIgnoredWhole",
                       "// operator notes\n{\"Seed\": {\"Root\": \"D:\\\\seed\"}}",
                       {},
                       {},
                       kSeedRoot,
                       ""}),
    [](const auto& info) { return info.param.name; });

// "Host=db" lacks the Database part that the accepted connection texts have. The variable is held
// to the flag's rule and refused with the same code.
TEST_F(InstallVerbOptionsTest, AnInvalidDatabaseVariableIsRefusedLikeTheFlag) {
  road_.environment = {{"MORVANTEL_DB_CONNECTION", "Host=db"}};
  EXPECT_EQ(road_.Run(With(kReady, {"--json"})), 2);
  const auto results = road_.ResultRecords();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "INVALID_DB_CONNECTION");
}

// The text is valid JSON, but its top level is an array. Unlike a file with a comment line, which
// is ignored, it stops the run, and with exit code 1 rather than the 2 of a refused argument.
TEST_F(InstallVerbOptionsTest, ASettingsFileThatIsNoObjectEndsTheRunAsUnexpected) {
  road_.WriteSettings("[1, 2]");
  EXPECT_EQ(road_.Run(With(kReady, {"--json"})), 1);
  EXPECT_FALSE(road_.handed_on);
  // The fatal block goes to standard error even with --json, in addition to the result record. A
  // refusal with --json leaves standard error to the setup log.
  EXPECT_THAT(road_.err.str(), HasSubstr("  code   : UNEXPECTED_ERROR\r\n"));
  const std::vector<common::json::Value> results = road_.ResultRecords();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "UNEXPECTED_ERROR");
  EXPECT_EQ(results[0].FindFirstExact("error")->as_string(),
            "appsettings.json: the top-level value is an array, not an object.");
}

// --- Regional values ---------------------------------------------------------------------

struct RegionalCase {
  std::string name;
  RoadArgs args;
  std::vector<std::string> expected;  // time zone, locale, country, temporal storage

  friend void PrintTo(const RegionalCase& c, std::ostream* out) { *out << c.name; }
};

class InstallVerbRegionalTest : public InstallVerbOptionsTest,
                                public ::testing::WithParamInterface<RegionalCase> {};

TEST_P(InstallVerbRegionalTest, TakesFlagsThenHostedDefaultsThenTheMachine) {
  // kReady is left out because each case brings its own --base-url, the key that decides between
  // hosted and machine defaults.
  const InstallationOptions& o = Build(With({"--accept-eula", "--json"}, GetParam().args));
  EXPECT_EQ((std::vector<std::string>{o.TimeZoneId, o.Locale, o.CountryCode, o.TemporalStorage}),
            GetParam().expected);
}

// HostedWithFlags shows that the values are settled one at a time: time zone and locale come from
// flags, while the country, not given, comes from the hosted defaults, which puts "US" beside
// "Europe/Istanbul" and "tr-TR". Spelling is normalised on the way, "tr-tr" to "tr-TR" and
// "serverlocal" to "ServerLocal". An address without a scheme does not stop the run; it merely
// does not count as hosted, so the machine's values apply.
INSTANTIATE_TEST_SUITE_P(
    Values, InstallVerbRegionalTest,
    ::testing::Values(RegionalCase{"HostedBaseUrlInCapitals",
                                   {"--base-url", "https://Tenant.Example.AI/store"},
                                   {"America/New_York", "en-US", "US", "Utc"}},
                      RegionalCase{"HostedWithFlags",
                                   {"--base-url", "https://x.ai", "--time-zone", "Europe/Istanbul",
                                    "--locale", "tr-tr", "--temporal-storage", "serverlocal"},
                                   {"Europe/Istanbul", "tr-TR", "US", "ServerLocal"}},
                      RegionalCase{"TwoLetterHostIsNotHosted",
                                   {"--base-url", "http://ai/"},
                                   {"Europe/Berlin", "de-DE", "DE", "Utc"}},
                      RegionalCase{"NotAnAbsoluteUri",
                                   {"--base-url", "tenant.example.ai"},
                                   {"Europe/Berlin", "de-DE", "DE", "Utc"}},
                      RegionalCase{"CountryTrimmedAndUpperCased",
                                   {"--base-url", "http://example.test", "--country", " us "},
                                   {"Europe/Berlin", "de-DE", "US", "Utc"}}),
    [](const auto& info) { return info.param.name; });

class TimeZoneNeverAPathTest : public InstallVerbOptionsTest,
                               public ::testing::WithParamInterface<std::string> {};

// The name itself must be judged, not just whether a zone file can be opened. "Europe/./Berlin"
// joined to a zone folder leads to the same file as "Europe/Berlin", yet it must be refused.
TEST_P(TimeZoneNeverAPathTest, APathShapedTimeZoneIsRefusedEvenWhereAZoneFileLies) {
  EXPECT_EQ(road_.Run(With(kReady, {"--json", "--time-zone", GetParam()})), 2);
  const auto results = road_.ResultRecords();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "INVALID_REGIONAL_SETTINGS");
  EXPECT_EQ(results[0].FindFirstExact("error")->as_string(),
            "Invalid IANA timezone '" + GetParam() + "'.");
}

// The values hold slashes, dots and backslashes, which GoogleTest does not accept in test names,
// so NamedByText derives the names from the text.
INSTANTIATE_TEST_SUITE_P(
    Values, TimeZoneNeverAPathTest,
    ::testing::Values("/usr/share/zoneinfo/Europe/Berlin", "../../../../usr/share/zoneinfo/UTC",
                      "Europe/../Europe/Berlin", "Europe/./Berlin", "/etc/localtime",
                      "Europe\\Berlin"),
    morvantel::test_names::NamedByText([](const std::string& c) { return c; }));

TEST(IsHostedBaseUrlTest, NeedsAnAbsoluteUriWithAHostEndingInDotAi) {
  EXPECT_TRUE(IsHostedBaseUrl("http://x.ai"));
  // User part, port, path and query are set aside; only the host PORTAL.EXAMPLE.AI is judged, in
  // any letter case.
  EXPECT_TRUE(IsHostedBaseUrl("HTTPS://USER@PORTAL.EXAMPLE.AI:8443/path?q"));
  // The host is "ai" alone, with no dot before it, so it does not end in ".ai".
  EXPECT_FALSE(IsHostedBaseUrl("http://ai"));
  EXPECT_FALSE(IsHostedBaseUrl("http://x.ai.example/"));
  EXPECT_FALSE(IsHostedBaseUrl("x.ai"));
  EXPECT_FALSE(IsHostedBaseUrl(""));
  // The text ends in ".ai", but that belongs to the path. The host is the IPv6 address ::1, so a
  // suffix test on the whole string would give the wrong answer.
  EXPECT_FALSE(IsHostedBaseUrl("http://[::1]/x.ai"));
}

// --- Installation type, ports, switches ----------------------------------------------------

TEST_F(InstallVerbOptionsTest, AGivenInstallationTypeIsTakenAsTypedAndNotAnnounced) {
  const InstallationOptions& o = Build(With(kReady, {"--json", "--environment", "test"}));
  // "test" is not changed to "Test", although the announcement spells the choices with capitals.
  // Code that compares Environment must reckon with the typed spelling.
  EXPECT_EQ(o.Environment, "test");
  EXPECT_TRUE(road_.handed_on->environment_explicit);
  EXPECT_THAT(road_.out.str(), Not(HasSubstr("[assumed]")));
}

TEST_F(InstallVerbOptionsTest, AJsonRunAnnouncesTheAssumedTypeAsOneProgressRecordAndInTheLog) {
  Build(With(kReady, {"--json"}));
  const std::string text =
      "[assumed] installation type = Production (override with --environment Test|Development)";
  const auto lines = road_.JsonLines();
  // The assumed type is the only JSON line of this run, so a repeated announcement would show up
  // here.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].FindFirstExact("type")->as_string(), "progress");
  EXPECT_EQ(lines[0].FindFirstExact("message")->as_string(), text);
  EXPECT_EQ(lines[0].FindFirstExact("correlationId")->as_string(), road_.handed_on->correlation_id);
  EXPECT_THAT(road_.LogFileText(), HasSubstr("[INFO] " + text + "\r\n"));
  EXPECT_THAT(road_.console.Transcript(), IsEmpty());
  EXPECT_FALSE(road_.handed_on->environment_explicit);
}

TEST_F(InstallVerbOptionsTest, AConsoleRunAnnouncesTheAssumedTypeInYellowWithItsBracketsKept) {
  Build(kReady);
  // Doubled brackets are the markup's escape for a literal bracket, so the operator reads
  // [assumed]. Left single, they could be taken for a style tag. The log file gets the plain text
  // with single brackets.
  EXPECT_THAT(road_.console.MarkupLines(),
              ElementsAre("[green]Morvantel Tarrowind[/] (preview)",
                          "[yellow][[assumed]] installation type = Production (override with "
                          "--environment Test|Development)[/]"));
  EXPECT_THAT(road_.LogFileText(), HasSubstr("[INFO] [assumed] installation type = Production"));
  EXPECT_TRUE(road_.JsonLines().empty());
}

TEST_F(InstallVerbOptionsTest, PortsComeFromTheirKeysAndTheManagementAlias) {
  const InstallationOptions& o =
      Build(With(kReady, {"--app-port", "6000", "--mgmt-port", " +6002 "}));
  // " +6002 " shows that surrounding blanks and a leading plus sign are accepted. The workflow
  // port was not given and keeps 5006.
  EXPECT_EQ((std::vector<int>{o.AppPort, o.WorkflowPort, o.MgmtPort}),
            (std::vector<int>{6000, 5006, 6002}));
  EXPECT_EQ((std::vector<bool>{o.AppPortExplicit, o.WorkflowPortExplicit, o.MgmtPortExplicit}),
            (std::vector<bool>{true, false, true}));
}

TEST_F(InstallVerbOptionsTest, ForceOrItsAliasAsksForOverwriteAndSaysSoOnStandardError) {
  for (const std::string flag : {"--force", "--overwrite-existing"}) {
    // A fresh harness for each flag, since what the first pass handed on could otherwise hide a
    // failure of the second. It does not go through SetUp, but no regional value is read here.
    InstallVerbHarness road;
    road.Run(With(kReady, {"--json", flag}));
    ASSERT_TRUE(road.handed_on) << flag;
    EXPECT_TRUE(road.Options().Framework.OverwriteExisting) << flag;
    EXPECT_EQ(WithoutSetupLog(road.err.str()),
              "[WARN] --force honored: an existing framework version directory will be "
              "overwritten.\r\n")
        << flag;
  }
}

TEST_F(InstallVerbOptionsTest, AcceptedDeploymentKeysWarnInTheSetupLog) {
  // These keys are accepted, not refused. The web server and the service user reach the options
  // with their values even though the log warnings checked below call both keys ignored on
  // Windows.
  const InstallationOptions& o = Build(With(
      kReady, {"--web-server", "none", "--service-user", "svc", "--iis", "--app-bind", " 0.0.0.0 ",
               "--template", "T:\\ref", "--db-host", "db1", "--domain", "example.test",
               "--skip-federation-register", "--register-interactive", "--no-interactive-auth"}));
  EXPECT_EQ(o.WebServer, "none");
  EXPECT_EQ(o.Deploy.ServiceUser, "svc");
  EXPECT_TRUE(o.Deploy.EnableIis);
  EXPECT_EQ(o.AppBind, "0.0.0.0");
  EXPECT_EQ(o.TemplateDir, "T:\\ref");
  EXPECT_EQ(o.DbHost, "db1");
  EXPECT_EQ(o.Domain, "example.test");
  EXPECT_TRUE(o.SkipFederationRegister);
  EXPECT_TRUE(o.RegisterInteractive);
  EXPECT_TRUE(o.NoInteractiveAuth);
  const std::string log = road_.LogFileText();
  EXPECT_THAT(log, HasSubstr("[WARN] --web-server is ignored on Windows (the public front-end "
                             "is IIS, opted in with --iis).\r\n"));
  EXPECT_THAT(log, HasSubstr("[WARN] --service-user is ignored on Windows (services run under "
                             "the SCM default account).\r\n"));
}

// --- Interactive runs: the base URL and the agreement ----------------------------------

TEST_F(InstallVerbOptionsTest, AnInteractiveRunAsksForTheBaseUrlThenTheAgreement) {
  // Must precede Build, as it is what allows the run to prompt. The answers are queued in the
  // order of the questions, first the address, then the agreement.
  road_.MakeInteractive();
  road_.console.QueueAnswer(" http://typed.example ");
  road_.console.QueueAnswer("y");
  const InstallationOptions& o = Build({});

  EXPECT_EQ(o.BaseUrl, " http://typed.example ");  // used as it comes back
  EXPECT_THAT(road_.console.Prompts(),
              ElementsAre("Base URL: ", "Do you accept the agreement? [y/n] (n): "));
  // A non-interactive run forces this to true; here it stays false because --no-interactive-auth
  // was not given.
  EXPECT_FALSE(o.NoInteractiveAuth);
  EXPECT_FALSE(road_.handed_on->non_interactive);
  // No assumption is announced; the input resolution asks for the type.
  EXPECT_THAT(road_.console.Transcript(), Not(HasSubstr("[assumed]")));
}

TEST_F(InstallVerbOptionsTest, AnEmptyAnswerOrAnEmptyKeyGivesAnEmptyBaseUrl) {
  road_.MakeInteractive();
  // An empty answer is taken as it is: the road neither asks again nor refuses. A non-interactive
  // run with a blank address ends with MISSING_ARGUMENT instead.
  road_.console.QueueAnswer("");
  EXPECT_EQ(Build({"--accept-eula"}).BaseUrl, "");

  InstallVerbHarness present_empty;
  present_empty.MakeInteractive();
  // A key that is present answers the question even with nothing after the equals sign, so no
  // prompt appears.
  present_empty.Run({"--base-url=", "--accept-eula"});
  ASSERT_TRUE(present_empty.handed_on);
  EXPECT_EQ(present_empty.Options().BaseUrl, "");
  EXPECT_THAT(present_empty.console.Prompts(), IsEmpty());
}

TEST_F(InstallVerbOptionsTest, TheAgreementFlagSkipsThePrompt) {
  road_.MakeInteractive();
  Build(kReady);
  EXPECT_THAT(road_.console.Prompts(), IsEmpty());
}

TEST_F(InstallVerbOptionsTest, TheAgreementTextOfTheProductTreeIsShownBeforeTheQuestion) {
  const auto root = road_.executable_folder.path();
  // The executable's folder lies three levels below the root, so the road has to find
  // packaging/EULA.txt from there by way of the folders above.
  road_.executable_folder_override = root / "bin" / "x64" / "release";
  std::filesystem::create_directories(*road_.executable_folder_override);
  std::filesystem::create_directories(root / "packaging");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the road looks for it.
  std::ofstream(root / "packaging" / "EULA.txt") << "You may install one instance.";
  road_.MakeInteractive();
  road_.console.QueueAnswer("yes");

  Build({"--base-url", "http://example.test"});
  // Comparing the whole transcript fixes the order: banner, heading, agreement text, question. The
  // answer "yes" is accepted like the "y" used above.
  EXPECT_EQ(road_.console.Transcript(),
            "Morvantel Tarrowind (preview)\r\nLicense Agreement:\r\nYou may install one "
            "instance.\r\nDo you accept the agreement? [y/n] (n): yes\r\n");
}

// --- What the road hands on ----------------------------------------------------------------

TEST_F(InstallVerbOptionsTest, TheHandedOnSinkReportsInTheRunsOutputMode) {
  road_.inspect = [](InstallVerbRun& run) { run.Progress().Report("[svc] started \"A\""); };
  // Naming the installation type keeps the assumed-type announcement away, so the single record
  // below is the one from the hook.
  Build(With(kReady, {"--json", "--environment", "Test"}));
  const auto lines = road_.JsonLines();
  ASSERT_EQ(lines.size(), 1u);
  // The quotes survive the trip through JSON, and the brackets are not doubled, because doubling
  // belongs to the console markup.
  EXPECT_EQ(lines[0].FindFirstExact("message")->as_string(), "[svc] started \"A\"");
  EXPECT_EQ(lines[0].FindFirstExact("correlationId")->as_string(), road_.handed_on->correlation_id);

  InstallVerbHarness console_road;
  console_road.inspect = [](InstallVerbRun& run) { run.Progress().Report("[svc] started"); };
  console_road.Run(With(kReady, {"--environment", "Test"}));
  // The banner comes first, so the report is taken from the end of the list.
  EXPECT_EQ(console_road.console.MarkupLines().back(), "[blue][[svc]] started[/]");
}

TEST(InstallVerbContinuationTest, WithoutAContinuationTheRoadGoesOnToTheInstallOnTheMachine) {
  InstallVerbHarness road;
  // Run now goes on into the install itself, so its exit code is the install's own, 1 here, and
  // not kContinuationExitCode.
  road.with_continuation = false;
  // The environment names no simulated machine, so the install cannot start.
  EXPECT_EQ(road.Run(With(kReady, {"--json"})), 1);
  EXPECT_THAT(road.err.str(), HasSubstr("  code   : UNEXPECTED_ERROR\r\n"));
  EXPECT_THAT(road.err.str(), HasSubstr("winsim init"));
  // A caller of the "--json" run still ends on a result record, with the install's id.
  const std::vector<common::json::Value> results = road.ResultRecords();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "UNEXPECTED_ERROR");
  EXPECT_THAT(results[0].FindFirstExact("error")->as_string(), HasSubstr("winsim init"));
  const std::vector<common::json::Value> lines = road.JsonLines();
  // The first line and the result must share one id, or a caller could not tell that they belong
  // to the same run.
  EXPECT_EQ(lines.front().FindFirstExact("correlationId")->as_string(),
            results[0].FindFirstExact("correlationId")->as_string());
}

}  // namespace
}  // namespace morvantel::frontend
