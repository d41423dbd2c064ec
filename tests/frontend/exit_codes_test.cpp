// The exit-code table of the program and the one README.md shows its readers are the same
// table, row for row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors/exit_codes.h"

namespace morvantel::frontend {
namespace {

namespace exit_codes = core::errors::exit_codes;

// Both tables are brought to these three text columns first, so what is compared is what a reader
// sees, and a differing row is printed in the README's own notation.
struct ExitCodeTableRow {
  std::string codes;
  std::string returned_by;
  std::string meaning;

  friend bool operator==(const ExitCodeTableRow&, const ExitCodeTableRow&) = default;
  friend void PrintTo(const ExitCodeTableRow& row, std::ostream* out) {
    *out << "| " << row.codes << " | " << row.returned_by << " | " << row.meaning << " |";
  }
};

std::string TrimmedCell(const std::string& cell) {
  const std::size_t first = cell.find_first_not_of(' ');
  // A cell of blanks alone becomes empty; without this return, substr would get npos as its start
  // and throw.
  if (first == std::string::npos) return {};
  return cell.substr(first, cell.find_last_not_of(' ') - first + 1);
}

// The rows of the table under the README's "## Exit codes" heading, without its head.
std::vector<ExitCodeTableRow> ReadmeExitCodeRows() {
  std::ifstream readme(std::filesystem::path(MORVANTEL_SOURCE_DIR) / "README.md");
  std::vector<ExitCodeTableRow> rows;
  bool in_section = false;
  int head_lines = 0;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) {
      if (in_section) break;
      in_section = line == "## Exit codes";
      continue;
    }
    if (!in_section) continue;
    if (!line.starts_with('|')) {
      // Prose between the heading and the table is skipped, while a line without a pipe after the
      // first row ends the table.
      if (!rows.empty()) break;
      continue;
    }
    if (head_lines < 2) {  // the column names and the line under them
      ++head_lines;
      continue;
    }
    std::vector<std::string> cells;
    // The pipe in front is dropped so that no empty cell comes first: "| 2 | a | b |" gives "2",
    // "a" and "b", and the closing pipe opens no fourth cell.
    std::istringstream cells_in(line.substr(1));
    for (std::string cell; std::getline(cells_in, cell, '|');) cells.push_back(TrimmedCell(cell));
    // A short row is filled up with empty cells so that the three reads below stay in range; a
    // cell past the third is dropped.
    cells.resize(3);
    rows.push_back({cells[0], cells[1], cells[2]});
  }
  return rows;
}

std::vector<ExitCodeTableRow> ProgramExitCodeRows() {
  std::vector<ExitCodeTableRow> rows;
  for (const exit_codes::ExitCodeRow& row : exit_codes::kExitCodeTable) {
    std::string codes = std::to_string(row.first);
    // A range is joined by an en dash, so 3 to 5 becomes "3–5"; the README has to use that same
    // character.
    if (row.last != row.first) codes += "\u2013" + std::to_string(row.last);
    rows.push_back({codes, std::string(row.returned_by), std::string(row.meaning)});
  }
  return rows;
}

TEST(ExitCodeTableTest, TheReadmeListsTheProgramsTableRowForRow) {
  const std::vector<ExitCodeTableRow> readme = ReadmeExitCodeRows();
  // A README that cannot be opened and a missing heading both give no rows, so the test stops here
  // with that reason.
  ASSERT_FALSE(readme.empty()) << "no \"## Exit codes\" table in " << MORVANTEL_SOURCE_DIR
                               << "/README.md";
  EXPECT_EQ(readme, ProgramExitCodeRows());
}

}  // namespace
}  // namespace morvantel::frontend
