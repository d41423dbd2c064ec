// An option that a verb does not know, each run a process on a fresh simulated machine: a
// misspelt key, or one that belongs to another verb, is refused with exit code 2 and a
// message that names it (and the key it was most likely meant to be), before anything is
// written on the machine; the same keys typed in another case are the verb's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json/json_value.h"
#include "tests/e2e/install_checks.h"
#include "tests/e2e/install_run.h"
#include "tests/support/setup_log_lines.h"

namespace morvantel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the setup program as a child process and checks which command-line words it takes and which
// it refuses. Three parameterised suites share one shape: a case struct holds a label, the
// arguments and the expected text, and the test body runs them on a machine of its own. The suites
// that expect a refusal take a snapshot of the machine's files before the run and compare it
// afterwards, so the snapshot has to come first. Small builder functions supply the usual
// arguments, to which a case adds its own words. Two single tests cover the version line and the
// hiding of option values.
struct UnknownOptionCase {
  // Becomes the last part of the test's name, so within a suite it must be unique and hold only
  // letters, digits and underscores, or GoogleTest rejects the instantiation.
  const char* label;
  std::vector<std::string> args;  // the whole command line
  std::string refusal;            // the message, exactly
};

class UnknownOptionProcessTest : public ::testing::TestWithParam<UnknownOptionCase> {};

// What the verb gave as its refusal: the result record's code and message in "--json" mode,
// the retry-register verb's plain line on standard error.
std::pair<std::string, std::string> Refusal(const std::vector<std::string>& args,
                                            const ProcessOutcome& run) {
  // Reading the first word needs a non-empty command line; the three builders below put the verb
  // there. The install and uninstall builders also pass "--json", without which there would be no
  // result record to read here.
  if (args.front() != "retry-register") {
    const common::json::Value result = ResultRecord(run);
    return {RecordText(result, "code"), RecordText(result, "error")};
  }
  for (const std::string& line : OutputLines(morvantel::testing::WithoutSetupLog(run.err))) {
    // 17 is the length of "[retry-register] ": 14 characters for the verb, two brackets and a
    // blank. The two must change together. The code is returned empty because this line is
    // compared by its message alone.
    if (line.starts_with("[retry-register] ")) return {"", line.substr(17)};
  }
  // No expected message begins this way, so a run that printed no such line fails the message
  // comparison, and the failure shows what standard error held instead.
  return {"", "<no line in> " + run.err};
}

TEST_P(UnknownOptionProcessTest, IsRefusedNamingItWithNothingWritten) {
  const UnknownOptionCase& c = GetParam();
  InstallRun machine;
  // Must be taken before the run. Comparing whole maps afterwards notices an entry that was added,
  // removed or altered, wherever it lies in the tree.
  const std::map<std::string, std::string> before = TreeContent(machine.machine().root());

  const ProcessOutcome run = machine.Run(c.args);

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  const auto [code, message] = Refusal(c.args, run);
  // For retry-register the helper returns an empty code, so comparing it would fail even on a
  // correct refusal.
  if (c.args.front() != "retry-register") {
    EXPECT_EQ(code, "INVALID_ARGUMENT") << run.out;
  }
  // Whole equality, not a substring: a suggestion that is missing, added or different fails the
  // case.
  EXPECT_EQ(message, c.refusal) << run.out << run.err;
  EXPECT_EQ(TreeContent(machine.machine().root()), before) << "nothing on the machine changed";
  // The folder an install goes to when no "--install-dir" is read; the next line checks the
  // C:\Other that several cases ask for. Together they cover both a dropped key and one that was
  // half understood.
  EXPECT_FALSE(std::filesystem::exists(machine.machine().root() / "C" / "Morvantel"));
  EXPECT_FALSE(std::filesystem::exists(machine.machine().root() / "C" / "Other"));
}

