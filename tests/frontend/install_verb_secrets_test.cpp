// Secrets given to an install run (command line, settings file, environment) reach the
// options object and nothing else: no setup-log line, no console line, no JSON line, no
// fatal block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/frontend/install_verb_harness.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// Each value occurs once here and names its source by prefix, so a failed search tells which one
// leaked. A test looks for all nine even when it supplies only some of them; the rest simply
// cannot match.
const std::vector<std::string> kSecrets = {"Flag-secret-71", "Flag-pw-72", "Feed-key-81",
                                           "Bearer-82",      "Vault-83",   "Fallback-84",
                                           "File-secret-85", "Env-pw-91",  "Env-secret-92"};

// The file's RegisterClientSecret differs from the one given by flag, so the first test can tell
// which of the two reached the options.
const std::string kSettings = R"({
  "Framework": {"FeedApiKey": "Feed-key-81", "BearerToken": "Bearer-82"},
  "SetupCrypto": {"VaultToken": "Vault-83", "FallbackFrameworkBearerToken": "Fallback-84"},
  "Idm": {"RegisterClientSecret": "File-secret-85"}
})";

// Everything the run wrote, wherever it went.
std::string Everything(const InstallVerbHarness& road) {
  return road.out.str() + road.err.str() + road.console.Transcript() + road.LogFileText();
}

void ExpectNoSecret(const InstallVerbHarness& road) {
  const std::string written = Everything(road);
  // Without this line a capture that recorded nothing would pass every search below.
  EXPECT_THAT(written, HasSubstr("Bootstrapper started"));  // the log was captured
  for (const std::string& secret : kSecrets) {
    EXPECT_THAT(written, Not(HasSubstr(secret))) << secret;
  }
}

class InstallVerbSecretsTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs the same arguments in both modes: a true parameter appends --json, a false one leaves
  // them as they are.
  Args Mode(Args args) const {
    if (GetParam()) args.push_back("--json");
    return args;
  }
};

TEST_P(InstallVerbSecretsTest, SecretsFromTheCommandLineAndTheFileAreNeverWritten) {
  InstallVerbHarness road;
  road.WriteSettings(kSettings);
  // The callback reports a progress line of its own, so the run has progress text to write besides
  // its log.
  road.inspect = [](InstallVerbRun& run) { run.Progress().Report("[exec] next step"); };
  road.Run(Mode({"--base-url", "http://example.test", "--accept-eula", "--force", "--web-server",
                 "none", "--service-user", "svc", "--register-client-secret", "Flag-secret-71",
                 "--db-connection", "Host=db;Database=mv;Password=Flag-pw-72"}));

  // Stops the test here if the run never handed its options on, since the reads below would say
  // nothing then.
  ASSERT_TRUE(road.handed_on);
  // The flag wins over the settings file, which offers File-secret-85 for the same option.
  EXPECT_EQ(road.Options().RegisterClientSecret, "Flag-secret-71");
  EXPECT_EQ(road.Options().DbConnection, "Host=db;Database=mv;Password=Flag-pw-72");
  EXPECT_EQ(road.Options().Framework.FeedApiKey, "Feed-key-81");
  EXPECT_EQ(road.Options().SetupCrypto.VaultToken, "Vault-83");
  ExpectNoSecret(road);
}

TEST_P(InstallVerbSecretsTest, SecretsFromTheEnvironmentAreNeverWritten) {
  InstallVerbHarness road;
  // No settings file is written in this test and no secret is on the command line, so these two
  // variables are the only source.
  road.environment = {{"MORVANTEL_DB_CONNECTION", "Server=db;Database=mv;Password=Env-pw-91"},
                      {"MORVANTEL_REGISTER_CLIENT_SECRET", "Env-secret-92"}};
  road.Run(Mode({"--base-url", "http://example.test", "--accept-eula"}));

  ASSERT_TRUE(road.handed_on);
  EXPECT_EQ(road.Options().RegisterClientSecret, "Env-secret-92");
  EXPECT_EQ(road.Options().DbConnection, "Server=db;Database=mv;Password=Env-pw-91");
  ExpectNoSecret(road);
}

TEST_P(InstallVerbSecretsTest, ARefusedConnectionIsNotEchoedInTheRefusal) {
  // All three strings carry the password and all are refused, so a refusal that quoted its input
  // would fail the search. A fresh harness per string keeps one run's output out of the next.
  for (const std::string connection : {"Data Source=app.db;Password=Flag-pw-72",
                                       "Host=db;Password=Flag-pw-72", "Password=Flag-pw-72"}) {
    InstallVerbHarness road;
    road.WriteSettings(kSettings);
    // The refusal shows twice: as exit code 2 and as INVALID_DB_CONNECTION in what was written.
    EXPECT_EQ(road.Run(Mode({"--base-url", "http://example.test", "--accept-eula",
                             "--register-client-secret", "Flag-secret-71", "--db-connection",
                             connection})),
              2)
        << connection;
    EXPECT_THAT(Everything(road), HasSubstr("INVALID_DB_CONNECTION"));
    ExpectNoSecret(road);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, InstallVerbSecretsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Json" : "Console"; });

}  // namespace
}  // namespace morvantel::frontend
