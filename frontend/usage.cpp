#include <iterator>
#include <string>
#include <string_view>

#include "common/instance_layout/install_defaults.h"
#include "common/process/new_line.h"
#include "frontend/program.h"

namespace morvantel::frontend {

namespace {

// The usage text, one entry per line. Option descriptions start in column 29;
// continuation lines are indented to the same column (35 under the verb list).
// clang-format off
constexpr std::string_view kUsageLines[] = {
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

// The text documents the install defaults in its own words; these checks keep it in step
// with the values the install really falls back to.
constexpr std::string_view OptionLine(std::string_view option) {
  for (std::string_view line : kUsageLines) {
    if (line.starts_with(option)) return line;
  }
  return {};
}

constexpr bool Documents(std::string_view option, std::string_view value) {
  return OptionLine(option).find("(default: " + std::string(value)) != std::string_view::npos;
}

constexpr bool Documents(std::string_view option, int value) {
  char digits[12] = {};
  int at = 11;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  return Documents(option, std::string_view(digits + at, 11 - at));
}

namespace defaults = common::instance_layout;
static_assert(Documents("  --install-dir", defaults::kDefaultInstallDir));
static_assert(Documents("  --instance-name", defaults::kDefaultInstanceName));
static_assert(Documents("  --app-port", defaults::kDefaultAppPort));
static_assert(Documents("  --workflow-port", defaults::kDefaultWorkflowPort));
static_assert(Documents("  --management-port", defaults::kDefaultMgmtPort));

}  // namespace

void Program::WriteUsage() {
  WriteUsage(services_.out);
}

void Program::WriteUsage(std::ostream& out) {
  std::string text;
  for (std::string_view line : kUsageLines) {
    text += line;
    text += common::process::kNewLine;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace morvantel::frontend
