// README.md's map of the install is the code's: its table "Where each install step lives"
// names the front end's steps as the install run lists them and the orchestrator's as it
// runs them, in their order, each with files that exist; and every function the map and
// "Run locks" name exists in the product. A step added, renamed or moved shows here first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace morvantel::frontend {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kRoot = MORVANTEL_SOURCE_DIR;

std::string ReadTreeFile(const std::string& tree_path) {
  std::ifstream in(kRoot / tree_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's lines under the heading, to the next heading of that level or above.
std::vector<std::string> ReadmeSection(const std::string& heading) {
  std::istringstream readme(ReadTreeFile("README.md"));
  const std::size_t level = heading.find(' ');
  std::vector<std::string> lines;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    const std::size_t hashes = line.find_first_not_of('#');
    const bool is_heading = line.starts_with('#') && hashes != std::string::npos &&
                            line[hashes] == ' ' && hashes <= level;
    if (is_heading && in_section) break;
    if (line == heading) {
      in_section = true;
      continue;
    }
    if (in_section) lines.push_back(line);
  }
  return lines;
}

// The text between the braces of "name[] = {" in the text, from its first occurrence at
// or after `from`.
std::string ArrayBody(const std::string& text, const std::string& name, std::size_t from = 0) {
  const std::size_t at = text.find(name + "[] = {", from);
  if (at == std::string::npos) return "";
  const std::size_t open = text.find('{', at);
  return text.substr(open + 1, text.find("};", open) - open - 1);
}

// The step functions an array of steps lists: "&Class::Name" or "&Name", in order.
std::vector<std::string> StepNames(const std::string& array_body) {
  static const std::regex kStep(R"(&(?:\w+::)?(\w+))");
  std::vector<std::string> names;
  for (std::sregex_iterator it(array_body.begin(), array_body.end(), kStep), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The body of the function whose definition begins with the signature.
std::string FunctionBody(const std::string& text, const std::string& signature) {
  const std::size_t at = text.find(signature);
  if (at == std::string::npos) return "";
  std::size_t i = text.find('{', at);
  const std::size_t open = i;
  for (int depth = 0; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) break;
  }
  return text.substr(open, i - open + 1);
}

// A verb's table of steps, then the call its run ends in.
std::vector<std::string> VerbSteps(const std::string& file, const std::string& signature,
                                   const std::string& last_call) {
  const std::string body = FunctionBody(ReadTreeFile(file), signature);
  std::vector<std::string> steps = StepNames(ArrayBody(body, "kSteps"));
  if (body.find(last_call + "(") != std::string::npos) steps.push_back(last_call);
  return steps;
}

// The install verb's run: the steps of its table, then the function a run that none of
// them ended ends in.
std::vector<std::string> FrontEndSteps() {
  return VerbSteps("frontend/install_verb.cpp", "int InstallVerb::Run(", "ReportCompletion");
}

// The orchestrator's run, in the order RunAsync takes them: the steps of each table as its
// loop comes, and the steps it calls itself between the loops (at the top of its body).
std::vector<std::string> OrchestratorSteps() {
  const std::string body =
      FunctionBody(ReadTreeFile("core/orchestration/installer_orchestrator.cpp"),
                   "void InstallerOrchestrator::RunAsync(");
  static const std::regex kLoop(R"(for \(const Step step : (\w+)\))");
  static const std::regex kCall(R"(^\s*([A-Z]\w*)\(run\);)");
  std::vector<std::string> steps;
  std::istringstream lines(body);
  int depth = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, kLoop)) {
      for (const std::string& step : StepNames(ArrayBody(body, match[1]))) steps.push_back(step);
    } else if (depth == 1 && std::regex_search(line, match, kCall)) {
      steps.push_back(match[1]);
    }
    depth += static_cast<int>(std::count(line.begin(), line.end(), '{')) -
             static_cast<int>(std::count(line.begin(), line.end(), '}'));
  }
  return steps;
}

// One row of the README's table: the step its first cell names, and the files it cites.
struct StepRow {
  std::string step;
  std::vector<std::string> files;
};

