// The install verb as a process: refusals with their exit code, the settings file beside
// the executable, the simulated machine's elevation, and a bare machine's end of the road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "tests/e2e/install_run.h"
#include "tests/e2e/program_process.h"
#include "tests/support/setup_log_lines.h"

namespace morvantel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace json = common::json;
using ::morvantel::testing::WithoutSetupLog;

// The flags that carry a run past the checks for missing arguments. Each test adds its own flags
// to a copy, so an output mode or a service scope placed here would change all the tests that use
// it.
const std::vector<std::string> kReady = {"--base-url", "http://example.test", "--accept-eula"};

// Takes the first list by value, so kReady itself never grows from one run to the next. The added
// flags come after the ready ones on the command line.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A simulated Windows machine whose "elevated" setting is as given.
class Machine {
 public:
  // The stream is a temporary that closes at the end of its statement, so machine.json is complete
  // before a process can read it. The value is written as a bare true or false, a JSON boolean and
  // not a string.
  explicit Machine(bool elevated) {
    std::filesystem::create_directories(folder_.path() / "C");
    std::ofstream(folder_.path() / "machine.json")
        << "{\"elevated\": " << (elevated ? "true" : "false") << "}";
  }
  // Hands the simulated machine to the process through its environment. The map carries only the
  // path; the folder belongs to this object, which has to stay in scope while the process runs.
  std::map<std::string, std::string> Variables() const {
    return {{"MORVANTEL_MACHINE_ROOT", folder_.path().string()}};
  }

 private:
  ::morvantel::testing::TempDir folder_;
};

// Three runs share one program copy and one machine. The settings file is written only before the
// third, so the first two show the refusal without one.
TEST(InstallVerbProcessTest, AnUnelevatedMachineRefusesWithNotElevatedInBothModes) {
  ProgramCopy program;
  const Machine machine(/*elevated=*/false);

  const ProcessOutcome json_run = program.Run(With(kReady, {"--json"}), machine.Variables());
  EXPECT_EQ(json_run.exit_code, 2);
  // Standard error carries the setup log's console copy, and nothing else.
  EXPECT_THAT(WithoutSetupLog(json_run.err), IsEmpty());
  // The result is the one record on standard output that has a "success" member. The count is
  // asserted, not expected, because the lines below index the first element.
  const auto results = RecordsWith(json_run.out, "success");
  ASSERT_EQ(results.size(), 1u) << json_run.out;
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "NOT_ELEVATED");
  EXPECT_EQ(results[0].FindFirstExact("failureCode")->as_string(), "NOT_ELEVATED");
  EXPECT_EQ(results[0].FindFirstExact("error")->as_string(),
            "Setup must run as Administrator. Re-run this command from an elevated terminal.");

  // The same refusal without --json: the text goes to standard error, and standard output holds
  // the banner but no result record.
  const ProcessOutcome console_run = program.Run(kReady, machine.Variables());
  EXPECT_EQ(console_run.exit_code, 2);
  EXPECT_THAT(console_run.out, HasSubstr("Morvantel Tarrowind (preview)\r\n"));
  EXPECT_TRUE(RecordsWith(console_run.out, "success").empty());
  // The id and the details line are matched by shape, since their text is not fixed here: 36 hex
  // digits or hyphens, then any text up to the line's end. The other lines are matched word for
  // word.
  EXPECT_TRUE(std::regex_search(
      console_run.err,
      std::regex("^\r\nSetup could not continue\\.\r\n  reason : Setup must run as "
                 "Administrator\\. Re-run this command from an elevated terminal\\.\r\n  code   : "
                 "NOT_ELEVATED\r\n  id     : [0-9a-f-]{36}\r\n  details: [^\r\n]+\r\n\r\n$")))
      << console_run.err;

  // Without service registration no elevation is needed: the run goes on to the install,
  // which this bare machine (no runtime host) ends at its runtime check. The store address
  // and a pinned store key let it past the judgement of its framework source.
  program.WriteBeside("appsettings.json",
                      R"({"Framework": {"StoreBaseUrl": "http://127.0.0.1:9"},
                          "SetupCrypto": {"StorePublicKeyBase64": "MFkwEwYHKoZIzj0CAQY="}})");
  const ProcessOutcome skipped =
      program.Run(With(kReady, {"--json", "--skip-services"}), machine.Variables());
  // Exit code 1 sets a failure inside the install apart from the refusals above, which end with 2
  // before it starts.
  EXPECT_EQ(skipped.exit_code, 1);
  const auto skipped_results = RecordsWith(skipped.out, "success");
  ASSERT_EQ(skipped_results.size(), 1u) << skipped.out;
  EXPECT_EQ(skipped_results[0].FindFirstExact("code")->as_string(), "INSTALL_ERROR");
  EXPECT_THAT(skipped_results[0].FindFirstExact("error")->as_string(),
              ::testing::StartsWith("SETUP-E017: "));
}

