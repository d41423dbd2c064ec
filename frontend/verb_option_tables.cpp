#include "frontend/verb_option_tables.h"

#include "common/text/ascii_text.h"
#include "frontend/option_keys.h"

namespace morvantel::frontend {

namespace keys = option_keys;

namespace {

constexpr OptionSpec kEveryVerb[] = {
    {.key = keys::kHelp,
     .help = "show this text",
     .sets = "nothing: the program prints the usage text before any verb runs"},
    {.key = keys::kOtelEndpoint,
     .takes_value = true,
     .shown = false,
     .help = "where telemetry is exported (default: http://localhost:4318)",
     .sets = "the telemetry exporter's endpoint"},
    {.key = keys::kTelemetryDisable,
     .shown = false,
     .help = "start no telemetry",
     .sets = "no telemetry provider is made"},
};

constexpr OptionSpec kInstall[] = {
    // Identity of the instance.
    {.key = keys::kInstallDir,
     .takes_value = true,
     .help = "installation root (default: C:\\Morvantel)",
     .sets = "InstallDir and InstallDirExplicit"},
    {.key = keys::kInstanceName,
     .takes_value = true,
     .help = "instance name (default: Default; required for --secondary)",
     .sets = "InstanceName"},
    {.key = keys::kMain,
     .help = "this is the MAIN installation (default)",
     .sets = "IsMainInstance true"},
    {.key = keys::kSecondary, .help = "satellite installation", .sets = "IsMainInstance false"},
    {.key = keys::kIsMain,
     .takes_value = true,
     .help = "explicit form of --main / --secondary",
     .sets = "IsMainInstance"},
    {.key = keys::kMainUrl,
     .takes_value = true,
     .help = "URL of the MAIN installation",
     .sets = "MainInstanceUrl, trimmed"},
    {.key = keys::kSkipFederationRegister,
     .help = "install without registering this node with its MAIN",
     .sets = "SkipFederationRegister true"},
    {.key = keys::kAppBind,
     .takes_value = true,
     .help = "address the application service binds to",
     .sets = "AppBind, trimmed"},
    // Ports.
    {.key = keys::kAppPort,
     .takes_value = true,
     .help = "application port",
     .sets = "AppPort and AppPortExplicit"},
    {.key = keys::kWorkflowPort,
     .takes_value = true,
     .help = "workflow port",
     .sets = "WorkflowPort and WorkflowPortExplicit"},
    {.key = keys::kManagementPort,
     .alias = keys::kMgmtPort,
     .takes_value = true,
     .help = "management port",
     .sets = "MgmtPort and MgmtPortExplicit"},
    {.key = keys::kWebPort,
     .takes_value = true,
     .help = "public web front-end port (default: 80)",
     .sets = "Deploy.WebPortalHttpPort"},
    // Regional values.
    {.key = keys::kTimeZone,
     .takes_value = true,
     .help = "instance display timezone",
     .sets = "TimeZoneId"},
    {.key = keys::kLocale, .takes_value = true, .help = "instance locale", .sets = "Locale"},
    {.key = keys::kCountry,
     .takes_value = true,
     .help = "ISO 3166-1 alpha-2 country code",
     .sets = "CountryCode"},
    {.key = keys::kTemporalStorage,
     .takes_value = true,
     .help = "Utc (new-install default) or ServerLocal",
     .sets = "TemporalStorage"},
    // Database and seeding.
    {.key = keys::kDbConnection,
     .takes_value = true,
     .help = "PostgreSQL connection of this instance's own database",
     .sets = "DbConnection"},
    {.key = keys::kDbHost,
     .takes_value = true,
     .shown = false,
     .help = "database host handed to the template seeder",
     .sets = "DbHost"},
    {.key = keys::kDomain,
     .takes_value = true,
     .shown = false,
     .help = "domain name handed to the template seeder",
     .sets = "Domain"},
    // Output and control.
    {.key = keys::kBaseUrl,
     .takes_value = true,
     .help = "artifact source; required when not interactive",
     .sets = "BaseUrl"},
    {.key = keys::kAcceptEula,
     .help = "accept the licence agreement",
     .sets = "the agreement counts as accepted"},
    {.key = keys::kForce,
     .alias = keys::kOverwriteExisting,
     .help = "reinstall over an existing installation",
     .sets = "Framework.OverwriteExisting true"},
    {.key = keys::kJson,
     .help = "machine-readable JSONL output",
     .sets = "JSON-lines output; the run is non-interactive"},
    {.key = keys::kMode,
     .takes_value = true,
     .help = "runtime endpoint defaults (default: prod)",
     .sets = "Mode"},
    {.key = keys::kTier,
     .alias = keys::kEdition,
     .takes_value = true,
     .help = "community|professional|enterprise (default: community)",
     .sets = "Edition and the variable MORVANTEL_INSTANCE_EDITION"},
    {.key = keys::kEnvironment,
     .takes_value = true,
     .help = "installation type: Production (default)",
     .sets = "Environment"},
    {.key = keys::kOffline,
     .help = "use a local payload",
     .sets = "Offline and AllowOfflineFallback true"},
    {.key = keys::kOnline,
     .help = "require the Store",
     .sets = "Offline and AllowOfflineFallback false, unless --offline is given"},
    {.key = keys::kPayload,
     .takes_value = true,
     .help = "offline payload archive",
     .sets = "PayloadPath"},
    {.key = keys::kTemplate,
     .takes_value = true,
     .help = "seed from a reference instance instead of downloading",
     .sets = "TemplateDir"},
    {.key = keys::kSeedRoot,
     .takes_value = true,
     .help = "reference tree the base apps are seeded from",
     .sets = "SeedRoot, trimmed"},
    // Deployment.
    {.key = keys::kIis,
     .help = "publish the public portal through IIS (Windows).",
     .sets = "Deploy.EnableIis true"},
    {.key = keys::kWebServer,
     .takes_value = true,
     .help = "reverse proxy in front of the portal",
     .sets = "WebServer and WebServerExplicit (ignored on Windows)"},
    {.key = keys::kServiceUser,
     .takes_value = true,
     .help = "account the services run as",
     .sets = "Deploy.ServiceUser and ServiceUserExplicit (ignored on Windows)"},
    // Registration and ownership.
    {.key = keys::kOrganization,
     .takes_value = true,
     .help = "owning organization",
     .sets = "OrganizationKey"},
    {.key = keys::kAccount, .takes_value = true, .help = "owning account", .sets = "OwnerAccount"},
    {.key = keys::kRegisterClientSecret,
     .takes_value = true,
     .shown = false,
     .help = "client secret of the store registration (else MORVANTEL_REGISTER_CLIENT_SECRET)",
     .sets = "RegisterClientSecret"},
    {.key = keys::kNoInteractiveAuth,
     .shown = false,
     .help = "no device sign-in (always so when not interactive)",
     .sets = "NoInteractiveAuth true"},
    {.key = keys::kRegisterInteractive,
     .shown = false,
     .help = "allow the device sign-in for the store registration",
     .sets = "RegisterInteractive true"},
    {.key = keys::kProductId,
     .takes_value = true,
     .help = "artifact product id (default: morvantel)",
     .sets = "ProductId"},
    {.key = keys::kVersion,
     .takes_value = true,
     .help = "artifact version (default: 1.0.0)",
     .sets = "Version"},
    {.key = keys::kSkipServices,
     .help = "do not register services (no elevation required)",
     .sets = "SkipServices true; no elevation check"},
};

constexpr OptionSpec kUninstall[] = {
    {.key = keys::kInstance,
     .alias = keys::kInstanceName,
     .takes_value = true,
     .help = "instance to remove (required)",
     .sets = "the instance removed"},
    {.key = keys::kInstallDir,
     .takes_value = true,
     .help = "installation root",
     .sets = "the installation folder"},
    {.key = keys::kDeleteFiles,
     .help = "also delete the instance files",
     .sets = "Files in the scope"},
    {.key = keys::kRemoveWebSite,
     .help = "also remove the reverse-proxy / IIS site",
     .sets = "WebSite in the scope"},
    {.key = keys::kRemovePolkitRule,
     .help = "also remove the polkit rule",
     .sets = "PolkitRule in the scope"},
    {.key = keys::kRemoveUser,
     .help = "also remove the service account",
     .sets = "ServiceUser in the scope"},
    {.key = keys::kAll, .help = "everything above", .sets = "the whole scope"},
    {.key = keys::kDryRun,
     .help = "print the plan without changing anything",
     .sets = "a dry run: nothing removed"},
    {.key = keys::kYes, .help = "do not ask for confirmation", .sets = "no confirmation asked"},
    {.key = keys::kJson,
     .shown = false,
     .help = "machine-readable JSONL output, as for an install",
     .sets = "JSON-lines output"},
};

constexpr OptionSpec kRetryRegister[] = {
    {.key = keys::kInstallDir,
     .takes_value = true,
     .help = "installation root holding Setup/register-queue.json",
     .sets = "the installation whose queue is pushed"},
    {.key = keys::kJson,
     .shown = false,
     .help = "accepted and changes nothing: the verb prints plain lines",
     .sets = "nothing"},
};

}  // namespace

const VerbOptions& InstallVerbOptions() {
  static const VerbOptions options{.verb = "install", .options = kInstall};
  return options;
}

const VerbOptions& UninstallVerbOptions() {
  static const VerbOptions options{.verb = "uninstall", .options = kUninstall};
  return options;
}

const VerbOptions& RetryRegisterVerbOptions() {
  static const VerbOptions options{.verb = "retry-register", .options = kRetryRegister};
  return options;
}

const VerbOptions& EveryVerbOptions() {
  static const VerbOptions options{.verb = "every verb", .options = kEveryVerb};
  return options;
}

std::span<const VerbOptions* const> Verbs() {
  static const VerbOptions* const verbs[] = {&InstallVerbOptions(), &UninstallVerbOptions(),
                                             &RetryRegisterVerbOptions()};
  return verbs;
}

const VerbOptions* FindVerb(std::string_view word) {
  for (const VerbOptions* verb : Verbs()) {
    if (common::text::EqualsIgnoreCase(verb->verb, word)) return verb;
  }
  return nullptr;
}

}  // namespace morvantel::frontend