std::vector<StepRow> ReadmeStepRows() {
  static const std::regex kStep(R"(^\| `(\w+)`)");
  static const std::regex kFile(R"(`([\w./-]+/[\w./-]*)`)");
  std::vector<StepRow> rows;
  for (const std::string& line : ReadmeSection("## Where each install step lives")) {
    std::smatch match;
    if (!std::regex_search(line, match, kStep)) continue;
    StepRow row{.step = match[1], .files = {}};
    const std::string files = line.substr(line.rfind(" | "));
    for (std::sregex_iterator it(files.begin(), files.end(), kFile), end; it != end; ++it) {
      row.files.push_back((*it)[1]);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(ReadmeInstallStepsTest, TheStepTableIsTheFrontEndsStepsWithTheOrchestratorsInTheirOrder) {
  const std::vector<std::string> front = FrontEndSteps();
  const std::vector<std::string> orchestrator = OrchestratorSteps();
  // The front end hands the install over in the step that runs the orchestrator.
  ASSERT_GT(front.size(), 10u) << "kSteps not read in frontend/install_verb.cpp";
  ASSERT_GT(orchestrator.size(), 10u) << "RunAsync's steps not read";
  std::vector<std::string> expected;
  for (const std::string& step : front) {
    expected.push_back(step);
    if (step == "RunOrchestrator") {
      expected.insert(expected.end(), orchestrator.begin(), orchestrator.end());
    }
  }
  ASSERT_NE(std::find(front.begin(), front.end(), "RunOrchestrator"), front.end());
  std::vector<std::string> readme;
  for (const StepRow& row : ReadmeStepRows()) readme.push_back(row.step);
  EXPECT_EQ(readme, expected);
}

TEST(ReadmeInstallStepsTest, EveryFileTheStepTableCitesExists) {
  for (const StepRow& row : ReadmeStepRows()) {
    EXPECT_FALSE(row.files.empty()) << row.step << " names no file";
    for (const std::string& file : row.files) {
      EXPECT_TRUE(stdfs::exists(kRoot / file)) << row.step << ": " << file;
    }
  }
}

// The steps the README lists for a verb ("    uninstall:  A, B, ..., then C" and the lines
// that carry the list on), in their order.
std::vector<std::string> ReadmeVerbSteps(const std::string& verb) {
  static const std::regex kName(R"(\b([A-Z]\w*)\b)");
  std::vector<std::string> steps;
  bool in_list = false;
  for (const std::string& line : ReadmeSection("## Where each install step lives")) {
    const std::size_t colon = line.find(':');
    const bool opens = line.starts_with("    " + verb + ":");
    if (opens)
      in_list = true;
    else if (in_list && (colon != std::string::npos || !line.starts_with("     ")))
      break;
    if (!in_list) continue;
    const std::string names = opens ? line.substr(colon + 1) : line;
    for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it) {
      steps.push_back((*it)[1]);
    }
  }
  return steps;
}

TEST(ReadmeInstallStepsTest, TheOtherVerbsStepListsAreTheirTablesInTheirOrder) {
  const std::vector<std::string> uninstall =
      VerbSteps("frontend/uninstall_verb.cpp", "int UninstallVerb::RunUninstallAsync(", "Succeed");
  const std::vector<std::string> retry =
      VerbSteps("frontend/retry_register_verb.cpp", "int RetryRegisterVerb::RunRetryRegisterAsync(",
                "PushHeldQueue");
  ASSERT_GT(uninstall.size(), 5u) << "kSteps not read in frontend/uninstall_verb.cpp";
  ASSERT_GT(retry.size(), 5u) << "kSteps not read in frontend/retry_register_verb.cpp";
  EXPECT_EQ(ReadmeVerbSteps("uninstall"), uninstall);
  EXPECT_EQ(ReadmeVerbSteps("retry-register"), retry);
}

// Every identifier the product's sources spell.
const std::set<std::string>& ProductIdentifiers() {
  static const std::set<std::string> names = [] {
    std::set<std::string> found;
    static const std::regex kWord(R"(\b[A-Za-z_]\w*\b)");
    for (const char* layer : {"common", "platform", "core", "frontend"}) {
      for (const auto& entry : stdfs::recursive_directory_iterator(kRoot / layer)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const std::string text = ReadTreeFile(entry.path().lexically_relative(kRoot).string());
        for (std::sregex_iterator it(text.begin(), text.end(), kWord), end; it != end; ++it) {
          found.insert(it->str());
        }
      }
    }
    return found;
  }();
  return names;
}

class ReadmeNamedFunctionsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadmeNamedFunctionsTest, EveryFunctionTheSectionNamesIsInTheProduct) {
  // A function's name in back quotes: two or more capitalised words run together.
  static const std::regex kFunction(R"(`((?:[A-Z][a-z0-9]+){2,})`)");
  const std::vector<std::string> section = ReadmeSection(GetParam());
  ASSERT_FALSE(section.empty()) << "no section \"" << GetParam() << "\" in README.md";
  for (const std::string& line : section) {
    for (std::sregex_iterator it(line.begin(), line.end(), kFunction), end; it != end; ++it) {
      EXPECT_TRUE(ProductIdentifiers().contains((*it)[1])) << GetParam() << ": " << (*it)[1];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, ReadmeNamedFunctionsTest,
                         ::testing::Values("## Where each install step lives", "## Run locks"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.index == 0 ? std::string("InstallSteps")
                                                  : std::string("RunLocks");
                         });

}  // namespace
}  // namespace morvantel::frontend
