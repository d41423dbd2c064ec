// The verbs' option tables against the usage text that --help prints (each row carries its
// lines), the refusal of a key that no table of the verb names, and the reads of a key that
// no row names.
#include "frontend/verb_option_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/ascii_text.h"
#include "frontend/command_line_words.h"
#include "frontend/program.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;

// The width of the usage text's option-name column; descriptions start after it.
constexpr std::size_t kNameColumn = 28;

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

TEST(VerbOptionTablesTest, EveryOptionTheUsageTextShowsIsInTheVerbsTable) {
  const auto by_verb = UsageOptionsByVerb();
  ASSERT_EQ(by_verb.size(), 3u);
  for (const VerbOptions* verb : Verbs()) {
    for (const UsageOption& option : by_verb.at(std::string(verb->verb))) {
      for (const auto& [name, value_shown] : option.names) {
        const OptionSpec* spec = FindOption(*verb, name);
        ASSERT_NE(spec, nullptr) << verb->verb << " shows --" << name << " in: " << option.text;
        EXPECT_EQ(spec->key, name) << "the usage text shows keys, not aliases";
        EXPECT_TRUE(spec->Shown()) << verb->verb << " --" << name;
        EXPECT_EQ(spec->takes_value, value_shown) << verb->verb << " --" << name;
      }
    }
  }
}

// The printed usage text without its line ends, split where each verb's table begins (the
// line after the empty line before its heading).
std::map<std::string, std::vector<std::string>> UsageLinesByVerb() {
  static const std::map<std::string, std::string> kHeadings = {
      {"Install options", "install"},
      {"Uninstall options", "uninstall"},
      {"Retry-register options", "retry-register"}};
  std::ostringstream out;
  Program::WriteUsage(out);
  std::istringstream in(out.str());
  std::map<std::string, std::vector<std::string>> by_verb;
  std::vector<std::string>* section = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (auto heading = kHeadings.find(line); heading != kHeadings.end()) {
      section = &by_verb[heading->second];
    } else if (line.starts_with("Exit codes:")) {
      section = nullptr;
    }
    if (section != nullptr) section->push_back(line);
  }
  // The empty line before the next heading (or before the exit codes) is the frame's.
  for (auto& [verb, lines] : by_verb) {
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  return by_verb;
}

std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t end; !text.empty() || lines.empty(); text.remove_prefix(end + 1)) {
    end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
  }
  return lines;
}

TEST(VerbOptionTablesTest, EachVerbsPartOfTheUsageTextIsItsRowsLinesInTheTablesOrder) {
  const auto printed = UsageLinesByVerb();
  ASSERT_EQ(printed.size(), 3u);
  for (const VerbOptions* verb : Verbs()) {
    std::vector<std::string> rows;
    for (const OptionSpec* row : verb->options) {
      if (row->usage.empty()) continue;
      for (const std::string& line : LinesOf(row->usage)) rows.push_back(line);
    }
    // A row whose line is missing, or out of its place, shows here.
    EXPECT_EQ(printed.at(std::string(verb->verb)), rows) << verb->verb;
  }
}

TEST(VerbOptionTablesTest, EveryShownRowIsNamedOnItsOwnLineOrOnTheLineBeforeIt) {
  for (const VerbOptions* verb : Verbs()) {
    const OptionSpec* previous = nullptr;
    for (const OptionSpec* row : verb->options) {
      if (row->key.empty()) continue;
      EXPECT_TRUE(row->usage.empty() || row->unlisted.empty())
          << verb->verb << " --" << row->key << ": shown and listed as not shown";
      if (row->Shown()) {
        const std::string_view line = row->usage.empty() ? previous->usage : row->usage;
        EXPECT_THAT(std::string(line.substr(0, line.find('\n'))),
                    HasSubstr("--" + std::string(row->key)))
            << verb->verb;
      }
      previous = row;
    }
  }
  // Every verb's own keys are shown once, among the install's: only --help and --json.
  for (const OptionSpec* row : EveryVerbOptions().options) {
    EXPECT_EQ(row->Shown(), row == &every_verb_option::kHelp || row == &every_verb_option::kJson)
        << row->key;
  }
}

TEST(VerbOptionTablesTest, EachVerbNamesEveryKeyAndAliasOnce) {
  for (const VerbOptions* verb : Verbs()) {
    std::set<std::string> names;
    for (std::span<const OptionSpec* const> options : {verb->options, EveryVerbOptions().options}) {
      for (const OptionSpec* spec : options) {
        if (spec->key.empty()) {
          EXPECT_FALSE(spec->usage.empty()) << verb->verb << ": a row with neither key nor lines";
          continue;
        }
        EXPECT_TRUE(names.insert(common::text::ToLowerAscii(spec->key)).second)
            << verb->verb << " --" << spec->key;
        if (!spec->alias.empty()) {
          EXPECT_TRUE(names.insert(common::text::ToLowerAscii(spec->alias)).second)
              << verb->verb << " --" << spec->alias;
        }
      }
    }
  }
}

