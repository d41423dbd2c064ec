/*
 * Checks the usage text that Program::WriteUsage writes to a stream. One test compares the whole
 * output with a table of expected lines, byte by byte. The others go through UsageLines, which
 * cuts the output into lines without their ends, and check rules the text has to keep: line count,
 * headings, description column and keys that must not appear. An edit to the text therefore has to
 * be made in the table too, and where it adds, removes or moves lines, the fixed line positions in
 * the later tests change with it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/program.h"
#include "tests/support/std_regex_matcher.h"

namespace morvantel::frontend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Returns the printed lines without their CR LF; a caller that also needs the line ends passes raw
// and gets the unsplit text there. For example, "a\r\n\r\n" comes back as "a" and "". The final LF
// adds no empty line at the end, so the size of the result is the number of printed lines.
std::vector<std::string> UsageLines(std::string* raw = nullptr) {
  std::ostringstream out;
  Program::WriteUsage(out);
  if (raw != nullptr) *raw = out.str();
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    // Splitting at LF leaves the CR on the line, so even a blank usage line arrives here with one
    // character. An empty one means a bare LF was printed. The expectation doesn't stop the loop,
    // hence the second check before pop_back, which must not run on an empty string.
    EXPECT_FALSE(line.empty()) << "a line without its carriage return";
    // Drops the last character whatever it is; that it really is a CR is settled by the byte
    // comparison in IsTheKnownTextByteForByte.
    if (!line.empty()) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The usage text operators and calling front ends know, line by line: the program prints
// exactly these, each ended by CR LF.
// clang-format off
constexpr std::string_view kExpectedUsage[] = {
    "Morvantel Setup",
    "",
    "  setup [options]                 install an instance",
    "  setup uninstall --instance <name> [options]",
    "  setup retry-register [--install-dir <dir>]",
    "                                  retry pending Store registrations",
    "",
    "Interactive runs ask for: install directory, main/secondary, installation type,",
    "instance name, application/workflow/management ports and - for a secondary install -",
    "the URL of the main installation. Press Enter to accept the value shown in brackets.",
    "",
    "Install options",
    "  --install-dir <dir>       installation root (default: C:\\Morvantel)",
    "  --instance-name <name>    instance name (default: Default; required for --secondary)",
    "  --main                    this is the MAIN installation (default)",
    "  --secondary               satellite installation; needs --instance-name and --main-url",
    "  --is-main <true|false>    explicit form of --main / --secondary",
    "  --main-url <url>          URL of the MAIN installation (required for --secondary).",
    "                            Either the service/gate address (e.g. http://main-server:15005)",
    "                            or the management UI address; the UI address is resolved to",
    "                            the service address and the RESOLVED one is what is stored.",
    "  --skip-federation-register",
    "                            install without registering this node with its MAIN",
    "                            (--secondary only; the node stays invisible in the MAIN console)",
    "  --app-bind <address>      address the application service binds to",
    "                            (default: 127.0.0.1 for --main, 0.0.0.0 for --secondary, so the",
    "                            MAIN can reach this node's gates)",
    "  --app-port <n>            application port      (default: 5005)",
    "  --workflow-port <n>       workflow port         (default: 5006)",
    "  --management-port <n>     management port       (default: 5007)",
    "  --time-zone <IANA>        instance display timezone (for example Europe/Istanbul)",
    "  --locale <BCP47>          instance locale (for example tr-TR)",
    "  --country <ISO2>          independent ISO 3166-1 alpha-2 country code",
    "  --temporal-storage <mode> Utc (new-install default) or ServerLocal",
    "  --db-connection <cs>      PostgreSQL connection of this instance's own database",
    "                            (Host=...;Database=...;Username=...;Password=...; or env",
    "                            MORVANTEL_DB_CONNECTION). Absent = no database provider written.",
    "  --base-url <url>          artifact source; required when not interactive",
    "  --accept-eula             accept the licence agreement (required when not interactive)",
    "  --force                   reinstall over an existing installation",
    "  --json                    machine-readable JSONL output (implies non-interactive)",
    "  --help, -h                show this text",
    "",
    "Advanced",
    "  --mode dev|test|prod      runtime endpoint defaults (default: prod)",
    "  --tier <tier>             community|professional|enterprise (default: community)",
    "  --environment <name>      installation type: Production (default) | Test | Development.",
    "                            Interactive runs are ASKED; without the flag a non-interactive",
    "                            run installs a PRODUCTION instance and says so before starting.",
    "  --offline / --online      use a local payload / require the Store",
    "  --payload <zip>           offline payload archive",
    "  --template <dir>          seed from a reference instance instead of downloading",
    "  --seed-root <dir>         reference tree the base apps are seeded from",
    "  --web-port <n>            public web front-end port (default: 80)",
    "  --iis                     publish the public portal through IIS (Windows).",
    "                            Off by default: without it the install does not",
    "                            touch IIS. The management console never needs it.",
    "  --web-server none|nginx   reverse proxy in front of the portal (Linux/macOS).",
    "                            Default: nginx on Linux; none on macOS (workstation profile:",
    "                            console and portal on their loopback ports). nginx on macOS",
    "                            is the server profile and requires Homebrew nginx.",
    "  --service-user <name>     account the services run as (Linux/macOS). Default: morvantel",
    "                            on Linux; on macOS the invoking user ($SUDO_USER) for the",
    "                            workstation profile, _morvantel for the server profile.",
    "  --organization <id>       owning organization",
    "  --account <email|id>      owning account",
    "  --product-id <id>         artifact product id (default: morvantel)",
    "  --version <ver>           artifact version (default: 1.0.0)",
    "  --skip-services           do not register services (no elevation required)",
    "",
    "Uninstall options",
    "  --instance <name>         instance to remove (required)",
    "  --install-dir <dir>       installation root",
    "  --delete-files            also delete the instance files",
    "  --remove-web-site         also remove the reverse-proxy / IIS site",
    "  --remove-polkit-rule      also remove the polkit rule (Linux) / the instance's",
    "                            sudoers rule (macOS)",
    "  --remove-user             also remove the service account",
    "  --all                     everything above",
    "  --dry-run                 print the plan without changing anything",
    "  --yes                     do not ask for confirmation",
    "",
    "Retry-register options",
    "  --install-dir <dir>       installation root holding",
    "                            Setup/register-queue.json",
    "",
    "Exit codes: 0 success, 1 install failed, 2 usage or input error.",
};
// clang-format on

TEST(UsageTest, IsTheKnownTextByteForByte) {
  std::string expected;
  for (std::string_view line : kExpectedUsage) {
    // The table holds the lines bare, so the line end is added here once for each entry, the last
    // one included.
    expected += line;
    expected += "\r\n";
  }
  // Reads the stream directly and not through UsageLines, because the line ends are part of what
  // is compared. A string stream does no newline translation, so CR LF arrives as written.
  std::ostringstream out;
  Program::WriteUsage(out);
  EXPECT_EQ(out.str(), expected);
}

TEST(UsageTest, IsEightySevenPlainLinesEachEndingInCrLf) {
  std::string raw;
  const std::vector<std::string> lines = UsageLines(&raw);
  ASSERT_EQ(lines.size(), 87u);
  EXPECT_EQ(lines.front(), "Morvantel Setup");
  EXPECT_EQ(lines.back(), "Exit codes: 0 success, 1 install failed, 2 usage or input error.");
  EXPECT_THAT(raw, ::testing::EndsWith("error.\r\n"));
  for (int blank : {2, 7, 11, 43, 70, 82, 86}) EXPECT_EQ(lines[blank - 1], "") << blank;
  for (const auto& [number, heading] :
       std::vector<std::pair<int, std::string>>{{12, "Install options"},
                                                {44, "Advanced"},
                                                {71, "Uninstall options"},
                                                {83, "Retry-register options"}}) {
    EXPECT_EQ(lines[number - 1], heading);
  }
}

// The positions here are vector indexes and count from 0: lines[12] is the thirteenth printed
// line, the first one under "Install options".
TEST(UsageTest, NamesTheWindowsDefaultsAndAnExampleGateAddress) {
  const std::vector<std::string> lines = UsageLines();
  EXPECT_EQ(lines[12], "  --install-dir <dir>       installation root (default: C:\\Morvantel)");
  // Only the port and the wording are fixed here; the host may be any run of lower-case letters,
  // digits, dots and hyphens. The exact host is held by the table above.
  EXPECT_THAT(lines[18], morvantel::testing::MatchesWholly(
                             "                            Either the service/gate address "
                             "\\(e\\.g\\. http://[a-z0-9.-]+:15005\\)"));
  // This line continues the synopsis at the top, whose descriptions start at column 34, not at the
  // column 28 of the option lists.
  EXPECT_EQ(lines[5], std::string(34, ' ') + "retry pending Store registrations");
}

TEST(UsageTest, DescriptionsAndContinuationsStartInOneColumn) {
  const std::vector<std::string> lines = UsageLines();
  // Index 11 is the "Install options" heading. The synopsis and introduction above it are laid out
  // differently and would fail the column checks.
  for (std::size_t i = 11; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // rfind with position 0 only looks at the start of the line, so it works as a prefix test. The
    // size check passes over an option that fills the name column and has its description on the
    // next line: "  --skip-federation-register" is exactly 28 characters long and has no line[28]
    // to look at. "  --temporal-storage <mode>" is 27 long, which just leaves room for the one
    // space at index 27.
    if (line.rfind("  --", 0) == 0 && line.size() > 28) {
      // The option ends before column 28 and its description starts there.
      EXPECT_EQ(line[27], ' ') << line;
      EXPECT_NE(line[28], ' ') << line;
    } else if (line.rfind(' ', 0) == 0 && line.rfind("  --", 0) != 0) {
      // An indented line that names no option is a continuation and has to line up with the
      // descriptions. Headings, blank lines and the exit code line start with no space and match
      // neither branch.
      EXPECT_EQ(line.find_first_not_of(' '), 28u) << line;
    }
  }
}

// Some of these keys are accepted all the same: the install's table reads --mgmt-port as the
// management port, and --otel-endpoint is taken by every verb. The search covers the whole text,
// so a mention inside another option's description fails as well, and so does a longer key that
// begins with one of these.
TEST(UsageTest, LeavesTheUnlistedKeysOut) {
  std::string raw;
  // Only the raw text is wanted; the returned lines are dropped.
  UsageLines(&raw);
  for (const char* key :
       {"--otel-endpoint", "--telemetry-disable", "--db-host", "--domain",
        "--register-client-secret", "--no-interactive-auth", "--register-interactive",
        "--overwrite-existing", "--mgmt-port", "--edition"}) {
    EXPECT_THAT(raw, Not(HasSubstr(key)));
  }
}

}  // namespace
}  // namespace morvantel::frontend
