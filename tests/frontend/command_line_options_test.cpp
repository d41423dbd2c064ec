/*
 * Checks how option text is turned into ports, a main or secondary role, account names and
 * integers, and pins the exact wording of the refusals. The resolver tests put raw text into an
 * option table, call the resolver, and assert first whether it succeeded; only then do they read
 * either the value or the refusal. The smaller checks call their function directly and compare the
 * result. Tables of rows hold the inputs with the expected results, so a new edge case is usually
 * a new row, and a reworded message has to be changed here too.
 */
#include "frontend/command_line_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "frontend/program.h"
#include "tests/support/param_names.h"

namespace morvantel::frontend {
namespace {

// The entries come from a map, so each name is set once and in sorted order. Rows built this way
// say nothing about options that are repeated or typed in a particular order.
OptionTable Table(const std::map<std::string, std::string>& entries) {
  OptionTable table;
  for (const auto& [name, value] : entries) table.Set(name, value);
  return table;
}

// --- Instance ports ----------------------------------------------------------------------

struct PortCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores, as GoogleTest requires.
  std::string name;
  std::map<std::string, std::string> options;
  // Spelled without dashes, as in the table; the expected messages add the leading "--".
  std::string key;
  std::optional<std::string> alias;
  // Whether the port was taken, the port, the refusal's message, and whether it was given.
  struct {
    // Decides which of the other fields count: port and is_explicit are compared only when this is
    // true, error only when it is false. The 5007 and false in refused rows are therefore never
    // checked.
    bool success;
    int port;
    std::optional<std::string> error;
    bool is_explicit;
  } expected;

  // GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
  // failure instead of the raw bytes of the struct.
  friend void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }
};

class TryResolvePortFlagTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(TryResolvePortFlagTest, ResolvesTheKeyOrItsAlias) {
  // The row of a port option, as a verb's table spells it.
  const std::optional<std::string>& alias = GetParam().alias;
  // The alias is passed as a view into the test parameter, which outlives the row; `alias` is
  // bound by reference so that no temporary copy is viewed. A row without an alias passes an empty
  // view.
  const OptionSpec row{.key = GetParam().key,
                       .alias = alias ? std::string_view(*alias) : std::string_view(),
                       .takes_value = true};
  // No row gives 5007 as option text, so getting that port back shows that the current port was
  // kept and nothing was parsed.
  const PortFlagResolution got =
      TryResolvePortFlag(Table(GetParam().options), row, /*current_port=*/5007);
  // An assertion rather than an expectation: on a mismatch the test ends here, so the branches
  // below read only the side, value or refusal, that the row describes.
  ASSERT_EQ(static_cast<bool>(got), GetParam().expected.success);
  if (got) {
    EXPECT_EQ(got->port, GetParam().expected.port);
    EXPECT_EQ(got->is_explicit, GetParam().expected.is_explicit);
    return;
  }
  // The expected text is optional and an empty optional equals no message, so a refused row must
  // spell out its error.
  EXPECT_EQ(got.Refusal().message, GetParam().expected.error);
  EXPECT_EQ(got.Refusal().code, "INVALID_PORT");
  // A refused port carries a code but no failure code, unlike a refused role, which carries both.
  EXPECT_EQ(got.Refusal().failure_code, std::nullopt);
}

const std::string kRange = "Must be an integer in the range 1024-65535.";
const std::string kEmpty =
    "was given an empty value. Give an integer in the range 1024-65535, or leave the option out "
    "to take the default.";

