#pragma once

#include <span>
#include <string_view>

#include "frontend/option_spec.h"
#include "frontend/verb_options.h"

namespace morvantel::frontend {

// The options of each verb, each key once: the rows below are the only place a key is
// spelt. A verb reads only its own rows (any other key on its command line is refused
// before the verb does anything), through the row; the usage text is the rows' lines in
// the order of the verbs' tables (verb_option_tables.cpp), and the README's option list is
// held to them by tests.

// The keys that the program reads before it hands the run to a verb; every verb takes them.
namespace every_verb_option {
// The program answers "--help" before any key is read (ReadCommandLine); the usage text
// shows it among the install's options.
inline constexpr OptionSpec kHelp{.key = "help",
                                  .usage = "  --help, -h                show this text"};
// JSON records on standard output, for the install and the uninstall; the retry-register
// verb takes it and prints plain lines all the same. The usage text shows it among the
// install's options.
inline constexpr OptionSpec kJson{
    .key = "json",
    .usage =
        "  --json                    machine-readable JSONL output (implies "
        "non-interactive)"};
// Without a value, on any verb's command line, the program prints its own version
// (Program::IsVersionRequest). With one it is the artifact version of an install: only the
// install's table names it, so that another verb refuses it given a value as a key it does
// not know.
inline constexpr OptionSpec kVersion{
    .key = "version",
    .takes_value = true,
    .usage = "  --version <ver>           artifact version (default: 1.0.0)"};
inline constexpr OptionSpec kOtelEndpoint{
    .key = "otel-endpoint",
    .takes_value = true,
    .unlisted = "where telemetry is exported (default: http://localhost:4318)"};
inline constexpr OptionSpec kTelemetryDisable{.key = "telemetry-disable",
                                              .unlisted = "start no telemetry"};
}  // namespace every_verb_option

// The install verb (no verb, or "install"), in the order of the usage text.
namespace install_option {
// Identity of the instance.
inline constexpr OptionSpec kInstallDir{
    .key = "install-dir",
    .takes_value = true,
    .usage = "  --install-dir <dir>       installation root (default: C:\\Morvantel)"};
inline constexpr OptionSpec kInstanceName{
    .key = "instance-name",
    .takes_value = true,
    .usage =
        "  --instance-name <name>    instance name (default: Default; required for "
        "--secondary)"};
inline constexpr OptionSpec kMain{
    .key = "main", .usage = "  --main                    this is the MAIN installation (default)"};
inline constexpr OptionSpec kSecondary{
    .key = "secondary",
    .usage =
        "  --secondary               satellite installation; needs --instance-name and "
        "--main-url"};
inline constexpr OptionSpec kIsMain{
    .key = "is-main",
    .takes_value = true,
    .usage = "  --is-main <true|false>    explicit form of --main / --secondary"};
inline constexpr OptionSpec kMainUrl{
    .key = "main-url",
    .takes_value = true,
    .usage =
        "  --main-url <url>          URL of the MAIN installation (required for "
        "--secondary).\n"
        "                            Either the service/gate address (e.g. "
        "http://main-server:15005)\n"
        "                            or the management UI address; the UI address is "
        "resolved to\n"
        "                            the service address and the RESOLVED one is what is "
        "stored."};
inline constexpr OptionSpec kSkipFederationRegister{
    .key = "skip-federation-register",
    .usage =
        "  --skip-federation-register\n"
        "                            install without registering this node with its MAIN\n"
        "                            (--secondary only; the node stays invisible in the "
        "MAIN console)"};
inline constexpr OptionSpec kAppBind{
    .key = "app-bind",
    .takes_value = true,
    .usage =
        "  --app-bind <address>      address the application service binds to\n"
        "                            (default: 127.0.0.1 for --main, 0.0.0.0 for "
        "--secondary, so the\n"
        "                            MAIN can reach this node's gates)"};
// Ports.
inline constexpr OptionSpec kAppPort{
    .key = "app-port",
    .takes_value = true,
    .usage = "  --app-port <n>            application port      (default: 5005)"};
inline constexpr OptionSpec kWorkflowPort{
    .key = "workflow-port",
    .takes_value = true,
    .usage = "  --workflow-port <n>       workflow port         (default: 5006)"};
inline constexpr OptionSpec kManagementPort{
    .key = "management-port",
    .alias = "mgmt-port",
    .takes_value = true,
    .usage = "  --management-port <n>     management port       (default: 5007)"};
// Regional values.
inline constexpr OptionSpec kTimeZone{
    .key = "time-zone",
    .takes_value = true,
    .usage =
        "  --time-zone <IANA>        instance display timezone (for example "
        "Europe/Istanbul)"};
inline constexpr OptionSpec kLocale{
    .key = "locale",
    .takes_value = true,
    .usage = "  --locale <BCP47>          instance locale (for example tr-TR)"};
inline constexpr OptionSpec kCountry{
    .key = "country",
    .takes_value = true,
    .usage = "  --country <ISO2>          independent ISO 3166-1 alpha-2 country code"};
inline constexpr OptionSpec kTemporalStorage{
    .key = "temporal-storage",
    .takes_value = true,
    .usage = "  --temporal-storage <mode> Utc (new-install default) or ServerLocal"};
// Database and seeding.
inline constexpr OptionSpec kDbConnection{
    .key = "db-connection",
    .takes_value = true,
    .usage =
        "  --db-connection <cs>      PostgreSQL connection of this instance's own database\n"
        "                            (Host=...;Database=...;Username=...;Password=...; or "
        "env\n"
        "                            MORVANTEL_DB_CONNECTION). Absent = no database provider "
        "written."};
inline constexpr OptionSpec kDbHost{.key = "db-host",
                                    .takes_value = true,
                                    .unlisted = "database host handed to the template seeder"};
inline constexpr OptionSpec kDomain{
    .key = "domain", .takes_value = true, .unlisted = "domain name handed to the template seeder"};
// Output and control.
inline constexpr OptionSpec kBaseUrl{
    .key = "base-url",
    .takes_value = true,
    .usage = "  --base-url <url>          artifact source; required when not interactive"};
inline constexpr OptionSpec kAcceptEula{
    .key = "accept-eula",
    .usage =
        "  --accept-eula             accept the licence agreement (required when not "
        "interactive)"};
inline constexpr OptionSpec kForce{
    .key = "force",
    .alias = "overwrite-existing",
    .usage = "  --force                   reinstall over an existing installation"};
// Advanced.
inline constexpr OptionSpec kMode{
    .key = "mode",
    .takes_value = true,
    .usage = "  --mode dev|test|prod      runtime endpoint defaults (default: prod)"};
inline constexpr OptionSpec kTier{
    .key = "tier",
    .alias = "edition",
    .takes_value = true,
    .usage =
        "  --tier <tier>             community|professional|enterprise (default: "
        "community)"};
inline constexpr OptionSpec kEnvironment{
    .key = "environment",
    .takes_value = true,
    .usage =
        "  --environment <name>      installation type: Production (default) | Test | "
        "Development.\n"
        "                            Interactive runs are ASKED; without the flag a "
        "non-interactive\n"
        "                            run installs a PRODUCTION instance and says so before "
        "starting."};
inline constexpr OptionSpec kOffline{
    .key = "offline",
    .usage = "  --offline / --online      use a local payload / require the Store"};
// Shown on the line of --offline.
inline constexpr OptionSpec kOnline{.key = "online"};
inline constexpr OptionSpec kPayload{
    .key = "payload",
    .takes_value = true,
    .usage = "  --payload <zip>           offline payload archive"};
inline constexpr OptionSpec kTemplate{
    .key = "template",
    .takes_value = true,
    .usage = "  --template <dir>          seed from a reference instance instead of downloading"};
inline constexpr OptionSpec kSeedRoot{
    .key = "seed-root",
    .takes_value = true,
    .usage = "  --seed-root <dir>         reference tree the base apps are seeded from"};
inline constexpr OptionSpec kWebPort{
    .key = "web-port",
    .takes_value = true,
    .usage = "  --web-port <n>            public web front-end port (default: 80)"};
// Deployment.
inline constexpr OptionSpec kIis{
    .key = "iis",
    .usage =
        "  --iis                     publish the public portal through IIS (Windows).\n"
        "                            Off by default: without it the install does not\n"
        "                            touch IIS. The management console never needs it."};
inline constexpr OptionSpec kWebServer{
    .key = "web-server",
    .takes_value = true,
    .usage =
        "  --web-server none|nginx   reverse proxy in front of the portal (Linux/macOS).\n"
        "                            Default: nginx on Linux; none on macOS (workstation "
        "profile:\n"
        "                            console and portal on their loopback ports). nginx on "
        "macOS\n"
        "                            is the server profile and requires Homebrew nginx."};
inline constexpr OptionSpec kServiceUser{
    .key = "service-user",
    .takes_value = true,
    .usage =
        "  --service-user <name>     account the services run as (Linux/macOS). Default: "
        "morvantel\n"
        "                            on Linux; on macOS the invoking user ($SUDO_USER) for "
        "the\n"
        "                            workstation profile, _morvantel for the server "
        "profile."};
// Registration and ownership.
inline constexpr OptionSpec kOrganization{
    .key = "organization",
    .takes_value = true,
    .usage = "  --organization <id>       owning organization"};
inline constexpr OptionSpec kAccount{
    .key = "account", .takes_value = true, .usage = "  --account <email|id>      owning account"};
inline constexpr OptionSpec kRegisterClientSecret{
    .key = "register-client-secret",
    .takes_value = true,
    .unlisted = "client secret of the store registration (else MORVANTEL_REGISTER_CLIENT_SECRET)"};
inline constexpr OptionSpec kNoInteractiveAuth{
    .key = "no-interactive-auth", .unlisted = "no device sign-in (always so when not interactive)"};
inline constexpr OptionSpec kRegisterInteractive{
    .key = "register-interactive",
    .unlisted = "allow the device sign-in for the store registration"};
// The artifact and the services.
inline constexpr OptionSpec kProductId{
    .key = "product-id",
    .takes_value = true,
    .usage = "  --product-id <id>         artifact product id (default: morvantel)"};
inline constexpr OptionSpec kSkipServices{
    .key = "skip-services",
    .usage = "  --skip-services           do not register services (no elevation required)"};
}  // namespace install_option

// The "uninstall" verb.
namespace uninstall_option {
inline constexpr OptionSpec kInstance{
    .key = "instance",
    .alias = "instance-name",
    .takes_value = true,
    .usage = "  --instance <name>         instance to remove (required)"};
inline constexpr OptionSpec kInstallDir{.key = "install-dir",
                                        .takes_value = true,
                                        .usage = "  --install-dir <dir>       installation root"};
inline constexpr OptionSpec kDeleteFiles{
    .key = "delete-files", .usage = "  --delete-files            also delete the instance files"};
inline constexpr OptionSpec kRemoveWebSite{
    .key = "remove-web-site",
    .usage = "  --remove-web-site         also remove the reverse-proxy / IIS site"};
inline constexpr OptionSpec kRemovePolkitRule{
    .key = "remove-polkit-rule",
    .usage =
        "  --remove-polkit-rule      also remove the polkit rule (Linux) / the instance's\n"
        "                            sudoers rule (macOS)"};
inline constexpr OptionSpec kRemoveUser{
    .key = "remove-user", .usage = "  --remove-user             also remove the service account"};
inline constexpr OptionSpec kAll{.key = "all",
                                 .usage = "  --all                     everything above"};
inline constexpr OptionSpec kDryRun{
    .key = "dry-run",
    .usage = "  --dry-run                 print the plan without changing anything"};
inline constexpr OptionSpec kYes{
    .key = "yes", .usage = "  --yes                     do not ask for confirmation"};
}  // namespace uninstall_option

// The "retry-register" verb.
namespace retry_register_option {
inline constexpr OptionSpec kInstallDir{
    .key = "install-dir",
    .takes_value = true,
    .usage =
        "  --install-dir <dir>       installation root holding\n"
        "                            Setup/register-queue.json"};
}  // namespace retry_register_option

// Each verb's table: its rows, with the usage text's lines between them, in the order of
// the usage text.
const VerbOptions& InstallVerbOptions();
const VerbOptions& UninstallVerbOptions();
const VerbOptions& RetryRegisterVerbOptions();
const VerbOptions& EveryVerbOptions();

// The verbs a command line may begin with, in the order the usage text names them.
std::span<const VerbOptions* const> Verbs();
// The verb of that name (compared ignoring case): "install", "uninstall" or
// "retry-register"; nothing for any other word.
const VerbOptions* FindVerb(std::string_view word);

}  // namespace morvantel::frontend
