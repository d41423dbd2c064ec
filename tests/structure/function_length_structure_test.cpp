// A function of the product fits on a screenful or two: one that needs more is doing more than
// one thing, and the next reader has to hold all of it at once. Every function the product
// defines is held to the limit, those of the simulated machine included.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/structure/function_spans.h"
#include "tests/structure/layer_rules.h"
#include "tests/structure/source_names.h"

namespace morvantel::testing::structure {
namespace {

namespace stdfs = std::filesystem;

constexpr int kMaxFunctionLines = 120;

TEST(FunctionLengthStructureTest, NoProductFunctionIsLongerThanTheLimit) {
  const stdfs::path root = MORVANTEL_SOURCE_DIR;
  std::size_t functions = 0;
  std::string too_long;
  for (const std::string& tree_path : ProductSources(root)) {
    for (const FunctionSpan& function :
         FunctionSpans(ReadSourceText(root / tree_path), tree_path)) {
      ++functions;
      if (function.Lines() > kMaxFunctionLines) too_long += Describe(function) + "\n";
    }
  }
  // A tree of this size defines thousands; an empty read would pass.
  ASSERT_GT(functions, 1000u) << "no functions read below " << MORVANTEL_SOURCE_DIR;
  EXPECT_TRUE(too_long.empty()) << "split these into functions of at most " << kMaxFunctionLines
                                << " lines:\n"
                                << too_long;
}

// The reader of the definitions, on the forms the tree writes them in.
struct SpanCase {
  const char* name;
  const char* text;
  std::vector<std::string> spans;  // "Name 1-3"
};

class FunctionSpansTest : public ::testing::TestWithParam<SpanCase> {};

TEST_P(FunctionSpansTest, FindsEachDefinitionFromItsFirstLineToItsClosingBrace) {
  std::vector<std::string> spans;
  for (const FunctionSpan& span : FunctionSpans(GetParam().text, "x.cpp")) {
    spans.push_back(span.name + " " + std::to_string(span.first_line) + "-" +
                    std::to_string(span.last_line));
  }
  EXPECT_EQ(spans, GetParam().spans);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FunctionSpansTest,
    ::testing::Values(
        SpanCase{"FreeFunctionsInNamespaces",
                 "namespace a {\nnamespace {\nint F(int x) {\n  if (x) { return 1; }\n"
                 "  return 0;\n}\n}  // namespace\n}  // namespace a\n"
                 "std::string\nProgram::Run(std::span<const std::string> args) const {\n}\n",
                 {"F 3-6", "Program::Run 9-11"}},
        SpanCase{"MembersDefinedInTheirClass",
                 "class Lock {\n public:\n  Lock() : fd_(0), name_{\"x\"}, all_{} {}\n"
                 "  ~Lock() { Close(); }\n  bool operator()(int) const { return true; }\n"
                 "  struct Inner { void G() {\n  }\n  };\n private:\n  int fd_{0};\n};\n",
                 {"Lock 3-3", "~Lock 4-4", "operator() 5-5", "G 6-7"}},
        SpanCase{"InitialisersAndTablesAreNoFunctions",
                 "constexpr Row kRows[] = {{\"a\", [](int x) { return x; }}};\n"
                 "const auto kCheck = [] {\n  return 1;\n}();\nconstexpr Spec kSpec{.f = G()};\n"
                 "enum class Kind : int { A, B = 2 };\n",
                 {}},
        SpanCase{"TemplatesOperatorsAndOutOfClassMembers",
                 "template <typename T, typename = std::enable_if_t<true>>\nT Max(T a, T b) {\n"
                 "  return a;\n}\nbool operator==(const A& a, const A& b) { return true; }\n"
                 "Lock::~Lock() {\n}\nextern \"C\" {\nint H() { return 0; }\n}\n",
                 {"Max 1-4", "operator== 5-5", "Lock::~Lock 6-7", "H 9-9"}}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvantel::testing::structure