// The key is looked at before the alias, and being present is enough to win: an empty
// management-port is refused although mgmt-port holds 6000, and management-port 6001 is taken
// although mgmt-port holds "bad". A message names the option that was really given, so mgmt-port
// 80 is refused as --mgmt-port. Surrounding blanks are accepted around a number, yet a refusal
// echoes them: " 12ab " keeps both of its spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryResolvePortFlagTest,
    ::testing::Values(
        PortCase{"Absent", {}, "app-port", std::nullopt, {true, 5007, std::nullopt, false}},
        PortCase{"PresentEmptyIsRefusedByName",
                 {{"app-port", ""}},
                 "app-port",
                 std::nullopt,
                 {false, 5007, "--app-port " + kEmpty, false}},
        PortCase{"BlankIsRefusedByName",
                 {{"app-port", "  "}},
                 "app-port",
                 std::nullopt,
                 {false, 5007, "--app-port " + kEmpty, false}},
        PortCase{"TrailingBlankAccepted",
                 {{"app-port", "5100 "}},
                 "app-port",
                 std::nullopt,
                 {true, 5100, std::nullopt, true}},
        PortCase{"LeadingPlusAccepted",
                 {{"app-port", "+5100"}},
                 "app-port",
                 std::nullopt,
                 {true, 5100, std::nullopt, true}},
        PortCase{"Floor",
                 {{"app-port", "1024"}},
                 "app-port",
                 std::nullopt,
                 {true, 1024, std::nullopt, true}},
        PortCase{"Ceiling",
                 {{"app-port", "65535"}},
                 "app-port",
                 std::nullopt,
                 {true, 65535, std::nullopt, true}},
        PortCase{"BelowFloor",
                 {{"app-port", "1023"}},
                 "app-port",
                 std::nullopt,
                 {false, 5007, "Invalid --app-port '1023'. " + kRange, false}},
        PortCase{"AboveCeiling",
                 {{"workflow-port", "65536"}},
                 "workflow-port",
                 std::nullopt,
                 {false, 5007, "Invalid --workflow-port '65536'. " + kRange, false}},
        PortCase{"ValueEchoedAsTyped",
                 {{"app-port", " 12ab "}},
                 "app-port",
                 std::nullopt,
                 {false, 5007, "Invalid --app-port ' 12ab '. " + kRange, false}},
        PortCase{"GroupSeparatorRejected",
                 {{"app-port", "5,100"}},
                 "app-port",
                 std::nullopt,
                 {false, 5007, "Invalid --app-port '5,100'. " + kRange, false}},
        PortCase{"OverflowRejected",
                 {{"app-port", "99999999999"}},
                 "app-port",
                 std::nullopt,
                 {false, 5007, "Invalid --app-port '99999999999'. " + kRange, false}},
        PortCase{"AliasWhenKeyAbsent",
                 {{"mgmt-port", "6000"}},
                 "management-port",
                 "mgmt-port",
                 {true, 6000, std::nullopt, true}},
        PortCase{"EmptyKeyIsRefusedEvenWithAnAlias",
                 {{"management-port", ""}, {"mgmt-port", "6000"}},
                 "management-port",
                 "mgmt-port",
                 {false, 5007, "--management-port " + kEmpty, false}},
        PortCase{"EmptyAliasIsRefusedByItsName",
                 {{"mgmt-port", ""}},
                 "management-port",
                 "mgmt-port",
                 {false, 5007, "--mgmt-port " + kEmpty, false}},
        PortCase{"KeyWinsAndAliasIsNotExamined",
                 {{"management-port", "6001"}, {"mgmt-port", "bad"}},
                 "management-port",
                 "mgmt-port",
                 {true, 6001, std::nullopt, true}},
        PortCase{"BadAliasValueNamesTheAlias",
                 {{"mgmt-port", "80"}},
                 "management-port",
                 "mgmt-port",
                 {false, 5007, "Invalid --mgmt-port '80'. " + kRange, false}}),
    [](const auto& info) { return info.param.name; });

// The row has no message field, because the test builds the expected refusal from the value
// itself.
struct WebPortCase {
  std::string value;
  bool success;
  int port;

  // PrintToString puts the text in quotes, so an empty or blank-padded value can still be
  // recognised in a failure.
  friend void PrintTo(const WebPortCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.value);
  }
};

class TryResolveWebPortFlagTest : public ::testing::TestWithParam<WebPortCase> {};