// The install's usual command line (non-interactive, offline, services skipped) with the
// given keys added.
std::vector<std::string> Install(std::vector<std::string> more) {
  // The case's words are appended last, in their order, so a key stays next to its value. Neither
  // an instance name nor a folder is given here, which leaves both for a case to misspell.
  std::vector<std::string> args = {"install",        "--base-url",    "http://localhost:5055",
                                   "--offline",      "--accept-eula", "--json",
                                   "--skip-services"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> Uninstall(std::vector<std::string> more) {
  std::vector<std::string> args = {"uninstall", "--instance", "Default", "--json"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Adds no "--json": the refusal of this verb is read from its plain line on standard error.
std::vector<std::string> RetryRegister(std::vector<std::string> more) {
  std::vector<std::string> args = {"retry-register"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The ending expected when no key of the verb is suggested. It starts with a blank because it is
// joined directly to the full stop of the sentence before it.
const std::string kSeeHelp = " Run with --help to see the options.";

// A near miss of one of the verb's own keys expects a suggestion; a key of another verb, or a word
// like "--colour", expects the pointer to the help. The key is quoted as typed but suggested in
// lower case, so "--FORSE" leads to "--force". With "--register-client-secrt=s3cret-value" only
// the part before "=" may be named.
INSTANTIATE_TEST_SUITE_P(
    Keys, UnknownOptionProcessTest,
    ::testing::Values(
        // The operator's slip: without the refusal this installed "Default" into C:\Morvantel.
        UnknownOptionCase{"InstallMisspeltInstanceName",
                          Install({"--instanse-name", "Foo", "--install-dir", "C:\\Other"}),
                          "Unknown option '--instanse-name' for install. Did you mean "
                          "'--instance-name'?"},
        UnknownOptionCase{"InstallMisspeltInstallDir", Install({"--install-dirr", "C:\\Other"}),
                          "Unknown option '--install-dirr' for install. Did you mean "
                          "'--install-dir'?"},
        UnknownOptionCase{"InstallMisspeltFlagInCapitals", Install({"--FORSE"}),
                          "Unknown option '--FORSE' for install. Did you mean '--force'?"},
        UnknownOptionCase{"InstallMisspeltAlias", Install({"--mgmt-prt", "5100"}),
                          "Unknown option '--mgmt-prt' for install. Did you mean '--mgmt-port'?"},
        UnknownOptionCase{"InstallWithValueAfterEquals",
                          Install({"--register-client-secrt=s3cret-value"}),
                          "Unknown option '--register-client-secrt' for install. Did you mean "
                          "'--register-client-secret'?"},
        UnknownOptionCase{"InstallUninstallsFlag", Install({"--delete-files"}),
                          "Unknown option '--delete-files' for install." + kSeeHelp},
        UnknownOptionCase{"InstallForeignWord", Install({"--colour", "always"}),
                          "Unknown option '--colour' for install." + kSeeHelp},
        UnknownOptionCase{"UninstallMisspeltFlag", Uninstall({"--dry-rn"}),
                          "Unknown option '--dry-rn' for uninstall. Did you mean '--dry-run'?"},
        UnknownOptionCase{"UninstallMisspeltInstance", Uninstall({"--instanc", "Other"}),
                          "Unknown option '--instanc' for uninstall. Did you mean '--instance'?"},
        UnknownOptionCase{"UninstallInstallsFlag", Uninstall({"--force"}),
                          "Unknown option '--force' for uninstall." + kSeeHelp},
        UnknownOptionCase{"RetryRegisterMisspeltInstallDir",
                          RetryRegister({"--instal-dir", "C:\\Other"}),
                          "Unknown option '--instal-dir' for retry-register. Did you mean "
                          "'--install-dir'?"},
        UnknownOptionCase{"RetryRegisterInstallsKey", RetryRegister({"--instance-name", "Foo"}),
                          "Unknown option '--instance-name' for retry-register." + kSeeHelp}),
    [](const auto& info) { return std::string(info.param.label); });

// Words the program would otherwise drop unread, reversing what the operator meant (the
// services started, the agreement accepted, a secondary made, nothing asked): each is
// refused naming the word and the nearest verb or key, with nothing written.
struct UnreadWordCase {
  const char* label;
  std::vector<std::string> args;
  // Only a part of the message, matched as a substring, so a case can leave out whatever follows
  // it.
  std::string refusal_part;
};

class UnreadWordProcessTest : public ::testing::TestWithParam<UnreadWordCase> {};

TEST_P(UnreadWordProcessTest, IsRefusedNamingItWithTheMachineUnchanged) {
  const UnreadWordCase& c = GetParam();
  InstallRun machine;
  const std::map<std::string, std::string> before = TreeContent(machine.machine().root());

  const ProcessOutcome run = machine.Run(c.args);

  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  // Read for each case without looking at the verb, so a case added to this suite has to pass
  // "--json".
  const common::json::Value result = ResultRecord(run);
  EXPECT_EQ(RecordText(result, "code"), "INVALID_ARGUMENT");
  EXPECT_THAT(RecordText(result, "error"), HasSubstr(c.refusal_part));
  EXPECT_EQ(TreeContent(machine.machine().root()), before) << "nothing on the machine changed";
}

// The install's command line of an operator's (non-interactive, offline), with more words.
std::vector<std::string> Offline(std::vector<std::string> more) {
  // Has no verb: the command line starts with an option, and the refusals expected below still say
  // "for install". The agreement and the services switch are left out on purpose of each case,
  // which gives them itself, correctly or in the form under test.
  std::vector<std::string> args = {"--base-url", "http://localhost:5055", "--offline", "--json"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The cases differ in where the stray word stands. In "--accept-eula no" it follows a switch and
// is refused as that switch's value. In "--instance-name My Instance" the key takes "My", and
// "Instance" is left over as an unexpected word. "unintsall" stands first, where a verb or an
// option is expected.
INSTANTIATE_TEST_SUITE_P(
    Words, UnreadWordProcessTest,
    ::testing::Values(
        UnreadWordCase{"OneDash",
                       Offline({"--instance-name", "Default", "-skip-services", "--accept-eula"}),
                       "Unknown option '-skip-services' for install: options begin with two "
                       "dashes. Did you mean '--skip-services'?"},
        UnreadWordCase{"Slash", Offline({"--instance-name", "Default", "/force", "--accept-eula"}),
                       "Unknown option '/force' for install: options begin with two dashes. Did "
                       "you mean '--force'?"},
        UnreadWordCase{"MisspeltVerb",
                       {"unintsall", "--instance", "Default", "--all", "--yes", "--json"},
                       "Unknown command 'unintsall': the first word is a verb (install, "
                       "uninstall, retry-register) or an option. Did you mean 'uninstall'?"},
        UnreadWordCase{"AgreementNo", Offline({"--skip-services", "--accept-eula", "no"}),
                       "Option '--accept-eula' is a switch and takes no value"},
        UnreadWordCase{"SecondaryFalse",
                       Offline({"--skip-services", "--accept-eula", "--secondary=false"}),
                       "Option '--secondary' is a switch and takes no value"},
        UnreadWordCase{"HelpNo", Offline({"--skip-services", "--accept-eula", "--help=no"}),
                       "Option '--help' is a switch and takes no value"},
        UnreadWordCase{"YesNo",
                       {"uninstall", "--instance", "Default", "--all", "--yes=no", "--json"},
                       "Option '--yes' is a switch and takes no value"},
        UnreadWordCase{
            "StrayWord",
            Offline({"--skip-services", "--accept-eula", "--instance-name", "My", "Instance"}),
            "Unexpected word 'Instance' for install"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VersionProcessTest, PrintsTheProgramsVersionAndTouchesNothing) {
  InstallRun machine;
  const std::map<std::string, std::string> before = TreeContent(machine.machine().root());
  const ProcessOutcome run = machine.Run({"--version"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The line end is part of the expected text, so anything printed after the version number on
  // that line fails the test.
  EXPECT_THAT(run.out, HasSubstr("Morvantel Setup 1.0.0.0\r\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Morvantel Tarrowind")));
  EXPECT_EQ(TreeContent(machine.machine().root()), before);
}

// A value is never echoed in the refusal: it may be a secret.
TEST(UnknownOptionReportTest, NamesTheKeyButNeverItsValue) {
  InstallRun machine;
  // The two runs differ in both respects that matter: this one joins the value with "=" and
  // reports in JSON, the next gives the value as a separate word and reports on the console.
  const ProcessOutcome json_run = machine.Run(Install({"--register-client-secrt=s3cret-value"}));
  const ProcessOutcome console_run =
      machine.Run({"--base-url", "http://localhost:5055", "--accept-eula", "--skip-services",
                   "--register-client-secrt", "s3cret-value"});

  EXPECT_EQ(console_run.exit_code, 2);
  EXPECT_THAT(console_run.err, HasSubstr("Unknown option '--register-client-secrt' for install."));
  // Joins both streams of each run, so the value is looked for wherever the run could have printed
  // it.
  for (const ProcessOutcome* run : {&json_run, &console_run}) {
    EXPECT_THAT(run->out + run->err, Not(HasSubstr("s3cret-value")));
  }
  // Read after both runs on the same machine, since a value kept off the screen could still end up
  // in the log.
  EXPECT_THAT(machine.program().LogText(), Not(HasSubstr("s3cret-value")));
}

// Keys typed in any case are the verb's own: each run gets past the check to a refusal that
// only a key the verb read can give.
struct KnownInAnyCaseCase {
  const char* label;
  std::vector<std::string> args;
  // Differs by case: the uninstall is a dry run that succeeds with 0, the others end in a refusal
  // with 2.
  int exit_code;
  std::string message_part;
};

class KnownInAnyCaseProcessTest : public ::testing::TestWithParam<KnownInAnyCaseCase> {};

TEST_P(KnownInAnyCaseProcessTest, IsReadAsTheVerbsOwnKey) {
  const KnownInAnyCaseCase& c = GetParam();
  InstallRun machine;
  const ProcessOutcome run = machine.Run(c.args);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  // What the run said: its records' texts as a caller reads them, and its plain lines.
  std::string said = run.err;
  // The line break added after each text keeps them apart, so a match cannot begin in one record
  // and end in the next.
  for (const std::string_view member : {"message", "error"}) {
    for (const common::json::Value& record : RecordsWith(run.out, member)) {
      said += RecordText(record, member) + "\n";
    }
  }
  // Plain output is added as it stands only when there is no result record; otherwise the decoded
  // texts above are what counts.
  if (RecordsWith(run.out, "success").empty()) said += run.out;
  // Needed beside the exit code, because an unknown option also ends with 2 and the code alone
  // could not tell the two refusals apart.
  EXPECT_THAT(said, Not(HasSubstr("Unknown option")));
  EXPECT_THAT(said, HasSubstr(c.message_part));
}

// Each expected text shows that the key's value or effect arrived. "--Edition gold" is answered as
// an invalid "--tier", so the alias was resolved and its value kept. "--ALL" and "--Dry-Run" show
// up as scope=All and dryRun=True. "C:Relative" has no backslash after the colon, so it is
// relative to the drive's current folder and refused as no full path.
INSTANTIATE_TEST_SUITE_P(
    Keys, KnownInAnyCaseProcessTest,
    ::testing::Values(
        KnownInAnyCaseCase{"InstallReadsModeAndTierAliases",
                           {"--Base-Url", "http://localhost:5055", "--ACCEPT-EULA", "--Json",
                            "--Skip-Services", "--Edition", "gold"},
                           2,
                           "Invalid --tier 'gold'."},
        KnownInAnyCaseCase{"InstallReadsThePortAlias",
                           {"--base-url", "http://localhost:5055", "--accept-eula", "--json",
                            "--skip-services", "--MGMT-Port", "80"},
                           2,
                           "Invalid --mgmt-port '80'."},
        KnownInAnyCaseCase{"UninstallReadsItsFlags",
                           {"uninstall", "--INSTANCE", "Default", "--Dry-Run", "--ALL", "--Json",
                            "--Telemetry-Disable"},
                           0,
                           "Uninstall finished: instance=Default, scope=All, dryRun=True"},
        KnownInAnyCaseCase{"RetryRegisterReadsItsFolder",
                           {"retry-register", "--Install-Dir", "C:Relative", "--JSON"},
                           2,
                           "is not a full path"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvantel::e2e