TEST(InstallVerbProcessTest, ACompleteRunHandsItsOptionsToTheInstallUpToTheRuntimeCheck) {
  ProgramCopy program;
  const Machine machine(/*elevated=*/true);
  // The secrets in this test differ by source: 55 comes from the file, 56 from the command line
  // and 57 from the environment. A failure of the last check therefore names the source that
  // leaked.
  program.WriteBeside("appsettings.json",
                      R"({"Idm": {"RegisterClientSecret": "File-secret-55"}, "Mode": "dev",
                          "Framework": {"StoreBaseUrl": "http://127.0.0.1:9"},
                          "SetupCrypto": {"StorePublicKeyBase64": "MFkwEwYHKoZIzj0CAQY="}})");

  // The map is written out because it needs a second entry beside the machine root. Variables()
  // holds exactly one entry, so its first value is that root.
  const ProcessOutcome run =
      program.Run(With(kReady, {"--json", "--force", "--web-server", "none", "--db-connection",
                                "Host=db;Database=mv;Password=Pw-56"}),
                  {{"MORVANTEL_MACHINE_ROOT", machine.Variables().begin()->second},
                   {"MORVANTEL_REGISTER_CLIENT_SECRET", "Env-secret-57"}});

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(WithoutSetupLog(run.err),
            "[WARN] --force honored: an existing framework version directory will be "
            "overwritten.\r\n");
  // The options reached the install, which this bare machine (no runtime host) ends at its
  // runtime check.
  const auto results = RecordsWith(run.out, "success");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "INSTALL_ERROR");
  EXPECT_THAT(results[0].FindFirstExact("error")->as_string(),
              ::testing::StartsWith("SETUP-E017: "));
  // Progress records are the ones with a "type" member. No --environment was passed, so the first
  // one announces the assumed Production, although the settings file says "Mode": "dev".
  const auto progress = RecordsWith(run.out, "type");
  ASSERT_GE(progress.size(), 1u) << run.out;
  EXPECT_EQ(progress[0].FindFirstExact("message")->as_string(),
            "[assumed] installation type = Production (override with --environment "
            "Test|Development)");
  // The --web-server warning is looked for in the log file, because the exact comparison above
  // leaves room on standard error only for the --force warning.
  const std::string log = program.LogText();
  EXPECT_THAT(log, HasSubstr("[WARN] --web-server is ignored on Windows"));
  // Both output streams and the log are joined, so one search for each secret covers every place
  // this test reads.
  for (const std::string secret : {"File-secret-55", "Pw-56", "Env-secret-57"}) {
    EXPECT_THAT(run.out + run.err + log, Not(HasSubstr(secret))) << secret;
  }
}

TEST(InstallVerbProcessTest, TheModeCheckSeesOnlyTheCommandLine) {
  ProgramCopy program;
  program.WriteBeside("appsettings.json", R"({"Mode": "dev"})");
  // The file's "dev" neither replaces nor excuses the "qa" given here: the run is still refused
  // with INVALID_MODE.
  const ProcessOutcome run =
      program.Run(With(kReady, {"--json", "--skip-services", "--mode", "qa"}));
  EXPECT_EQ(run.exit_code, 2);
  const auto results = RecordsWith(run.out, "success");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "INVALID_MODE");
}

TEST(InstallVerbProcessTest, RedirectedInputWithoutTheKeysIsRefusedWithoutAPrompt) {
  ProgramCopy program;
  const ProcessOutcome run = program.Run({"--skip-services"});
  EXPECT_EQ(run.exit_code, 2);
  // The label of the question must not appear: a prompt would wait for an answer that redirected
  // input may never give.
  EXPECT_THAT(run.out, Not(HasSubstr("Base URL")));
  EXPECT_THAT(run.err, HasSubstr("  reason : --base-url is required when input is not "
                                 "interactive.\r\n  code   : MISSING_ARGUMENT\r\n"));
}

TEST(InstallVerbProcessTest, ASettingsFileThatIsNoObjectIsAnUnexpectedFailure) {
  ProgramCopy program;
  // An empty array is well-formed JSON, so what fails here is the shape of the root value and not
  // the parsing.
  program.WriteBeside("appsettings.json", "[]");
  const ProcessOutcome run = program.Run(With(kReady, {"--json", "--skip-services"}));
  EXPECT_EQ(run.exit_code, 1);
  // This failure is reported twice, as a block on standard error even under --json and as a record
  // on standard output. The elevation refusal under --json leaves standard error empty apart from
  // the log's copy.
  EXPECT_THAT(run.err, HasSubstr("  code   : UNEXPECTED_ERROR\r\n"));
  const std::vector<json::Value> results = RecordsWith(run.out, "success");
  ASSERT_EQ(results.size(), 1u) << run.out;
  EXPECT_EQ(results[0].FindFirstExact("code")->as_string(), "UNEXPECTED_ERROR");
}

}  // namespace
}  // namespace morvantel::e2e
