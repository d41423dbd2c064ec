/*
 * Checks ParseFrameworkCategory against one table of texts, each paired with the category expected
 * or with nullopt for a refusal. A category is read from its name, whatever the letter case, or
 * from its number. The table feeds a single parameterised test whose cases are named after their
 * texts.
 */
#include "common/instance_layout/framework_category_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/support/param_names.h"

namespace morvantel::common::instance_layout {
namespace {

struct ParseCase {
  const char* text;
  std::optional<FrameworkCategoryKind> expected;

  // GoogleTest finds this by argument-dependent lookup; without it the parameter would be printed
  // as raw bytes, pointer included.
  friend void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
  }
};

class ParseFrameworkCategoryTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFrameworkCategoryTest, ReadsNamesInAnyCaseAndNumbersOfCategories) {
  EXPECT_EQ(ParseFrameworkCategory(GetParam().text), GetParam().expected) << GetParam().text;
}

// Blanks around a name and a sign before a number are accepted: "+2" reads as 2 and "-0" as 0. The
// range is tried at its edge, 3 taken but 4 and -1 refused. The twenty nines exceed 64 bits, so an
// overflow has to refuse instead of wrapping into the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFrameworkCategoryTest,
    ::testing::Values(ParseCase{"Framework", FrameworkCategoryKind::Framework},
                      ParseCase{"web", FrameworkCategoryKind::Web},
                      ParseCase{"APPLICATIONSERVICE", FrameworkCategoryKind::ApplicationService},
                      ParseCase{" workflowService ", FrameworkCategoryKind::WorkflowService},
                      ParseCase{"0", FrameworkCategoryKind::Framework},
                      ParseCase{"3", FrameworkCategoryKind::Web},
                      ParseCase{"+2", FrameworkCategoryKind::WorkflowService},
                      ParseCase{"-0", FrameworkCategoryKind::Framework},
                      ParseCase{"4", std::nullopt}, ParseCase{"-1", std::nullopt},
                      ParseCase{"99999999999999999999", std::nullopt},
                      ParseCase{"Portal", std::nullopt}, ParseCase{"Web,Framework", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"+", std::nullopt}),
    morvantel::test_names::NamedByText([](const ParseCase& c) { return std::string(c.text); }));

}  // namespace
}  // namespace morvantel::common::instance_layout
