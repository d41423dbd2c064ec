// The option list README.md shows its readers is the usage text the program prints, line for
// line, so that a newcomer who searches the README for an option reads what --help says; the
// options the usage text leaves out are listed below it, each with the verb that reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frontend/program.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {
namespace {

// The lines of the first fenced block under the README's "## Options" heading.
std::vector<std::string> ReadmeOptionBlock() {
  std::ifstream readme(std::filesystem::path(MORVANTEL_SOURCE_DIR) / "README.md");
  std::vector<std::string> block;
  bool in_section = false;
  bool in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (!in_block && line.starts_with("## ")) {
      if (in_section) break;
      in_section = line == "## Options";
      continue;
    }
    if (!in_section) continue;
    if (line.starts_with("```")) {
      if (in_block) break;
      in_block = true;
      continue;
    }
    if (in_block) block.push_back(line);
  }
  return block;
}

// The usage text without its CR LF line ends.
std::vector<std::string> PrintedUsageLines() {
  std::ostringstream out;
  Program::WriteUsage(out);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(ReadmeOptionsTest, TheReadmesOptionListIsTheUsageTextLineForLine) {
  const std::vector<std::string> readme = ReadmeOptionBlock();
  ASSERT_FALSE(readme.empty()) << "no fenced block under \"## Options\" in " << MORVANTEL_SOURCE_DIR
                               << "/README.md";
  EXPECT_EQ(readme, PrintedUsageLines());
}

// One row of the README's table of the options the usage text does not show.
struct HiddenRow {
  std::string option;  // the first cell without its back quotes: "--mgmt-port <n>"
  std::string verb;
  std::string text;
};

std::vector<HiddenRow> ReadmeHiddenOptions() {
  std::ifstream readme(std::filesystem::path(MORVANTEL_SOURCE_DIR) / "README.md");
  std::vector<HiddenRow> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("#")) {
      in_section = line == "### Options the usage text does not show";
      continue;
    }
    if (!in_section || !line.starts_with("| `--")) continue;
    std::vector<std::string> cells;
    std::istringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
      const std::size_t begin = cell.find_first_not_of(' ');
      const std::size_t end = cell.find_last_not_of(' ');
      cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
    }
    if (cells.size() < 3) continue;
    rows.push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2]});
  }
  return rows;
}

std::string NameOf(const std::string& option) {
  return option.substr(
      2, option.find(' ') == std::string::npos ? std::string::npos : option.find(' ') - 2);
}

const HiddenRow* RowOf(const std::vector<HiddenRow>& rows, std::string_view verb,
                       std::string_view name) {
  for (const HiddenRow& row : rows) {
    if (row.verb == verb && NameOf(row.option) == name) return &row;
  }
  return nullptr;
}

TEST(ReadmeOptionsTest, EveryOptionTheUsageTextLeavesOutIsListedWithItsVerb) {
  const std::vector<HiddenRow> rows = ReadmeHiddenOptions();
  ASSERT_FALSE(rows.empty()) << "no table under \"### Options the usage text does not show\"";
  std::set<std::tuple<std::string, std::string>> expected;
  for (const VerbOptions* verb : {&InstallVerbOptions(), &UninstallVerbOptions(),
                                  &RetryRegisterVerbOptions(), &EveryVerbOptions()}) {
    for (const OptionSpec* spec : verb->options) {
      if (spec->key.empty()) continue;
      if (!spec->Shown()) {
        expected.emplace(verb->verb, spec->key);
        const HiddenRow* row = RowOf(rows, verb->verb, spec->key);
        ASSERT_NE(row, nullptr) << verb->verb << " --" << spec->key;
        EXPECT_EQ(row->text, spec->unlisted) << row->option;
        EXPECT_EQ(row->option.find('<') != std::string::npos, spec->takes_value) << row->option;
      }
      if (!spec->alias.empty()) {
        expected.emplace(verb->verb, spec->alias);
        const HiddenRow* row = RowOf(rows, verb->verb, spec->alias);
        ASSERT_NE(row, nullptr) << verb->verb << " --" << spec->alias;
        EXPECT_TRUE(row->text.starts_with("the same as --" + std::string(spec->key))) << row->text;
        EXPECT_EQ(row->option.find('<') != std::string::npos, spec->takes_value) << row->option;
      }
    }
  }
  // And nothing else: a row for an option no verb reads would send a reader astray.
  std::set<std::tuple<std::string, std::string>> listed;
  for (const HiddenRow& row : rows) listed.emplace(row.verb, NameOf(row.option));
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace morvantel::frontend
