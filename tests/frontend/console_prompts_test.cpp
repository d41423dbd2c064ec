/*
 * Checks how questions are put to the operator during an install, and what is returned when nobody
 * can answer. ConsoleInputSource and the static Program functions sit on a ScriptedConsole and
 * first decide whether asking is allowed; if it is not, they fall back without touching the
 * console. A test must queue one answer for each read it expects, because a read past the queue
 * counts as the end of input and throws InputEndedError. The last part checks how mode and edition
 * words are reduced to their short forms.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/errors/run_ended.h"
#include "frontend/console/scripted_console.h"
#include "frontend/console_input_source.h"
#include "frontend/mode_defaults.h"
#include "frontend/program.h"
#include "tests/support/param_names.h"
#include "tests/support/temp_dir.h"

namespace morvantel::frontend {
namespace {

using console::ScriptedConsole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- The input source of the install inputs --------------------------------------------

struct SourceCase {
  std::string name;
  // Goes to the ConsoleInputSource, while the next two fields set up the ScriptedConsole beneath
  // it. The source has to combine all three.
  bool non_interactive;
  bool console_interactive;
  bool input_redirected;
  // The expected outcome, which also selects the branch of the test that checks the answers.
  bool can_prompt;

  friend void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleInputSourceCanPromptTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ConsoleInputSourceCanPromptTest, PromptsOnlyWhenEverythingAllowsIt) {
  ScriptedConsole console(GetParam().console_interactive, GetParam().input_redirected);
  // Answers are queued even for the runs that must not prompt. If such a run did read the console,
  // it would return "typed" and true, and the default checks would fail.
  console.QueueAnswer("typed");
  console.QueueAnswer("y");
  ConsoleInputSource source(console, GetParam().non_interactive);

  EXPECT_EQ(source.CanPrompt(), GetParam().can_prompt);
  const std::optional<std::string> answer = source.Ask("Instance name", "Default");
  const bool confirmed = source.Confirm("Remove?", false);
  if (GetParam().can_prompt) {
    EXPECT_EQ(answer, "typed");
    EXPECT_TRUE(confirmed);
  } else {
    // Defaults, without a word on the console.
    EXPECT_EQ(answer, "Default");
    EXPECT_FALSE(confirmed);
    EXPECT_THAT(console.Transcript(), IsEmpty());
  }
}

// Each of the last three rows differs from "Interactive" in a single condition, so each condition
// is shown to stop the prompts by itself.
INSTANTIATE_TEST_SUITE_P(Runs, ConsoleInputSourceCanPromptTest,
                         ::testing::Values(SourceCase{"Interactive", false, true, false, true},
                                           SourceCase{"JsonRun", true, true, false, false},
                                           SourceCase{"RedirectedInput", false, true, true, false},
                                           SourceCase{"ConsoleNotInteractive", false, false, false,
                                                      false}),
                         [](const auto& info) { return info.param.name; });

// Both the default and the result are optional because an empty default and no default are
// different cases with different results.
struct AskCase {
  std::string name;
  std::optional<std::string> default_value;
  std::string answer;
  std::optional<std::string> result;

  friend void PrintTo(const AskCase& c, std::ostream* out) { *out << c.name; }
};

class ConsoleInputSourceAskTest : public ::testing::TestWithParam<AskCase> {};

// The console below returns answers untrimmed, so the trimming seen here is done by the source.
TEST_P(ConsoleInputSourceAskTest, TrimsAnswersAndFallsBackToTheDefaultAsPassed) {
  ScriptedConsole console;
  console.QueueAnswer(GetParam().answer);
  ConsoleInputSource source(console, false);
  EXPECT_EQ(source.Ask("Label", GetParam().default_value), GetParam().result);
}

// Trimming comes before the check for an empty answer: "   " shrinks to nothing and gives "5005",
// while "  5100 " gives "5100". With no default, an empty answer gives nullopt and not the empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConsoleInputSourceAskTest,
    ::testing::Values(AskCase{"BlanksGiveTheDefault", "5005", "   ", "5005"},
                      AskCase{"SurroundingBlanksAreTrimmed", "5005", "  5100 ", "5100"},
                      AskCase{"EmptyDefaultStaysEmpty", "", "", ""},
                      AskCase{"NoDefaultStaysNone", std::nullopt, "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The source takes labels as plain text, so the brackets in "Dir [C:]" must reach the screen and
// not be read as a tag. An empty default is not shown in parentheses: "Name" with "" gives "Name:
// ".
TEST(ConsoleInputSourceTest, ShowsLabelsAndQuestionsLiterally) {
  ScriptedConsole console;
  // One empty answer for each of the three questions; with fewer, the last would meet the end of
  // input and throw.
  for (int i = 0; i < 3; ++i) console.QueueAnswer("");
  ConsoleInputSource source(console, false);
  source.Ask("Dir [C:]", std::nullopt);
  source.Ask("Name", "");
  source.Confirm("Remove [it]?", false);
  EXPECT_THAT(console.Prompts(), ElementsAre("Dir [C:]: ", "Name: ", "Remove [it]? [y/n] (n): "));
}

// An empty line is an answer; only a read that finds no more input ends it, for the text
// prompt and the confirmation alike, and the question it met ends the run: its default is
// no answer anybody gave. A source that cannot prompt reads nothing and never ends.
TEST(ConsoleInputSourceTest, TheEndOfInputAtAQuestionEndsTheRunNamingIt) {
  // The single queued empty line answers the first question with its default and leaves InputEnded
  // false. The second question finds the queue used up and must throw, through Confirm in one
  // round and Ask in the other.
  for (const bool by_confirmation : {false, true}) {
    ScriptedConsole console;
    console.QueueAnswer("");
    ConsoleInputSource source(console, false);
    EXPECT_EQ(source.Ask("Name", "Default"), "Default");
    EXPECT_FALSE(source.InputEnded());
    try {
      if (by_confirmation) {
        // The default here is yes, so falling back to it at the end of input would approve a
        // removal that nobody confirmed.
        source.Confirm("Remove?", true);
      } else {
        source.Ask("Instance name", "Default");
      }
      // Reached only if the question returned normally, since the expected exception leaves the
      // try block before this line.
      ADD_FAILURE() << "the question at the end of input was answered: " << by_confirmation;
    } catch (const core::errors::InputEndedError& ended) {
      EXPECT_EQ(ended.Question(), by_confirmation ? "Remove?" : "Instance name");
      EXPECT_STREQ(ended.what(),
                   by_confirmation ? "input ended at Remove?" : "input ended at Instance name");
    }
    // The flag outlives the exception, so a caller that has caught it can still ask the source
    // whether input ended.
    EXPECT_TRUE(source.InputEnded()) << by_confirmation;
  }
  // Nothing is queued here either, but a source that cannot prompt returns the default before any
  // read, so the empty queue is not noticed.
  ScriptedConsole quiet(/*interactive=*/false);
  ConsoleInputSource silent(quiet, false);
  EXPECT_EQ(silent.Ask("Name", "Default"), "Default");
  EXPECT_FALSE(silent.InputEnded());
}

