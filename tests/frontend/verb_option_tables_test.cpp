// The verbs' option tables against the usage text that --help prints, and the refusal of
// a key that no table of the verb names.
#include "frontend/verb_option_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/ascii_text.h"
#include "frontend/program.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;

// The width of the usage text's option-name column; descriptions start after it.
constexpr std::size_t kNameColumn = 28;

const std::vector<const VerbOptions*>& Verbs() {
  static const std::vector<const VerbOptions*> verbs = {
      &InstallVerbOptions(), &UninstallVerbOptions(), &RetryRegisterVerbOptions()};
  return verbs;
}

// One option line of the usage text with its continuation lines, and the options its name
// column names, each with whether a value is shown behind it.
struct UsageOption {
  std::string text;
  std::map<std::string, bool> names;
};

// The option lines of the usage text under each verb's headings.
std::map<std::string, std::vector<UsageOption>> UsageOptionsByVerb() {
  static const std::map<std::string, std::string> kHeadings = {
      {"Install options", "install"},
      {"Advanced", "install"},
      {"Uninstall options", "uninstall"},
      {"Retry-register options", "retry-register"}};
  static const std::regex kName("--([a-z][a-z-]*)");
  std::ostringstream out;
  Program::WriteUsage(out);
  std::istringstream in(out.str());
  std::map<std::string, std::vector<UsageOption>> by_verb;
  std::string verb;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (auto heading = kHeadings.find(line); heading != kHeadings.end()) {
      verb = heading->second;
    } else if (!verb.empty() && line.starts_with("  --")) {
      UsageOption option{.text = line, .names = {}};
      const std::string column = line.substr(0, kNameColumn);
      for (std::sregex_iterator it(column.begin(), column.end(), kName), end; it != end; ++it) {
        const std::size_t after = column.find_first_not_of(' ', it->position() + it->length());
        const bool value_shown =
            after != std::string::npos &&
            (column[after] == '<' || (column[after] >= 'a' && column[after] <= 'z'));
        option.names[(*it)[1]] = value_shown;
      }
      by_verb[verb].push_back(option);
    } else if (!verb.empty() && line.starts_with(std::string(kNameColumn, ' ')) &&
               !by_verb[verb].empty()) {
      by_verb[verb].back().text += " " + line.substr(kNameColumn);
    }
  }
  return by_verb;
}

const UsageOption* ShownOption(const std::vector<UsageOption>& options, std::string_view key) {
  for (const UsageOption& option : options) {
    if (option.names.contains(std::string(key))) return &option;
  }
  return nullptr;
}

TEST(VerbOptionTablesTest, EveryOptionTheUsageTextShowsIsInTheVerbsTable) {
  const auto by_verb = UsageOptionsByVerb();
  ASSERT_EQ(by_verb.size(), 3u);
  for (const VerbOptions* verb : Verbs()) {
    for (const UsageOption& option : by_verb.at(std::string(verb->verb))) {
      for (const auto& [name, value_shown] : option.names) {
        const OptionSpec* spec = FindOption(*verb, name);
        ASSERT_NE(spec, nullptr) << verb->verb << " shows --" << name << " in: " << option.text;
        EXPECT_EQ(spec->key, name) << "the usage text shows keys, not aliases";
        EXPECT_TRUE(spec->shown) << verb->verb << " --" << name;
        EXPECT_EQ(spec->takes_value, value_shown) << verb->verb << " --" << name;
      }
    }
  }
}

TEST(VerbOptionTablesTest, EveryShownKeyOfATableIsInItsVerbsPartOfTheUsageTextWithItsHelp) {
  const auto by_verb = UsageOptionsByVerb();
  for (const VerbOptions* verb : Verbs()) {
    const std::vector<UsageOption>& shown = by_verb.at(std::string(verb->verb));
    for (const OptionSpec& spec : verb->options) {
      const UsageOption* option = ShownOption(shown, spec.key);
      if (!spec.shown) {
        EXPECT_EQ(option, nullptr) << verb->verb << " --" << spec.key << " is marked hidden";
        continue;
      }
      ASSERT_NE(option, nullptr) << verb->verb << " --" << spec.key;
      EXPECT_THAT(option->text, HasSubstr(std::string(spec.help))) << verb->verb;
    }
  }
  // The keys every verb takes appear once, among the install's.
  for (const OptionSpec& spec : EveryVerbOptions().options) {
    EXPECT_EQ(ShownOption(by_verb.at("install"), spec.key) != nullptr, spec.shown) << spec.key;
  }
}

