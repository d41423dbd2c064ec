// The option list README.md shows its readers is the usage text the program prints, line for
// line, so that a newcomer who searches the README for an option reads what --help says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/program.h"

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

}  // namespace
}  // namespace morvantel::frontend
