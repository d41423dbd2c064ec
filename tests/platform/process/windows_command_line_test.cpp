/*
 * Checks three directions of Windows argument handling: splitting a command line into arguments,
 * quoting one value, and joining several values into a line. The two tables pin exact results, and
 * whatever the quoting and joining functions produce is fed back through the splitter, so both
 * sides are held to the same backslash and quote rules.
 */
#include "platform/process/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/param_names.h"

namespace morvantel::platform {
namespace {

struct SplitCase {
  std::string line;
  std::vector<std::string> arguments;

  // GoogleTest finds this through argument-dependent lookup; without it a failing case would be
  // shown as the struct's raw bytes. PrintToString escapes the text, so a tab or backslash stays
  // visible.
  friend void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.line);
  }
};

class SplitWindowsCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsCommandLineTest, GivesTheArgumentsAWindowsProgramSees) {
  EXPECT_EQ(SplitWindowsCommandLine(GetParam().line), GetParam().arguments)
      << "line: " << GetParam().line;
}

// A blank line gives no arguments, while a bare pair of quotes gives one empty argument. In
// `"""a"` the first quote opens, the next two yield a literal quote, and the last one closes,
// leaving `"a`.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitWindowsCommandLineTest,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"   \t ", {}}, SplitCase{"a b\tc", {"a", "b", "c"}},
        SplitCase{"  a   b  ", {"a", "b"}}, SplitCase{R"("a b" c)", {"a b", "c"}},
        SplitCase{R"(a"b c"d)", {"ab cd"}}, SplitCase{R"("")", {""}},
        SplitCase{R"(a "" b)", {"a", "", "b"}},
        // backslashes are literal unless a quote follows
        SplitCase{R"(C:\X\host.exe)", {R"(C:\X\host.exe)"}}, SplitCase{R"(a\\b)", {R"(a\\b)"}},
        // 2n backslashes before a quote: n backslashes, the quote delimits
        SplitCase{R"("a\\" b)", {R"(a\)", "b"}}, SplitCase{R"("a\\\\" b)", {R"(a\\)", "b"}},
        // 2n+1 backslashes: n backslashes and a literal quote
        SplitCase{R"(a\"b)", {R"(a"b)"}}, SplitCase{R"(a\\\"b)", {R"(a\"b)"}},
        // two quotes inside a quoted stretch: a literal quote, the stretch goes on
        SplitCase{R"("a""b c")", {R"(a"b c)"}}, SplitCase{R"("""a")", {R"("a)"}},
        // an unclosed quote runs to the end
        SplitCase{R"("a b)", {"a b"}},
        // the service registration's binPath argument keeps its quotes
        SplitCase{
            R"(create "Morvantel.Default.ApplicationService" binPath= "\"C:\X\host.exe\"" start= auto)",
            {"create", "Morvantel.Default.ApplicationService", "binPath=", R"("C:\X\host.exe")",
             "start=", "auto"}},
        // the environment write keeps its two-character separators
        SplitCase{R"(add "HKLM\SYSTEM\X" /v Environment /t REG_MULTI_SZ /d "A=1\0B=two words" /f)",
                  {"add", R"(HKLM\SYSTEM\X)", "/v", "Environment", "/t", "REG_MULTI_SZ", "/d",
                   R"(A=1\0B=two words)", "/f"}}),
    morvantel::test_names::NamedByText([](const SplitCase& c) { return c.line; }));

struct QuoteCase {
  std::string value;
  std::string quoted;

  friend void PrintTo(const QuoteCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.value);
  }
};

class QuoteWindowsArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgumentTest, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(QuoteWindowsArgument(GetParam().value), GetParam().quoted);
}

TEST_P(QuoteWindowsArgumentTest, SplitsBackToTheValue) {
  const auto split = SplitWindowsCommandLine(QuoteWindowsArgument(GetParam().value));
  // This has to stop the test, because indexing an empty result on the next line would be
  // undefined behaviour.
  ASSERT_EQ(split.size(), 1u) << QuoteWindowsArgument(GetParam().value);
  EXPECT_EQ(split[0], GetParam().value);
}

// Quotes are added for an empty value, a blank, a tab or a quote. `C:\dir\` stays bare since no
// quote follows its backslash; once a blank forces quotes, the closing quote follows, so that last
// backslash is doubled. In `a\"b` the one backslash before the quote becomes 2*1+1 = 3.
INSTANTIATE_TEST_SUITE_P(
    Table, QuoteWindowsArgumentTest,
    ::testing::Values(QuoteCase{"plain", "plain"}, QuoteCase{"", R"("")"},
                      QuoteCase{"two words", R"("two words")"},
                      QuoteCase{"tab\there", "\"tab\there\""},
                      QuoteCase{R"(C:\dir\)", R"(C:\dir\)"},
                      QuoteCase{R"(C:\Program Files\dir\)", R"("C:\Program Files\dir\\")"},
                      QuoteCase{R"(say "hi")", R"("say \"hi\"")"},
                      QuoteCase{R"(a\"b)", R"("a\\\"b")"}, QuoteCase{R"(a\\ b)", R"("a\\ b")"},
                      QuoteCase{R"(\\server\share\ x\\)", R"("\\server\share\ x\\\\")"},
                      QuoteCase{"\"", R"("\"")"}),
    morvantel::test_names::NamedByText([](const QuoteCase& c) { return c.value; }));

TEST(EncloseWindowsArgumentTest, AlwaysQuotesAndSplitsBackToTheValue) {
  // Unlike the quoting above, even `plain` is enclosed here, so the trailing backslash of
  // `C:\dir\` meets a closing quote and must be doubled.
  const std::vector<QuoteCase> cases{
      {"plain", R"("plain")"},
      {"", R"("")"},
      {R"(C:\dir\)", R"("C:\dir\\")"},
      {R"(IIS AppPool\Pool:(OI)(CI)RX)", R"("IIS AppPool\Pool:(OI)(CI)RX")"},
      {R"(a\"b)", R"("a\\\"b")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncloseWindowsArgument(c.value), c.quoted);
    EXPECT_EQ(SplitWindowsCommandLine(EncloseWindowsArgument(c.value)),
              std::vector<std::string>{c.value});
  }
}

TEST(JoinWindowsCommandLineTest, KeepsEveryValueApartThroughASplit) {
  // The empty value and the trailing backslash are the hard ones: unquoted, the empty value would
  // vanish and seven values would come back as six. The joined text itself is not pinned, just
  // that it splits back.
  const std::vector<std::string> values{
      "-NoProfile", "-File", R"(C:\Program Files\Morvantel\uninstall-instance.ps1)",
      "-Instance",  "",      R"(Plant "7")",
      R"(D:\dir\)"};
  EXPECT_EQ(SplitWindowsCommandLine(JoinWindowsCommandLine(values)), values);
}

}  // namespace
}  // namespace morvantel::platform