// --- The base-URL prompt -----------------------------------------------------------------

TEST(ProgramPromptTest, ReadsTheLabelAsMarkupAndKeepsTheAnswerUntrimmed) {
  // Prompt differs from ConsoleInputSource::Ask on both points: tags in the label are read as
  // markup and vanish from the prompt, and the blanks around the answer are kept.
  ScriptedConsole console;
  console.QueueAnswer("  http://h  ");
  EXPECT_EQ(Program::Prompt(console, "[bold]Base URL[/]", std::nullopt, false), "  http://h  ");
  EXPECT_THAT(console.Prompts(), ElementsAre("Base URL: "));
}

// A question that was asked and left empty gives "" when there is no default. It does not give
// nullopt, which the next test shows to be the result when the question was not asked.
TEST(ProgramPromptTest, AnEmptyAnswerGivesTheDefaultOrTheEmptyText) {
  ScriptedConsole console;
  console.QueueAnswer("");
  console.QueueAnswer("");
  EXPECT_EQ(Program::Prompt(console, "Base URL", std::nullopt, false), "");
  EXPECT_EQ(Program::Prompt(console, "Base URL", "http://d", false), "http://d");
}

// The last argument marks a non-interactive run. Either that or redirected input skips the
// question, and the caller gets the default if there is one and otherwise nullopt. No answers are
// queued, so an attempt to read would throw.
TEST(ProgramPromptTest, DoesNotAskANonInteractiveRunOrRedirectedInput) {
  ScriptedConsole json_console;
  EXPECT_EQ(Program::Prompt(json_console, "Base URL", std::nullopt, true), std::nullopt);
  EXPECT_EQ(Program::Prompt(json_console, "Base URL", "http://d", true), "http://d");

  ScriptedConsole redirected(/*interactive=*/true, /*input_redirected=*/true);
  EXPECT_EQ(Program::Prompt(redirected, "Base URL", std::nullopt, false), std::nullopt);
  EXPECT_THAT(json_console.Transcript() + redirected.Transcript(), IsEmpty());
}

