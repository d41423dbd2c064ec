/*
 * Checks three layers of console text: markup turned into plain or ANSI-coloured output, typed
 * words turned into a yes or no, and the consoles that ask the questions. Tables of cases drive
 * RenderMarkup and ParseConfirmation directly. ScriptedConsole takes its answers from a queue that
 * a test fills before asking, and what it showed is then read back from its recorded prompts and
 * markup lines. TerminalConsole runs over string streams, so its exact output, line ends included,
 * can be compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frontend/console/markup.h"
#include "frontend/console/scripted_console.h"
#include "frontend/console/terminal_console.h"
#include "tests/support/param_names.h"

namespace morvantel::frontend::console {
namespace {

// One markup text with both of its renderings: plain is expected with colour off, coloured with
// colour on.
struct MarkupCase {
  std::string name;
  std::string markup;
  std::string plain;
  std::string coloured;

  // GoogleTest finds this friend by argument-dependent lookup, so a failure shows the case's name
  // and not a dump of escape sequences.
  friend void PrintTo(const MarkupCase& c, std::ostream* out) { *out << c.name; }
};

class RenderMarkupTest : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(RenderMarkupTest, StripsTagsWithoutColourAndTurnsThemIntoAnsiWithColour) {
  EXPECT_EQ(RenderMarkup(GetParam().markup, false), GetParam().plain);
  EXPECT_EQ(RenderMarkup(GetParam().markup, true), GetParam().coloured);
}

// ANSI has one reset for all styles, so closing an inner tag must write the outer style again. In
// "[bold][red]a[/]b[/]c" the first close gives ESC[0m and then ESC[1m, which keeps b bold; the
// second has no outer style left and gives ESC[0m alone. An unknown tag stays visible as text,
// while a close with nothing open disappears.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMarkupTest,
    ::testing::Values(
        MarkupCase{"Banner", "[green]Morvantel Tarrowind[/] (preview)",
                   "Morvantel Tarrowind (preview)", "\x1b[32mMorvantel Tarrowind\x1b[0m (preview)"},
        MarkupCase{"DoubledBrackets", "[[assumed]] a]]b", "[assumed] a]b", "[assumed] a]b"},
        MarkupCase{"NestedTagsReapplyTheOuterStyle", "[bold][red]a[/]b[/]c", "abc",
                   "\x1b[1m\x1b[31ma\x1b[0m\x1b[1mb\x1b[0mc"},
        MarkupCase{"SeveralWordsAndBackground", "[bold yellow on blue]x[/]", "x",
                   "\x1b[1;33;44mx\x1b[0m"},
        MarkupCase{"GreyAndGray", "[grey]a[/][gray]b[/]", "ab", "\x1b[90ma\x1b[0m\x1b[90mb\x1b[0m"},
        MarkupCase{"UnknownTagShowsAsText", "[assumed] type", "[assumed] type", "[assumed] type"},
        MarkupCase{"UnclosedBracketShowsAsText", "a [green", "a [green", "a [green"},
        MarkupCase{"LoneClosingBracket", "a]b", "a]b", "a]b"},
        MarkupCase{"OpenTagIsResetAtTheEnd", "[yellow]warn", "warn", "\x1b[33mwarn\x1b[0m"},
        MarkupCase{"StrayCloseIsDropped", "a[/]b", "ab", "ab"}),
    [](const auto& info) { return info.param.name; });

// Brackets that are already doubled are doubled again: "[[y]]" becomes "[[[[y]]]]", which renders
// back to "[[y]]". Without that, text holding such pairs would lose half of its brackets.
TEST(EscapeMarkupTest, DoublesBracketsSoTheTextRendersAsGiven) {
  const std::string text = "C:\\[x]\\[[y]] [green]";
  EXPECT_EQ(EscapeMarkup(text), "C:\\[[x]]\\[[[[y]]]] [[green]]");
  EXPECT_EQ(RenderMarkup(EscapeMarkup(text), true), text);
  EXPECT_EQ(RenderMarkup("[yellow]" + EscapeMarkup(text) + "[/]", false), text);
}

// A meaning of nullopt stands for an answer that cannot be read, which is different from a no.
struct ConfirmCase {
  std::string answer;
  bool default_answer;
  std::optional<bool> meaning;

  friend void PrintTo(const ConfirmCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.answer)
         << (c.default_answer ? " default yes" : " default no");
  }
};

class ParseConfirmationTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ParseConfirmationTest, ReadsTheFourWordsInAnyCaseAndTheDefaultForEmpty) {
  EXPECT_EQ(ParseConfirmation(GetParam().answer, GetParam().default_answer), GetParam().meaning);
}

// The parser does not trim, so " y" is unreadable although "Y" is a yes. Only the empty answer
// depends on the default.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseConfirmationTest,
    ::testing::Values(ConfirmCase{"", false, false}, ConfirmCase{"", true, true},
                      ConfirmCase{"Y", false, true}, ConfirmCase{"yEs", false, true},
                      ConfirmCase{"n", true, false}, ConfirmCase{"NO", true, false},
                      ConfirmCase{"ja", true, std::nullopt}, ConfirmCase{" y", true, std::nullopt}),
    morvantel::test_names::NamedByText([](const ConfirmCase& c) {
      // The default is part of the name because the empty answer appears twice, once with each
      // default, and GoogleTest needs unique case names.
      return c.answer + (c.default_answer ? " default yes" : " default no");
    }));

// Answers are used up in the order they were queued. An empty one gives the default, or the empty
// text where there is none, and the prompt shows the default in parentheses only when there is
// one.
TEST(ScriptedConsoleTest, AskOffersTheDefaultAndReturnsTheAnswerUntrimmed) {
  ScriptedConsole console;
  console.QueueAnswer("  typed  ");
  console.QueueAnswer("");
  console.QueueAnswer("");

  EXPECT_EQ(console.Ask("Name:", "Default"), "  typed  ");
  EXPECT_EQ(console.Ask("Name:", "Default"), "Default");
  EXPECT_EQ(console.Ask("Base URL:", std::nullopt), "");
  // Input has ended: an empty answer.
  EXPECT_EQ(console.Ask("Port:", "5005"), "5005");

  EXPECT_THAT(console.Prompts(), ::testing::ElementsAre("Name: (Default) ", "Name: (Default) ",
                                                        "Base URL: ", "Port: (5005) "));
  EXPECT_EQ(console.PendingAnswers(), 0u);
}

// Shown raw, the ESC byte would restyle the terminal. The prompt spells it as \x1B, while the
// value handed back keeps the real byte.
TEST(ScriptedConsoleTest, ADefaultIsOfferedWithItsControlCharactersEscapedAndReturnedAsItIs) {
  ScriptedConsole console;
  console.QueueAnswer("");
  EXPECT_EQ(console.Ask("Instance name:", "Al\x1b[31mpha"), "Al\x1b[31mpha");
  EXPECT_THAT(console.Prompts(), ::testing::ElementsAre("Instance name: (Al\\x1B[31mpha) "));
}

// The question is markup, so "[[it]]" is shown as "[it]". "maybe" costs one red line and a repeat
// of the same prompt, and "YES" then ends the loop.
TEST(ScriptedConsoleTest, ConfirmAsksAgainAfterAnAnswerItCannotRead) {
  ScriptedConsole console;
  console.QueueAnswer("maybe");
  console.QueueAnswer("YES");

  EXPECT_TRUE(console.Confirm("Remove [[it]]?", false));

  EXPECT_THAT(console.Prompts(),
              ::testing::ElementsAre("Remove [it]? [y/n] (n): ", "Remove [it]? [y/n] (n): "));
  EXPECT_THAT(console.MarkupLines(),
              ::testing::ElementsAre("[red]Please select one of the available options[/]"));
}

// With nothing queued the console itself answers with the default and does not ask again, which
// would never end.
TEST(ScriptedConsoleTest, ConfirmTakesTheDefaultWhenInputEnds) {
  ScriptedConsole console;
  EXPECT_TRUE(console.Confirm("Go?", true));
  EXPECT_FALSE(console.Confirm("Go?", false));
}

TEST(TerminalConsoleTest, WritesColourOnlyWhenTheTerminalTakesItAndReadsLinesWithoutTheirEnd) {
  std::istringstream in("answer\r\n");
  std::ostringstream out;
  TerminalConsole plain(in, out, TerminalTraits{.input_is_terminal = true, .colour = false});
  plain.MarkupLine("[green]ok[/]");
  EXPECT_EQ(plain.Ask("Base URL:", std::nullopt), "answer");
  EXPECT_EQ(out.str(), "ok\r\nBase URL: ");
  EXPECT_TRUE(plain.IsInteractive());
  EXPECT_FALSE(plain.IsInputRedirected());

  // An empty stream with input_is_terminal left at its default counts as redirected input, while
  // colour is switched on independently of it.
  std::istringstream no_input;
  std::ostringstream coloured_out;
  TerminalConsole coloured(no_input, coloured_out, TerminalTraits{.colour = true});
  coloured.MarkupLine("[green]ok[/]");
  EXPECT_EQ(coloured_out.str(), "\x1b[32mok\x1b[0m\r\n");
  EXPECT_FALSE(coloured.IsInteractive());
  EXPECT_TRUE(coloured.IsInputRedirected());
}

}  // namespace
}  // namespace morvantel::frontend::console