TEST(VerbOptionTablesTest, EveryVerbReadsTheRowsTheProgramReadsBeforeTheVerb) {
  for (const VerbOptions* verb : Verbs()) {
    EXPECT_EQ(FindOption(*verb, "json"), &every_verb_option::kJson) << verb->verb;
    EXPECT_EQ(FindOption(*verb, "help"), &every_verb_option::kHelp) << verb->verb;
  }
  // Alone "--version" is the program's version on every verb; only the install reads a value.
  EXPECT_EQ(FindOption(InstallVerbOptions(), "version"), &every_verb_option::kVersion);
  EXPECT_EQ(FindOption(UninstallVerbOptions(), "version"), nullptr);
  EXPECT_EQ(FindOption(RetryRegisterVerbOptions(), "version"), nullptr);
}

// The keys and aliases of every table.
std::set<std::string> EveryTablesNames() {
  std::set<std::string> names;
  for (const VerbOptions* verb : {&InstallVerbOptions(), &UninstallVerbOptions(),
                                  &RetryRegisterVerbOptions(), &EveryVerbOptions()}) {
    for (const OptionSpec* row : verb->options) {
      if (!row->key.empty()) names.insert(std::string(row->key));
      if (!row->alias.empty()) names.insert(std::string(row->alias));
    }
  }
  return names;
}

// The line without its comment (a "//" outside the line's literals).
std::string WithoutComment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '\\' && quoted) {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '/' && line[i + 1] == '/') {
      return line.substr(0, i);
    }
  }
  return line;
}

// A key spelt outside the tables is read past them: the word reader, the usage text and the
// README would not know it. A literal is a key when it is one with its two dashes, or one
// alone where an option is read by name; texts that name an option to the operator
// ("--base-url is required ...") and values ("yes") are not.
TEST(VerbOptionTablesTest, NoOtherFileOfTheFrontEndSpellsAKey) {
  static const std::regex kLiteral(R"re("((?:[^"\\]|\\.)*)")re");
  static const std::regex kReadByName(
      R"re(\b(Contains|IsGiven|Find|Present|Given|GivenTrimmed|TryResolvePortFlag|Set)\([^()]*$)re");
  const std::set<std::string> names = EveryTablesNames();
  const std::filesystem::path root = std::filesystem::path(MORVANTEL_SOURCE_DIR) / "frontend";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    if (entry.path().stem() == "verb_option_tables") continue;
    ++files;
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const std::string code = WithoutComment(line);
      for (std::sregex_iterator it(code.begin(), code.end(), kLiteral), end; it != end; ++it) {
        const std::string text = (*it)[1];
        const bool dashed = text.starts_with("--") && names.contains(text.substr(2));
        const bool read =
            names.contains(text) && std::regex_search(code.substr(0, it->position()), kReadByName);
        EXPECT_FALSE(dashed || read) << entry.path().lexically_relative(root).string() << ":"
                                     << number << " spells \"" << text << "\"";
      }
    }
  }
  EXPECT_GT(files, 20u);
}

OptionTable Given(const std::vector<std::string>& args) {
  return ReadCommandLine(args).command_line.options;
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
  const std::optional<core::errors::Refusal> refusal = UnknownOptionRefusal(Given(c.args), *c.verb);
  ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
  if (!refusal) return;
  EXPECT_EQ(refusal->message, *c.refusal);
  EXPECT_EQ(refusal->code, "INVALID_ARGUMENT");
  EXPECT_EQ(refusal->failure_code, "INVALID_ARGUMENT");
  EXPECT_EQ(refusal->exit_code, 2);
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
  ASSERT_TRUE(read.Find(install_option::kManagementPort).has_value());
  EXPECT_EQ(read.Find(install_option::kManagementPort)->value, "5100");
  EXPECT_NO_THROW((void)read.Contains(every_verb_option::kOtelEndpoint))
      << "a key every verb takes";
  EXPECT_NO_THROW((void)read.Given(every_verb_option::kJson));
  // Another verb's row is no row of this verb's table, whichever read reads it. (A name of
  // the reader's own does not compile: program_test.cpp.)
  EXPECT_THROW((void)read.Contains(uninstall_option::kDeleteFiles), std::logic_error);
  EXPECT_THROW((void)read.IsGiven(uninstall_option::kInstance), std::logic_error);
  EXPECT_THROW((void)read.Present(uninstall_option::kDryRun), std::logic_error);
  EXPECT_THROW((void)read.Given(uninstall_option::kDryRun), std::logic_error);
  EXPECT_THROW((void)read.Find(uninstall_option::kDryRun), std::logic_error);
  // The command line as given stays free to read: the program reads "--json" before a verb.
  const OptionTable given = Given({"--json"});
  EXPECT_FALSE(given.Contains(uninstall_option::kDeleteFiles));
}

}  // namespace
}  // namespace morvantel::frontend
