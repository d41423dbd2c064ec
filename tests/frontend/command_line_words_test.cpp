// Every word of the command line is read or refused: the verb, the options and their
// values, and nothing else; a switch is turned on by itself or a value that says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/whole_file.h"
#include "frontend/command_line_words.h"
#include "tests/frontend/program_harness.h"
#include "tests/support/param_names.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

struct WordCase {
  Args args;
  // The refusal's beginning and the nearest verb or key it names; none: every word is read.
  std::optional<std::string> refusal;
  std::string nearest = {};
};

class ReadCommandLineRefusalTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(ReadCommandLineRefusalTest, RefusesTheWordNamingTheNearestVerbOrKey) {
  const WordCase& c = GetParam();
  const std::optional<std::string> refusal = ReadCommandLine(c.args).refusal;
  if (!c.refusal) {
    EXPECT_EQ(refusal, std::nullopt);
    return;
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_THAT(*refusal, StartsWith(*c.refusal));
  EXPECT_THAT(*refusal, HasSubstr(c.nearest));
}

const std::string kSwitch = "' is a switch and takes no value";

INSTANTIATE_TEST_SUITE_P(
    Words, ReadCommandLineRefusalTest,
    ::testing::Values(
        // Read: verbs, options, values, switches alone or turned on by their value.
        WordCase{{}, std::nullopt},
        WordCase{{"--accept-eula", "--skip-services", "--instance-name", "-x"}, std::nullopt},
        WordCase{{"install", "--force", "yes", "--json=TRUE", "--iis", "1"}, std::nullopt},
        WordCase{{"UNINSTALL", "--instance", "Default", "--all", "--yes"}, std::nullopt},
        WordCase{{"retry-register", "--install-dir", "D:\\X", "--json"}, std::nullopt},
        WordCase{{"--is-main", "false", "--version", "2.0"}, std::nullopt},
        WordCase{{"--otel-endpoint", "", "--telemetry-disable", "true"}, std::nullopt},
        // A key the verb does not know is the verb's to refuse, value and all.
        WordCase{{"--instanse-name", "x", "--alll"}, std::nullopt},
        // One dash, a slash, a stray word, a misspelt verb.
        WordCase{{"-skip-services"},
                 "Unknown option '-skip-services' for install: options begin with two dashes.",
                 "Did you mean '--skip-services'?"},
        WordCase{{"--instance-name", "A", "/force"},
                 "Unknown option '/force' for install: options begin with two dashes.",
                 "Did you mean '--force'?"},
        WordCase{{"--accept-eula", "/force"},
                 "Option '--accept-eula" + kSwitch,
                 "The word after it, '/force', was read as its value: options begin with two "
                 "dashes. Did you mean '--force'?"},
        WordCase{{"--accept-eula", "-json"},
                 "Option '--accept-eula" + kSwitch,
                 "The word after it, '-json', was read as its value"},
        WordCase{{"--instance-name", "A", "-x"},
                 "Unknown option '-x' for install: options begin with two dashes.",
                 "Run with --help to see the options."},
        WordCase{{"uninstall", "--instance", "A", "/all"},
                 "Unknown option '/all' for uninstall",
                 "Did you mean '--all'?"},
        WordCase{{"unintsall", "--instance", "Default", "--all", "--yes"},
                 "Unknown command 'unintsall': the first word is a verb (install, uninstall, "
                 "retry-register) or an option.",
                 "Did you mean 'uninstall'?"},
        WordCase{
            {"retry-registr"}, "Unknown command 'retry-registr'", "Did you mean 'retry-register'?"},
        WordCase{{"json"}, "Unknown command 'json'", "Did you mean '--json'?"},
        WordCase{{"setup"}, "Unknown command 'setup'", "Run with --help to see the options."},
        WordCase{{"--instance-name", "A", "B"},
                 "Unexpected word 'B' for install: every word is the verb, an option or an "
                 "option's value.",
                 "Run with --help"},
        WordCase{{"--install-dir", "C:\\My", "Dir"}, "Unexpected word 'Dir' for install"},
        WordCase{{"--instance-name", "A", "uninstal"},
                 "Unexpected word 'uninstal' for install",
                 "Did you mean the verb 'uninstall'? A verb is the first word."},
        // A switch given anything but a value that turns it on.
        WordCase{{"--accept-eula", "no"},
                 "Option '--accept-eula" + kSwitch,
                 "so that 'no' or 'false' is never read as on"},
        WordCase{{"--accept-eula=false"}, "Option '--accept-eula" + kSwitch},
        WordCase{{"--secondary=false"}, "Option '--secondary" + kSwitch},
        WordCase{{"uninstall", "--instance", "A", "--yes=no"}, "Option '--yes" + kSwitch},
        WordCase{{"--json", "uninstall"}, "Option '--json" + kSwitch},
        WordCase{{"--Overwrite-Existing", "0"}, "Option '--force" + kSwitch},
        WordCase{{"--telemetry-disable", "off"}, "Option '--telemetry-disable" + kSwitch},
        // The help switch too: on by a value that says so, refused given any other.
        WordCase{{"--help=yes", "--HELP=1"}, std::nullopt},
        WordCase{{"uninstall", "--help=TRUE"}, std::nullopt},
        WordCase{{"--help=no"}, "Option '--help" + kSwitch},
        WordCase{{"uninstall", "--instance", "A", "--Help=false"}, "Option '--help" + kSwitch}),
    morvantel::test_names::NamedByText([](const WordCase& c) {
      return ::testing::PrintToString(c.args);
    }));

TEST(TurnsSwitchOnTest, OnlyNothingTrueYesAndOneTurnASwitchOn) {
  for (const std::string_view on : {"", "  ", "true", "TRUE", " yes ", "Yes", "1"}) {
    EXPECT_TRUE(TurnsSwitchOn(on)) << on;
  }
  for (const std::string_view other : {"false", "no", "0", "n", "y", "on", "off", "2", "tru"}) {
    EXPECT_FALSE(TurnsSwitchOn(other)) << other;
  }
}

// The program itself: a refused word ends the run before any verb or telemetry starts, on
// the output mode's channel.
struct RecordingRun {
  std::vector<std::string> events;
  ProgramSeams Make() {
    const auto verb = [this](std::string name) {
      return [this, name](const CommandLine&) {
        events.push_back(name);
        return 0;
      };
    };
    return ProgramSeams{.install = verb("install"),
                        .uninstall = verb("uninstall"),
                        .retry_register = verb("retry-register"),
                        .try_initialize_telemetry = [this](const std::string&, bool) {
                          events.push_back("telemetry");
                          return false;
                        }};
  }
};

TEST(CommandLineRefusalTest, ARefusedWordRunsNothingAndEndsWithExitCodeTwo) {
  ProgramHarness console;
  RecordingRun console_run;
  console.program.SetSeams(console_run.Make());
  EXPECT_EQ(console.program.Main(Args{"-skip-services", "--accept-eula"}), 2);
  EXPECT_THAT(console_run.events, IsEmpty());
  EXPECT_THAT(console.err.str(),
              HasSubstr("  reason : Unknown option '-skip-services' for install: options begin "
                        "with two dashes. Did you mean '--skip-services'?\r\n"
                        "  code   : INVALID_ARGUMENT\r\n"));
  EXPECT_THAT(common::fs::ReadWholeFile(console.LogFile()),
              HasSubstr("[ERROR] Command line refused: Unknown option '-skip-services'"));

  ProgramHarness json;
  RecordingRun json_run;
  json.program.SetSeams(json_run.Make());
  EXPECT_EQ(json.program.Main(Args{"uninstall", "--json", "--instance", "A", "--yes=no"}), 2);
  EXPECT_THAT(json_run.events, IsEmpty());
  ASSERT_EQ(json.OutLines().size(), 1u) << json.out.str();
  EXPECT_THAT(json.OutLines()[0],
              StartsWith(R"({"success":false,"code":"INVALID_ARGUMENT","correlationId":")"));
  EXPECT_THAT(json.OutLines()[0], HasSubstr(R"("failureCode":"INVALID_ARGUMENT")"));
}

// The help switch is read by its value as every switch is: "--help=yes" is the help asked
// for, "--help=no" is refused, and neither starts a verb.
TEST(CommandLineRefusalTest, AHelpSwitchGivenAValueIsHelpOrRefused) {
  ProgramHarness asked;
  RecordingRun asked_run;
  asked.program.SetSeams(asked_run.Make());
  EXPECT_EQ(asked.program.Main(Args{"--accept-eula", "--help=yes"}), 0);
  EXPECT_THAT(asked_run.events, IsEmpty());
  EXPECT_THAT(asked.out.str(), HasSubstr("  --help, -h                show this text"));

  ProgramHarness refused;
  RecordingRun refused_run;
  refused.program.SetSeams(refused_run.Make());
  EXPECT_EQ(refused.program.Main(Args{"--accept-eula", "--help=no"}), 2);
  EXPECT_THAT(refused_run.events, IsEmpty());
  EXPECT_THAT(refused.out.str(), Not(HasSubstr("show this text")));
  EXPECT_THAT(refused.err.str(), HasSubstr("  reason : Option '--help' is a switch and takes no "
                                           "value"));
  EXPECT_THAT(refused.err.str(), HasSubstr("  code   : INVALID_ARGUMENT\r\n"));
}

TEST(VersionRequestTest, VersionAloneNamesTheProgramAndRunsNothingElse) {
  for (const Args& args : {Args{"--version"}, Args{"uninstall", "--version"}}) {
    ProgramHarness harness;
    RecordingRun run;
    harness.program.SetSeams(run.Make());
    EXPECT_EQ(harness.program.Run(args), 0);
    EXPECT_THAT(run.events, IsEmpty());
    EXPECT_EQ(harness.OutLines().back(), "Morvantel Setup 1.0.0.0");
  }
  // With a value it is the artifact version of an install.
  ProgramHarness harness;
  RecordingRun run;
  harness.program.SetSeams(run.Make());
  EXPECT_EQ(harness.program.Run(Args{"--version", "2.0.1"}), 0);
  EXPECT_EQ(run.events, (std::vector<std::string>{"telemetry", "install"}));
}

// Neither the help nor the version needs the log folder: a program folder the operator
// cannot write to still answers them.
TEST(VersionRequestTest, HelpAndVersionNeedNoLogFolder) {
  for (const Args& args : {Args{"--help"}, Args{"/?"}, Args{"--version"}, Args{"--json", "-h"}}) {
    ProgramHarness harness;
    std::ofstream(harness.folder.path() / "logs") << "a file where the folder should be";
    RecordingRun run;
    harness.program.SetSeams(run.Make());
    EXPECT_EQ(harness.program.Main(args), 0) << harness.err.str();
    EXPECT_THAT(harness.err.str(), Not(HasSubstr("Setup could not continue.")));
    EXPECT_THAT(run.events, IsEmpty());
    EXPECT_THAT(harness.out.str(), ::testing::AnyOf(HasSubstr("Morvantel Setup\r\n"),
                                                    HasSubstr("Morvantel Setup 1.0.0.0\r\n")));
  }
}

}  // namespace
}  // namespace morvantel::frontend