// --- The agreement -----------------------------------------------------------------------

class ConfirmEulaTest : public ::testing::Test {
 protected:
  // The executable three levels below the product root, which holds packaging/EULA.txt.
  std::filesystem::path ExecutableFolder() const {
    const std::filesystem::path folder = root_.path() / "a" / "b" / "c";
    std::filesystem::create_directories(folder);
    return folder;
  }
  // The packaging folder is created only here, so a test that does not call this runs without an
  // agreement file. Binary mode writes the text byte for byte, with no line-end translation on
  // Windows.
  void WriteAgreement(const std::string& text) const {
    std::filesystem::create_directories(root_.path() / "packaging");
    std::ofstream(root_.path() / "packaging" / "EULA.txt", std::ios::binary) << text;
  }
  ::morvantel::testing::TempDir root_;
};

// The file starts with a UTF-8 byte order mark, which must not show in the transcript. Its text is
// printed literally: "[of]" keeps its brackets, and only the heading is recorded as markup.
TEST_F(ConfirmEulaTest, ShowsTheAgreementFileThenAsksWithDefaultNo) {
  WriteAgreement("\xEF\xBB\xBFTerms [of] use.");
  ScriptedConsole console;
  console.QueueAnswer("y");

  EXPECT_TRUE(Program::ConfirmEula(console, ExecutableFolder(), false));
  EXPECT_EQ(console.Transcript(),
            "License Agreement:\r\nTerms [of] use.\r\nDo you accept the agreement? [y/n] (n): "
            "y\r\n");
  EXPECT_THAT(console.MarkupLines(), ElementsAre("[yellow]License Agreement:[/]"));
}

// Without an agreement file the heading is left out too, but the question is still asked. An empty
// answer takes the default, no, so pressing Enter alone does not accept.
TEST_F(ConfirmEulaTest, WithoutTheFileOnlyAsksAndAnEmptyAnswerDeclines) {
  ScriptedConsole console;
  console.QueueAnswer("");
  EXPECT_FALSE(Program::ConfirmEula(console, ExecutableFolder(), false));
  EXPECT_THAT(console.Prompts(), ElementsAre("Do you accept the agreement? [y/n] (n): "));
  EXPECT_THAT(console.MarkupLines(), IsEmpty());
}

// Nobody declined the agreement, nor gave the base URL: the run ends at the question.
TEST_F(ConfirmEulaTest, TheEndOfInputAtTheAgreementOrTheBaseUrlIsNoAnswer) {
  ScriptedConsole console;
  // The inner catch looks at the question and then rethrows, because EXPECT_THROW checks only the
  // type and gives no access to the exception.
  EXPECT_THROW(
      {
        try {
          Program::ConfirmEula(console, ExecutableFolder(), false);
        } catch (const core::errors::InputEndedError& ended) {
          EXPECT_EQ(ended.Question(), "Do you accept the agreement?");
          throw;
        }
      },
      core::errors::InputEndedError);
  ScriptedConsole base_url;
  EXPECT_THROW(Program::Prompt(base_url, "Base URL", std::nullopt, false),
               core::errors::InputEndedError);
}

