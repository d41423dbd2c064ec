#pragma once

#include <string_view>

namespace morvantel::frontend {

// Every option key of the program, as typed after "--" (matched ignoring case), each named
// once here; what each one does, and which verb takes it, is in verb_option_tables.cpp.
namespace option_keys {
// Every verb.
inline constexpr std::string_view kHelp = "help";
inline constexpr std::string_view kOtelEndpoint = "otel-endpoint";
inline constexpr std::string_view kTelemetryDisable = "telemetry-disable";
// The install road: output and control.
inline constexpr std::string_view kJson = "json";
inline constexpr std::string_view kAcceptEula = "accept-eula";
inline constexpr std::string_view kForce = "force";
inline constexpr std::string_view kOverwriteExisting = "overwrite-existing";
inline constexpr std::string_view kSkipServices = "skip-services";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kTier = "tier";
inline constexpr std::string_view kEdition = "edition";
inline constexpr std::string_view kEnvironment = "environment";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kPayload = "payload";
inline constexpr std::string_view kTemplate = "template";
inline constexpr std::string_view kSeedRoot = "seed-root";
inline constexpr std::string_view kBaseUrl = "base-url";
inline constexpr std::string_view kProductId = "product-id";
inline constexpr std::string_view kVersion = "version";
// Identity of the instance.
inline constexpr std::string_view kInstallDir = "install-dir";
inline constexpr std::string_view kInstanceName = "instance-name";
inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kSecondary = "secondary";
inline constexpr std::string_view kIsMain = "is-main";
inline constexpr std::string_view kMainUrl = "main-url";
inline constexpr std::string_view kSkipFederationRegister = "skip-federation-register";
inline constexpr std::string_view kAppBind = "app-bind";
// Ports.
inline constexpr std::string_view kAppPort = "app-port";
inline constexpr std::string_view kWorkflowPort = "workflow-port";
inline constexpr std::string_view kManagementPort = "management-port";
inline constexpr std::string_view kMgmtPort = "mgmt-port";
inline constexpr std::string_view kWebPort = "web-port";
// Deployment.
inline constexpr std::string_view kIis = "iis";
inline constexpr std::string_view kWebServer = "web-server";
inline constexpr std::string_view kServiceUser = "service-user";
// Regional values.
inline constexpr std::string_view kTimeZone = "time-zone";
inline constexpr std::string_view kLocale = "locale";
inline constexpr std::string_view kCountry = "country";
inline constexpr std::string_view kTemporalStorage = "temporal-storage";
// Database and seeding.
inline constexpr std::string_view kDbHost = "db-host";
inline constexpr std::string_view kDbConnection = "db-connection";
inline constexpr std::string_view kDomain = "domain";
// Registration and ownership.
inline constexpr std::string_view kOrganization = "organization";
inline constexpr std::string_view kAccount = "account";
inline constexpr std::string_view kRegisterClientSecret = "register-client-secret";
inline constexpr std::string_view kNoInteractiveAuth = "no-interactive-auth";
inline constexpr std::string_view kRegisterInteractive = "register-interactive";
// The uninstall verb (with "install-dir", "instance-name" and "json" above).
inline constexpr std::string_view kInstance = "instance";
inline constexpr std::string_view kAll = "all";
inline constexpr std::string_view kDeleteFiles = "delete-files";
inline constexpr std::string_view kRemoveWebSite = "remove-web-site";
inline constexpr std::string_view kRemovePolkitRule = "remove-polkit-rule";
inline constexpr std::string_view kRemoveUser = "remove-user";
inline constexpr std::string_view kDryRun = "dry-run";
inline constexpr std::string_view kYes = "yes";
}  // namespace option_keys

}  // namespace morvantel::frontend