TEST_P(TryResolveWebPortFlagTest, TakesAnyPortFromOne) {
  // The current port is 80, so the rows for 1 and " 8080 " are the ones that tell a parsed value
  // from a kept one.
  const PortFlagResolution got =
      TryResolveWebPortFlag(Table({{"web-port", GetParam().value}}), /*current_port=*/80);
  ASSERT_EQ(static_cast<bool>(got), GetParam().success);
  if (got) {
    EXPECT_EQ(got->port, GetParam().port);
    return;
  }
  EXPECT_EQ(got.Refusal().code, "INVALID_PORT");
  // An empty value has a message of its own, which names the option and explains how to get the
  // default, since echoing '' would tell the user little.
  if (!GetParam().value.empty()) {
    EXPECT_EQ(got.Refusal().message, "Invalid --web-port '" + GetParam().value +
                                         "'. Must be an integer between 1 and 65535.");
  }
  if (GetParam().value.empty()) {
    EXPECT_EQ(got.Refusal().message,
              "--web-port was given an empty value. Give an integer in the range 1-65535, or "
              "leave the option out to take the default.");
  }
}

// The range here starts at 1, not at 1024 as for the instance ports: 1 is taken, 0 and 65536 are
// refused. A number out of range, such as -1, gets the same message as text that is no number,
// such as "http".
INSTANTIATE_TEST_SUITE_P(
    Values, TryResolveWebPortFlagTest,
    ::testing::Values(WebPortCase{"80", true, 80}, WebPortCase{"1", true, 1},
                      WebPortCase{" 8080 ", true, 8080}, WebPortCase{"", false, 80},
                      WebPortCase{"0", false, 80}, WebPortCase{"65536", false, 80},
                      WebPortCase{"-1", false, 80}, WebPortCase{"http", false, 80}),
    morvantel::test_names::NamedByText([](const WebPortCase& c) { return c.value; }));

// --- Main or secondary -------------------------------------------------------------------

struct IsMainCase {
  std::string name;
  std::map<std::string, std::string> options;
  // Whether the role was taken, the role, and the refusal's message.
  struct {
    // As with the ports, is_main is compared only on success and error only on refusal; the true
    // in refused rows is a filler.
    bool success;
    bool is_main;
    std::optional<std::string> error;
  } expected;

  friend void PrintTo(const IsMainCase& c, std::ostream* out) { *out << c.name; }
};

class TryResolveIsMainFlagTest : public ::testing::TestWithParam<IsMainCase> {};

TEST_P(TryResolveIsMainFlagTest, ResolvesTheRole) {
  const IsMainFlagResolution got = TryResolveIsMainFlag(Table(GetParam().options));
  ASSERT_EQ(static_cast<bool>(got), GetParam().expected.success);
  if (got) {
    EXPECT_EQ(got->is_main, GetParam().expected.is_main);
    return;
  }
  // Both the code and the failure code are INVALID_ARGUMENT, whichever conflict or bad word caused
  // the refusal.
  EXPECT_EQ(got.Refusal().message, GetParam().expected.error);
  EXPECT_EQ(got.Refusal().code, "INVALID_ARGUMENT");
  EXPECT_EQ(got.Refusal().failure_code, "INVALID_ARGUMENT");
}