// A "y" is waiting in both consoles, so a result of true would reveal that the question had been
// asked. The agreement is not printed either, as both transcripts stay empty.
TEST_F(ConfirmEulaTest, DeclinesWithoutAskingWhenNobodyCanAnswer) {
  WriteAgreement("Terms.");
  ScriptedConsole json_console;
  json_console.QueueAnswer("y");
  EXPECT_FALSE(Program::ConfirmEula(json_console, ExecutableFolder(), true));
  ScriptedConsole redirected(true, true);
  redirected.QueueAnswer("y");
  EXPECT_FALSE(Program::ConfirmEula(redirected, ExecutableFolder(), false));
  EXPECT_THAT(json_console.Transcript() + redirected.Transcript(), IsEmpty());
}

// An agreement that exists but cannot be read is not treated like an absent one: the call throws,
// where an absent file leads straight to the question.
TEST_F(ConfirmEulaTest, AnAgreementThatCannotBeReadIsAFailure) {
  // A folder where the file should be exists but cannot be read as a file.
  std::filesystem::create_directories(root_.path() / "packaging" / "EULA.txt");
  ScriptedConsole console;
  EXPECT_THROW(Program::ConfirmEula(console, ExecutableFolder(), false), std::runtime_error);
}

// --- Mode and edition words --------------------------------------------------------------

struct NormalizeCase {
  // As input, nullopt means that no word was given; as result, it means that the word is unknown.
  // The two must not be confused, since giving no word selects a default.
  std::optional<std::string> input;
  std::optional<std::string> result;

  friend void PrintTo(const NormalizeCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.input);
  }
};

class ModeNormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

// Case and surrounding blanks are ignored, so " Production " gives "prod", but a blank inside a
// word is kept and "pro d" is unknown. No word, or only blanks, also gives "prod".
TEST_P(ModeNormalizeTest, MapsModesAndAliases) {
  EXPECT_EQ(ModeDefaults::Normalize(GetParam().input), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ModeNormalizeTest,
    ::testing::Values(NormalizeCase{std::nullopt, "prod"}, NormalizeCase{"", "prod"},
                      NormalizeCase{"   ", "prod"}, NormalizeCase{" Production ", "prod"},
                      NormalizeCase{"PROD", "prod"}, NormalizeCase{"Staging", "test"},
                      NormalizeCase{"test", "test"}, NormalizeCase{"Development", "dev"},
                      NormalizeCase{"dev", "dev"}, NormalizeCase{"qa", std::nullopt},
                      NormalizeCase{"pro d", std::nullopt}),
    morvantel::test_names::NamedByText([](const NormalizeCase& c) {
      // Gives the case without a word a text of its own, so that it is not named like the case
      // with the empty text.
      return c.input.value_or("none");
    }));

class EditionNormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(EditionNormalizeTest, MapsEditionsAndAliases) {
  EXPECT_EQ(EditionDefaults::Normalize(GetParam().input), GetParam().result);
}

// An absent or blank edition gives "community". An unknown word such as "premium" gives nullopt
// and does not fall back to that default, so the caller can tell a wrong word from none.
INSTANTIATE_TEST_SUITE_P(Words, EditionNormalizeTest,
                         ::testing::Values(NormalizeCase{std::nullopt, "community"},
                                           NormalizeCase{" ", "community"},
                                           NormalizeCase{"FREE", "community"},
                                           NormalizeCase{"PRO", "professional"},
                                           NormalizeCase{" Professional", "professional"},
                                           NormalizeCase{"Enterprise", "enterprise"},
                                           NormalizeCase{"premium", std::nullopt}),
                         morvantel::test_names::NamedByText([](const NormalizeCase& c) {
                           return c.input.value_or("none");
                         }));

// The whole joined text is compared, so changing the order of either list, or the ", " between its
// words, fails this test.
TEST(AllowedListsTest, AreJoinedInTheirFixedOrder) {
  EXPECT_EQ(JoinAllowed(ModeDefaults::Allowed), "dev, test, prod");
  EXPECT_EQ(JoinAllowed(EditionDefaults::Allowed), "community, professional, enterprise");
}

}  // namespace
}  // namespace morvantel::frontend
