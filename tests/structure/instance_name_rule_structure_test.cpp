// An instance name is judged by one rule: the parse of common::instance_layout::InstanceName.
// Every verb parses the name it is given, and every reader the name it finds in what an
// install wrote, into that value; the options, the layouts and the run locks take only the
// value. No product file outside the rule's own may sanitise or normalise a name itself, or
// a name one road refuses could be taken on another.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/structure/layer_rules.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

// The files of the rule: the value, its parse and the names scoped to it.
bool IsTheRulesOwn(const std::string& tree_path) {
  return tree_path == "common/instance_layout/instance_name.h" ||
         tree_path == "common/instance_layout/instance_name.cpp";
}

// The calls that would judge a name by the letters it keeps, past the parse.
const std::vector<std::string_view> kJudgingCalls = {"SanitizeInstanceName(",
                                                     "NormalizeInstanceName("};

// "core/x.cpp:12 (SanitizeInstanceName()" for each line of code, comments passed over, that
// calls one of them.
std::vector<std::string> JudgingCallsIn(const stdfs::path& file, const std::string& tree_path) {
  std::vector<std::string> found;
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string code = line.substr(0, line.find("//"));
    for (const std::string_view call : kJudgingCalls) {
      if (code.find(call) != std::string::npos) {
        found.push_back(tree_path + ":" + std::to_string(number) + " (" + std::string(call) + ")");
      }
    }
  }
  return found;
}

TEST(InstanceNameRuleStructureTest, OnlyTheParseJudgesAName) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  int read = 0;
  std::string found;
  for (const auto& layer : kLayers) {
    for (const auto& entry : stdfs::recursive_directory_iterator(root / layer)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      ++read;
      const std::string tree_path = entry.path().lexically_relative(root).generic_string();
      if (IsTheRulesOwn(tree_path)) continue;
      for (const std::string& call : JudgingCallsIn(entry.path(), tree_path)) found += call + "\n";
    }
  }
  ASSERT_GT(read, 100) << "no sources read below " << MORVANTEL_SOURCE_DIR;
  EXPECT_TRUE(found.empty()) << "parse the name into common::instance_layout::InstanceName "
                                "instead:\n"
                             << found;
}

}  // namespace
}  // namespace morvantel::testing::structure