// The two flags count by presence, not by value: secondary set to "x" and main set to "" both
// work. Their conflict is reported before is-main is read, so "bogus" goes unmentioned when both
// flags are given. A filled is-main must agree with the flag, so main with "1" passes and main
// with "no" is refused, while a blank is-main is treated as not given and secondary stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, TryResolveIsMainFlagTest,
    ::testing::Values(
        IsMainCase{"NothingMeansMain", {}, {true, true, std::nullopt}},
        IsMainCase{"SecondaryFlag", {{"secondary", "x"}}, {true, false, std::nullopt}},
        IsMainCase{"MainFlag", {{"main", ""}}, {true, true, std::nullopt}},
        IsMainCase{"BothFlags",
                   {{"main", ""}, {"secondary", ""}},
                   {false, true, "--main and --secondary cannot be used together."}},
        IsMainCase{"BothFlagsBeforeIsMain",
                   {{"main", ""}, {"secondary", ""}, {"is-main", "bogus"}},
                   {false, true, "--main and --secondary cannot be used together."}},
        IsMainCase{"YesInCapitals", {{"is-main", " YES "}}, {true, true, std::nullopt}},
        IsMainCase{"N", {{"is-main", "n"}}, {true, false, std::nullopt}},
        IsMainCase{"Zero", {{"is-main", "0"}}, {true, false, std::nullopt}},
        IsMainCase{"UnlistedWord",
                   {{"is-main", " maybe"}},
                   {false, true, "Invalid --is-main ' maybe'. Must be true or false."}},
        IsMainCase{"SecondaryContradicted",
                   {{"secondary", ""}, {"is-main", "true"}},
                   {false, true, "--is-main contradicts the --main / --secondary flag."}},
        IsMainCase{"MainContradicted",
                   {{"main", ""}, {"is-main", "no"}},
                   {false, true, "--is-main contradicts the --main / --secondary flag."}},
        IsMainCase{"MainWithOne", {{"main", ""}, {"is-main", "1"}}, {true, true, std::nullopt}},
        IsMainCase{"BlankIsMainLeavesTheFlags",
                   {{"secondary", ""}, {"is-main", " "}},
                   {true, false, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

// --- Account names and blanks ------------------------------------------------------------

struct AccountCase {
  // Optional, so that a missing name can be told apart from an empty one; both are invalid.
  std::optional<std::string> name;
  bool valid;

  friend void PrintTo(const AccountCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.name);
  }
};

class IsValidPosixAccountNameTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(IsValidPosixAccountNameTest, AcceptsOnlyLocalAccountNames) {
  EXPECT_EQ(IsValidPosixAccountName(GetParam().name), GetParam().valid);
}

// The length limit is tested on both sides, 32 characters valid and 33 not. Digits and dashes are
// allowed inside a name but not first: "_svc.a-1" passes, "1svc" and "-svc" fail. The bytes
// \xC3\xA9 are one accented letter in UTF-8, which shows that letters outside ASCII are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, IsValidPosixAccountNameTest,
    ::testing::Values(AccountCase{"morvantel", true}, AccountCase{"_svc.a-1", true},
                      AccountCase{std::string(32, 'a'), true},
                      AccountCase{std::string(33, 'a'), false}, AccountCase{"1svc", false},
                      AccountCase{"", false}, AccountCase{std::nullopt, false},
                      AccountCase{"svc user", false}, AccountCase{"sv\xC3\xA9", false},
                      AccountCase{"-svc", false}),
    morvantel::test_names::NamedByText([](const AccountCase& c) {
      // Gives the row without a name a text to be named by, distinct from the row with the empty
      // name.
      return c.name.value_or("none");
    }));

TEST(NullIfBlankTest, DropsOnlyBlankTexts) {
  EXPECT_EQ(NullIfBlank(std::nullopt), std::nullopt);
  EXPECT_EQ(NullIfBlank(""), std::nullopt);
  // \xC2\xA0 is the no-break space in UTF-8, so blank means more than ASCII white space, and a
  // check made byte by byte would miss it.
  EXPECT_EQ(NullIfBlank(" \t\xC2\xA0"), std::nullopt);
  // Text that is not blank comes back untouched, outer spaces included; trimming is left to the
  // caller.
  EXPECT_EQ(NullIfBlank(" x "), " x ");
}

// --- Messages ----------------------------------------------------------------------------

TEST(OptionMessagesTest, ListTheAllowedValuesAndEchoTheValueAsTyped) {
  EXPECT_EQ(option_messages::InvalidMode(" live"),
            "Invalid --mode ' live'. Must be one of: dev, test, prod.");
  // The option named in the text is --tier, although the function speaks of an edition.
  EXPECT_EQ(option_messages::InvalidEdition("gold"),
            "Invalid --tier 'gold'. Must be one of: community, professional, enterprise.");
  EXPECT_EQ(option_messages::InvalidWebServer(""),
            "Invalid --web-server ''. Must be one of: none, nginx.");
  EXPECT_EQ(option_messages::InvalidServiceUser(" 1x "),
            "Invalid --service-user ' 1x '. Expected a local account name "
            "([A-Za-z_][A-Za-z0-9_.-]*, at most 32 characters).");
  // Two missing options are joined with "and"; a single one, below, stands alone without a joining
  // word.
  EXPECT_EQ(option_messages::SecondaryRequires({"--instance-name", "--main-url"}),
            "A secondary installation (--secondary) requires --instance-name and --main-url "
            "when input is not interactive.");
  EXPECT_EQ(option_messages::SecondaryRequires({"--main-url"}),
            "A secondary installation (--secondary) requires --main-url when input is not "
            "interactive.");
}

// Each refusal that echoes an option's value shows its control characters escaped: the
// same text on the console, in the setup log and in the JSON record, and nothing a terminal
// acts on.
TEST(OptionMessagesTest, EchoTheValueWithItsControlCharactersEscaped) {
  // Escape followed by [2J is the terminal sequence that clears the screen, so echoing it raw
  // would wipe the console instead of showing the value.
  const std::string esc = "li\x1b[2Jve";
  const std::string shown = "'li\\x1B[2Jve'";
  EXPECT_EQ(option_messages::InvalidMode(esc),
            "Invalid --mode " + shown + ". Must be one of: dev, test, prod.");
  EXPECT_EQ(option_messages::InvalidEdition("go\x7fld"),
            "Invalid --tier 'go\\x7Fld'. Must be one of: community, professional, enterprise.");
  // The literal is split because a hex escape takes in every hex digit after it: "\x9B1" in one
  // piece would be a single, too large escape. The two bytes \xC2\x9B are the one control
  // character U+009B in UTF-8, and the message shows it by its code point, as \x9B, not byte by
  // byte.
  EXPECT_EQ(option_messages::InvalidIsMain("\xC2\x9B"
                                           "1"),
            "Invalid --is-main '\\x9B1'. Must be true or false.");
  // A line break is escaped by its hex code too, as \x0A and not \n, which keeps the message on
  // one line.
  EXPECT_EQ(option_messages::InvalidInstancePort("app-port", "50\n05"),
            "Invalid --app-port '50\\x0A05'. Must be an integer in the range 1024-65535.");
  EXPECT_EQ(option_messages::InvalidWebPort(esc),
            "Invalid --web-port " + shown + ". Must be an integer between 1 and 65535.");
  EXPECT_EQ(option_messages::InvalidWebServer(esc),
            "Invalid --web-server " + shown + ". Must be one of: none, nginx.");
  EXPECT_EQ(option_messages::InvalidServiceUser(esc),
            "Invalid --service-user " + shown +
                ". Expected a local account name ([A-Za-z_][A-Za-z0-9_.-]*, at most 32 "
                "characters).");
}

struct IntegerCase {
  std::string text;
  // Empty when the text must be rejected, so zero remains an ordinary parsed value.
  std::optional<int> value;

  friend void PrintTo(const IntegerCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
  }
};

class ParseCommandLineIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseCommandLineIntegerTest, ParsesDecimal32BitIntegers) {
  EXPECT_EQ(ParseCommandLineInteger(GetParam().text), GetParam().value);
}

// Both ends of the 32-bit range are accepted, and 2147483648, one past the top, yields nothing
// instead of wrapping. The lowest value is written as -2147483647 - 1 because 2147483648 does not
// fit an int before the minus is applied. Blanks around a number are ignored but not inside it,
// and \xD9\xA1, the Arabic-Indic digit one in UTF-8, shows that only ASCII digits count.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseCommandLineIntegerTest,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"\t-12 ", -12}, IntegerCase{"+7", 7},
                      IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", -2147483647 - 1},
                      IntegerCase{"2147483648", std::nullopt}, IntegerCase{"", std::nullopt},
                      IntegerCase{"+", std::nullopt}, IntegerCase{"1 2", std::nullopt},
                      IntegerCase{"0x10", std::nullopt}, IntegerCase{"1e3", std::nullopt},
                      IntegerCase{"\xD9\xA1", std::nullopt}),
    morvantel::test_names::NamedByText([](const IntegerCase& c) { return c.text; }));

}  // namespace
}  // namespace morvantel::frontend
