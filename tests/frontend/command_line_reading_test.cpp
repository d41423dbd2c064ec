// What the program does with the command lines that are easy to read wrongly: a value that
// looks like an option, an option given twice, a key beside its alias, "--json" before or
// after the verb, "--help" among other options, an unknown key with a value, a switch
// followed by a word. Each is read once, and the verb is handed what it reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/program.h"
#include "tests/frontend/program_harness.h"
#include "tests/support/param_names.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;

struct ReadingCase {
  Args args;
  int exit_code;
  // The verb handed the command line, with every option as the command line has it in name
  // order ("uninstall: [instance=A] [json=]"); empty when no verb ran.
  std::string handed;
  // What the run shows: a line of standard output or error (a refusal's reason, the usage
  // text's, a JSON record's part); empty for a verb that ran, as the verb shows the rest.
  std::string shown = {};
};

class CommandLineReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(CommandLineReadingTest, TheVerbGetsWhatTheWordsSayAndTheRestIsRefusedOrAnswered) {
  const ReadingCase& c = GetParam();
  ProgramHarness harness;
  std::vector<std::string> handed;
  const auto verb = [&handed](std::string name) {
    return [&handed, name](const CommandLine& command_line) {
      std::string seen = name + ":";
      for (const auto& [key, value] : command_line.options) seen += " [" + key + "=" + value + "]";
      handed.push_back(seen);
      return 7;
    };
  };
  harness.program.SetSeams(ProgramSeams{.install = verb("install"),
                                        .uninstall = verb("uninstall"),
                                        .retry_register = verb("retry-register")});
  EXPECT_EQ(harness.program.Main(c.args), c.exit_code);
  if (c.handed.empty()) {
    EXPECT_THAT(handed, IsEmpty());
  } else {
    EXPECT_EQ(handed, std::vector<std::string>{c.handed});
  }
  EXPECT_THAT(harness.out.str() + harness.err.str(), HasSubstr(c.shown));
}

const std::string kIsASwitch =
    "' is a switch and takes no value: give it alone to turn it on, leave it out to keep it "
    "off.";
const std::string kUsageLine = "  --help, -h                show this text";
const std::string kJsonRefusalRecord = R"({"success":false,"code":"INVALID_ARGUMENT",)";
const std::string kJsonSwitchRefused = R"("error":"Option \u0027--json\u0027 is a switch)";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineReadingTest,
    ::testing::Values(
        // A value that looks like an option: one dash or a slash is a value; two dashes begin
        // the next key, unless behind "=".
        ReadingCase{{"--instance-name", "-x"}, 7, "install: [instance-name=-x]"},
        ReadingCase{{"--instance-name", "/x"}, 7, "install: [instance-name=/x]"},
        ReadingCase{{"--install-dir", "--odd"}, 7, "install: [install-dir=] [odd=]"},
        ReadingCase{{"--install-dir=--odd"}, 7, "install: [install-dir=--odd]"},
        ReadingCase{
            {"--accept-eula", "-json"}, 2, "", "  reason : Option '--accept-eula" + kIsASwitch},
        // Given twice: the last one, in any case.
        ReadingCase{{"--app-port", "1", "--APP-PORT", "2"}, 7, "install: [app-port=2]"},
        ReadingCase{{"--app-port=1", "--app-port"}, 7, "install: [app-port=]"},
        // A key and its alias: both are handed on; the verb's row says which wins.
        ReadingCase{{"--mgmt-port", "6000", "--management-port", "6001"},
                    7,
                    "install: [management-port=6001] [mgmt-port=6000]"},
        ReadingCase{{"uninstall", "--instance-name", "B", "--instance", "A"},
                    7,
                    "uninstall: [instance=A] [instance-name=B]"},
        ReadingCase{{"--force", "--overwrite-existing", "no"},
                    2,
                    "",
                    "  reason : Option '--force" + kIsASwitch},
        // "--json" before the verb takes the verb as its value, and the run is the install's,
        // refused in JSON; after it, the verb's.
        ReadingCase{{"--json", "uninstall"}, 2, "", kJsonRefusalRecord},
        ReadingCase{{"--json", "retry-register"}, 2, "", kJsonSwitchRefused},
        ReadingCase{
            {"uninstall", "--json", "--instance", "A"}, 7, "uninstall: [instance=A] [json=]"},
        ReadingCase{{"retry-register", "--json"}, 7, "retry-register: [json=]"},
        // The retry-register verb writes plain lines, "--json" or not.
        ReadingCase{
            {"retry-register", "--json", "x"}, 2, "", "  reason : Option '--json" + kIsASwitch},
        ReadingCase{{"uninstall", "--json", "x"}, 2, "", kJsonSwitchRefused},
        // "--help" among other options, refused ones too, answers with the usage text.
        ReadingCase{{"--instance-name", "A", "--help", "--bogus"}, 0, "", kUsageLine},
        ReadingCase{{"unintsall", "--help"}, 0, "", kUsageLine},
        ReadingCase{{"--help=yes", "--bogus", "x", "y"}, 0, "", kUsageLine},
        ReadingCase{{"--json", "--help"}, 0, "", kUsageLine},
        ReadingCase{{"--instance-name", "help"}, 0, "", kUsageLine},
        ReadingCase{{"--help", "no"}, 0, "", kUsageLine},
        ReadingCase{{"--help=no", "--json"}, 2, "", R"("error":"Option \u0027--help\u0027 is)"},
        ReadingCase{{"uninstall", "--help=false"}, 2, "", "  reason : Option '--help" + kIsASwitch},
        // An unknown key keeps its value, for the verb to refuse the key without naming it.
        ReadingCase{{"--bogus", "value"}, 7, "install: [bogus=value]"},
        ReadingCase{{"uninstall", "--bogus", "-x"}, 7, "uninstall: [bogus=-x]"},
        ReadingCase{
            {"--bogus=value", "stray"}, 2, "", "  reason : Unexpected word 'stray' for install"},
        // A switch followed by a word takes it as its value, which must turn it on.
        ReadingCase{{"--accept-eula", "yes"}, 7, "install: [accept-eula=yes]"},
        ReadingCase{
            {"--accept-eula", "maybe"}, 2, "", "  reason : Option '--accept-eula" + kIsASwitch},
        ReadingCase{{"--skip-services", "install"},
                    2,
                    "",
                    "  reason : Option '--skip-services" + kIsASwitch},
        // "--version" alone is the program's, on every verb; with a value, the verb's to read
        // or refuse.
        ReadingCase{{"uninstall", "--version"}, 0, "", "Morvantel Setup 1.0.0.0"},
        ReadingCase{{"--json", "--version"}, 0, "", "Morvantel Setup 1.0.0.0"},
        ReadingCase{{"--version", "2"}, 7, "install: [version=2]"},
        ReadingCase{{"uninstall", "--version", "2"}, 7, "uninstall: [version=2]"}),
    morvantel::test_names::NamedByText([](const ReadingCase& c) {
      return ::testing::PrintToString(c.args);
    }));

}  // namespace
}  // namespace morvantel::frontend