TEST(VerbOptionTablesTest, EachVerbNamesEveryKeyAndAliasOnce) {
  for (const VerbOptions* verb : Verbs()) {
    std::set<std::string> names;
    for (std::span<const OptionSpec> options : {verb->options, EveryVerbOptions().options}) {
      for (const OptionSpec& spec : options) {
        EXPECT_FALSE(spec.sets.empty()) << spec.key;
        EXPECT_FALSE(spec.help.empty()) << spec.key;
        EXPECT_TRUE(names.insert(common::text::ToLowerAscii(spec.key)).second)
            << verb->verb << " --" << spec.key;
        if (!spec.alias.empty()) {
          EXPECT_TRUE(names.insert(common::text::ToLowerAscii(spec.alias)).second)
              << verb->verb << " --" << spec.alias;
        }
      }
    }
  }
}

OptionTable Given(const std::vector<std::string>& args) {
  return Program::ArgsToDict(args);
}

struct UnknownOptionCase {
  const char* label;
  const VerbOptions* verb;
  std::vector<std::string> args;
  std::optional<std::string> refusal;
};

class UnknownOptionRefusalTest : public ::testing::TestWithParam<UnknownOptionCase> {};

TEST_P(UnknownOptionRefusalTest, NamesTheKeyAndTheNearestKnownOne) {
  const UnknownOptionCase& c = GetParam();
  EXPECT_EQ(UnknownOptionRefusal(Given(c.args), *c.verb), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownOptionRefusalTest,
    ::testing::Values(
        UnknownOptionCase{
            "KnownKeysInAnyCase",
            &InstallVerbOptions(),
            {"--Instance-Name", "A", "--SKIP-SERVICES", "--Mgmt-Port=5100", "--EDITION", "pro",
             "--Overwrite-Existing", "--OTEL-ENDPOINT", "http://c"},
            std::nullopt},
        UnknownOptionCase{"EveryVerbsKeysOnUninstall",
                          &UninstallVerbOptions(),
                          {"uninstall", "--telemetry-disable",
                           "--otel-endpoint=", "--instance-name", "A", "--json"},
                          std::nullopt},
        UnknownOptionCase{
            "EveryVerbsKeysOnRetryRegister",
            &RetryRegisterVerbOptions(),
            {"retry-register", "--Telemetry-Disable", "--install-dir", "C:\\X", "--json"},
            std::nullopt},
        UnknownOptionCase{"SwappedLetters",
                          &UninstallVerbOptions(),
                          {"--yse"},
                          "Unknown option '--yse' for uninstall. Did you mean '--yes'?"},
        UnknownOptionCase{"NearAnAlias",
                          &InstallVerbOptions(),
                          {"--editon", "pro"},
                          "Unknown option '--editon' for install. Did you mean '--edition'?"},
        UnknownOptionCase{"NearAKeyOfEveryVerb",
                          &UninstallVerbOptions(),
                          {"--telemetry-disabel"},
                          "Unknown option '--telemetry-disabel' for uninstall. Did you mean "
                          "'--telemetry-disable'?"},
        UnknownOptionCase{
            "ThreeEditsAwayIsNoSuggestion",
            &InstallVerbOptions(),
            {"--instxnxe-nmae"},
            "Unknown option '--instxnxe-nmae' for install. Run with --help to see the "
            "options."},
        UnknownOptionCase{"ShortWordOneEditAway",
                          &UninstallVerbOptions(),
                          {"--al"},
                          "Unknown option '--al' for uninstall. Did you mean '--all'?"},
        UnknownOptionCase{
            "ShortWordFarAway",
            &UninstallVerbOptions(),
            {"--xy"},
            "Unknown option '--xy' for uninstall. Run with --help to see the options."},
        UnknownOptionCase{"EmptyKey",
                          &RetryRegisterVerbOptions(),
                          {"--", "x"},
                          "Unknown option '--' for retry-register. Run with --help to see the "
                          "options."},
        UnknownOptionCase{"ControlCharactersAreShownEscaped",
                          &InstallVerbOptions(),
                          {"--a\x1b[2Jb"},
                          "Unknown option '--a\\x1B[2Jb' for install. Run with --help to see the "
                          "options."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadThroughTest, AKeyTheVerbsTableDoesNotNameCannotBeRead) {
  const OptionTable read = ReadThrough(Given({"--Mgmt-Port", "5100"}), InstallVerbOptions());
  ASSERT_NE(read.Find("MGMT-PORT"), nullptr);
  EXPECT_EQ(*read.Find("mgmt-port"), "5100");
  EXPECT_NO_THROW((void)read.Contains("Otel-Endpoint")) << "a key every verb takes";
  EXPECT_THROW((void)read.Contains("delete-files"), std::logic_error);
  EXPECT_THROW((void)read.IsGiven("instanse-name"), std::logic_error);
  // The command line as given stays free to read: the program reads "--json" before a verb.
  const OptionTable given = Given({"--json"});
  EXPECT_FALSE(given.Contains("delete-files"));
}

}  // namespace
}  // namespace morvantel::frontend
