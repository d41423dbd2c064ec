// The install verb's first steps: the command line and the checks that need nothing of the
// machine, and the options object from its defaults, the command line, "appsettings.json",
// the regional defaults and the environment variables, in that order of precedence.
#include <utility>
#include <vector>

#include "common/instance_layout/install_defaults.h"
#include "common/process/new_line.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/regional_install_defaults.h"
#include "core/provisioning/postgres_connection_string.h"
#include "frontend/command_line_options.h"
#include "frontend/console/markup.h"
#include "frontend/console_progress_sink.h"
#include "frontend/install_verb.h"
#include "frontend/install_verb_run.h"
#include "frontend/json_progress_sink.h"
#include "frontend/mode_defaults.h"
#include "frontend/setup_app_config.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {

namespace {

namespace messages = option_messages;
namespace result_codes = core::errors::result_codes;
using common::text::IsBlank;
using common::text::TrimWhiteSpace;
using core::errors::Refusal;
using core::orchestration::InstallationOptions;
using core::orchestration::RegionalInstallDefaults;

constexpr std::string_view kBaseUrlLabel = "Base URL";
// Where the artifacts come from when a run ends up with no base URL at all.
constexpr std::string_view kFallbackBaseUrl = common::instance_layout::kDefaultBaseUrl;
constexpr std::string_view kDefaultProductId = "morvantel";
constexpr std::string_view kDefaultVersion = "1.0.0";

// The regional defaults of a hosted instance.
constexpr std::string_view kHostedTimeZone = "America/New_York";
constexpr std::string_view kHostedLocale = "en-US";
constexpr std::string_view kHostedCountry = "US";

// The instance port keys, each with where its value goes; the row's alias (when it has one)
// gives the value when the key does not.
struct InstancePortKey {
  const OptionSpec* option;
  std::int32_t InstallationOptions::*port;
  bool InstallationOptions::*is_explicit;
};
constexpr InstancePortKey kInstancePortKeys[] = {
    {&install_option::kAppPort, &InstallationOptions::AppPort,
     &InstallationOptions::AppPortExplicit},
    {&install_option::kWorkflowPort, &InstallationOptions::WorkflowPort,
     &InstallationOptions::WorkflowPortExplicit},
    {&install_option::kManagementPort, &InstallationOptions::MgmtPort,
     &InstallationOptions::MgmtPortExplicit},
};

std::string AssumedInstallationType(std::string_view environment) {
  return "[assumed] installation type = " + common::text::EscapeControlCharacters(environment) +
         " (override with --environment Test|Development)";
}

// A given environment variable: set and not blank.
std::optional<std::string> GivenVariable(const platform::EnvironmentLookup& lookup,
                                         std::string_view name) {
  if (!lookup) return std::nullopt;
  std::optional<std::string> value = lookup(name);
  if (!value || IsBlank(*value)) return std::nullopt;
  return value;
}

// The refusals of the first steps: exit code 2, no setup-log line, and a failure code only
// where the record has carried one.
Refusal Refused(std::string_view code, std::string message) {
  return Refusal{.code = std::string(code), .message = std::move(message)};
}

// One regional value: the flag, else the hosted default, else what the machine says
// (detected only when it is needed).
std::string RegionalValue(const OptionTable& options, const OptionSpec& option, bool hosted,
                          std::string_view hosted_value,
                          std::string (*detect)(const core::options::RegionalEnvironment&),
                          const core::options::RegionalEnvironment& machine) {
  if (std::optional<std::string> given = options.Present(option)) return *std::move(given);
  return hosted ? std::string(hosted_value) : detect(machine);
}

// The regional values: the flags, else the defaults of a hosted base URL, else the
// machine's; refused ("INVALID_REGIONAL_SETTINGS") when they do not make a valid set.
core::errors::Refusable<core::orchestration::RegionalSettings> RegionalSettingsOf(
    const OptionTable& options, const core::options::RegionalEnvironment& machine,
    const InstallationOptions& o) {
  const bool hosted = IsHostedBaseUrl(o.BaseUrl);
  const std::string time_zone =
      RegionalValue(options, install_option::kTimeZone, hosted, kHostedTimeZone,
                    &RegionalInstallDefaults::DetectIanaTimeZoneId, machine);
  const std::string locale = RegionalValue(options, install_option::kLocale, hosted, kHostedLocale,
                                           &RegionalInstallDefaults::DetectLocale, machine);
  const std::string country =
      RegionalValue(options, install_option::kCountry, hosted, kHostedCountry,
                    &RegionalInstallDefaults::DetectCountryCode, machine);
  const std::string temporal =
      options.Present(install_option::kTemporalStorage).value_or(o.TemporalStorage);
  auto normalized = RegionalInstallDefaults::TryNormalizeCore(
      RegionalInstallDefaults::HasCultureData(), time_zone, locale, country, temporal);
  if (!normalized) return Refused(result_codes::kInvalidRegionalSettings, normalized.Refusal());
  return *normalized;
}

}  // namespace

// A misspelt option would otherwise leave its default in force unnoticed.
StepOutcome InstallVerb::RefuseUnknownOptions(InstallVerbRun& run) {
  std::optional<Refusal> unknown = UnknownOptionRefusal(run.command_line, InstallVerbOptions());
  return unknown ? StepOutcome::Refuse(*std::move(unknown)) : StepOutcome::GoOn();
}

// The role, before anything else is looked at.
StepOutcome InstallVerb::ReadRole(InstallVerbRun& run) {
  const IsMainFlagResolution role = TryResolveIsMainFlag(run.options);
  if (!role) return StepOutcome::Refuse(role.Refusal());
  run.is_main = role->is_main;
  return StepOutcome::GoOn();
}

StepOutcome InstallVerb::CheckWhatTheRunMustBeGiven(InstallVerbRun& run) {
  const OptionTable& options = run.options;
  if (!run.non_interactive) return StepOutcome::GoOn();
  if (!options.IsGiven(install_option::kBaseUrl)) {
    return StepOutcome::Refuse(
        Refused(result_codes::kMissingArgument, std::string(messages::kBaseUrlRequired)));
  }
  if (!options.Contains(install_option::kAcceptEula)) {
    return StepOutcome::Refuse(
        Refused(result_codes::kEulaRequired, std::string(messages::kEulaRequired)));
  }
  if (run.is_main) return StepOutcome::GoOn();
  std::vector<std::string> missing;
  for (const OptionSpec* option : {&install_option::kInstanceName, &install_option::kMainUrl}) {
    if (!options.IsGiven(*option)) missing.push_back("--" + std::string(option->key));
  }
  if (missing.empty()) return StepOutcome::GoOn();
  Refusal refusal = Refusal::Of(result_codes::kMissingArgument,
                                messages::SecondaryRequires({missing.begin(), missing.end()}));
  refusal.is_main = false;
  return StepOutcome::Refuse(std::move(refusal));
}

// Registering services needs an elevated process.
StepOutcome InstallVerb::CheckElevation(InstallVerbRun& run) {
  if (run.options.Contains(install_option::kSkipServices)) return StepOutcome::GoOn();
  if (services_.is_elevated && services_.is_elevated()) return StepOutcome::GoOn();
  return StepOutcome::Refuse(
      Refusal::Of(result_codes::kNotElevated, std::string(messages::kNotElevated)));
}

// The artifact source and the instance's identity, mode and edition from the command
// line; mode and edition are checked on the command line's values alone.
StepOutcome InstallVerb::ApplyIdentityKeys(InstallVerbRun& run) {
  const OptionTable& options = run.options;
  InstallationOptions& o = run.request;
  std::optional<std::string> base_url = options.Present(install_option::kBaseUrl);
  if (!base_url) {
    base_url = Program::Prompt(services_.console, kBaseUrlLabel, std::nullopt, run.non_interactive);
  }
  o.BaseUrl = base_url.value_or(std::string(kFallbackBaseUrl));
  o.ProductId =
      options.Present(install_option::kProductId).value_or(std::string(kDefaultProductId));
  o.Version = options.Present(every_verb_option::kVersion).value_or(std::string(kDefaultVersion));
  // Only a version given by name lets the online install go back to an older release.
  o.Framework.RequestedVersion = options.Present(every_verb_option::kVersion).value_or("");
  o.InstallDir = options.Given(install_option::kInstallDir)
                     .value_or(std::string(common::instance_layout::kDefaultInstallDir));
  o.GivenInstanceName = options.Given(install_option::kInstanceName)
                            .value_or(std::string(common::instance_layout::kDefaultInstanceName));

  const std::optional<std::string> mode_value = options.Present(install_option::kMode);
  const std::optional<std::string> mode = ModeDefaults::Normalize(mode_value);
  if (!mode) {
    return StepOutcome::Refuse(
        Refused(result_codes::kInvalidMode, messages::InvalidMode(mode_value.value_or(""))));
  }
  const std::optional<std::string> edition_value = options.Present(install_option::kTier);
  const std::optional<std::string> edition = EditionDefaults::Normalize(edition_value);
  if (!edition) {
    return StepOutcome::Refuse(Refused(result_codes::kInvalidEdition,
                                       messages::InvalidEdition(edition_value.value_or(""))));
  }
  if (services_.set_environment) {
    services_.set_environment(environment_variables::kInstanceEdition, *edition);
  }
  o.Mode = *mode;
  o.Edition = *edition;
  return StepOutcome::GoOn();
}

StepOutcome InstallVerb::ConfirmAgreement(InstallVerbRun& run) {
  if (run.options.Contains(install_option::kAcceptEula) ||
      Program::ConfirmEula(services_.console, services_.executable_folder, run.non_interactive)) {
    return StepOutcome::GoOn();
  }
  return StepOutcome::Refuse(
      Refused(result_codes::kEulaRejected, std::string(messages::kEulaRejected)));
}

// Every line of the run passes the recorder, so that its warnings can be repeated at the end.
StepOutcome InstallVerb::StartProgress(InstallVerbRun& run) {
  if (run.json_mode) {
    run.sink = std::make_unique<JsonProgressSink>(program_, run.correlation_id);
  } else {
    run.sink = std::make_unique<ConsoleProgressSink>(services_.console);
  }
  run.warnings.emplace(*run.sink, &program_.logger());
  run.orchestrator.emplace(run.request, &*run.warnings);
  run.request.IsMainInstance = run.is_main;
  return StepOutcome::GoOn();
}

// The settings file may still change the mode and the role.
StepOutcome InstallVerb::LoadSettingsFile(InstallVerbRun& run) {
  Program::LoadFrameworkAndDeployConfig(run.request, services_.executable_folder);
  return StepOutcome::GoOn();
}

StepOutcome InstallVerb::ApplyRegionalSettings(InstallVerbRun& run) {
  const core::errors::Refusable<core::orchestration::RegionalSettings> settings =
      RegionalSettingsOf(run.options, services_.regional, run.request);
  if (!settings) return StepOutcome::Refuse(settings.Refusal());
  InstallationOptions& o = run.request;
  o.TimeZoneId = settings->TimeZoneId;
  o.Locale = settings->Locale;
  o.CountryCode = settings->CountryCode;
  o.TemporalStorage = settings->TemporalStorage;
  return StepOutcome::GoOn();
}

// The remaining keys; each wins over the settings file when it takes effect.
StepOutcome InstallVerb::ApplyFederationAndBindKeys(InstallVerbRun& run) {
  const OptionTable& options = run.options;
  InstallationOptions& o = run.request;
  if (auto url = options.Given(install_option::kMainUrl))
    o.MainInstanceUrl = std::string(TrimWhiteSpace(*url));
  if (options.Contains(install_option::kSkipFederationRegister)) o.SkipFederationRegister = true;
  if (auto bind = options.Given(install_option::kAppBind))
    o.AppBind = std::string(TrimWhiteSpace(*bind));
  if (auto seed = options.Given(install_option::kSeedRoot))
    o.SeedRoot = std::string(TrimWhiteSpace(*seed));
  return StepOutcome::GoOn();
}

// The web portal's port and IIS switch, the ignored web server and service user.
StepOutcome InstallVerb::ApplyWebKeys(InstallVerbRun& run) {
  const OptionTable& options = run.options;
  InstallationOptions& o = run.request;
  core::logging::Logger& logger = program_.logger();
  const PortFlagResolution web_port = TryResolveWebPortFlag(options, o.Deploy.WebPortalHttpPort);
  if (!web_port) return StepOutcome::Refuse(web_port.Refusal());
  o.Deploy.WebPortalHttpPort = web_port->port;
  if (options.Contains(install_option::kIis)) o.Deploy.EnableIis = true;
  if (const std::optional<std::string> server = options.Present(install_option::kWebServer)) {
    const auto normalized = core::deploy::FrameworkDeployOptions::NormalizeWebServer(*server);
    if (!normalized) {
      return StepOutcome::Refuse(
          Refusal::Of(result_codes::kInvalidArgument, messages::InvalidWebServer(*server)));
    }
    o.WebServer = *normalized;
    o.WebServerExplicit = true;
    logger.Warn(messages::kWebServerIgnored);
  }
  if (const std::optional<std::string> user = options.Present(install_option::kServiceUser)) {
    const std::string_view trimmed = TrimWhiteSpace(*user);
    if (!IsValidPosixAccountName(trimmed)) {
      return StepOutcome::Refuse(
          Refusal::Of(result_codes::kInvalidArgument, messages::InvalidServiceUser(*user)));
    }
    o.Deploy.ServiceUser = std::string(trimmed);
    o.ServiceUserExplicit = true;
    logger.Warn(messages::kServiceUserIgnored);
  }
  return StepOutcome::GoOn();
}

// Where the framework comes from, and the instance's database.
StepOutcome InstallVerb::ApplySourceAndDatabaseKeys(InstallVerbRun& run) {
  const OptionTable& options = run.options;
  InstallationOptions& o = run.request;
  if (options.Contains(install_option::kOffline)) {
    o.Offline = true;
    o.AllowOfflineFallback = true;
  } else if (options.Contains(install_option::kOnline)) {
    o.Offline = false;
    o.AllowOfflineFallback = false;
  }
  if (auto payload = options.Given(install_option::kPayload)) o.PayloadPath = *payload;
  if (auto template_dir = options.Given(install_option::kTemplate)) o.TemplateDir = *template_dir;
  if (auto db_host = options.Given(install_option::kDbHost)) o.DbHost = *db_host;
  std::optional<std::string> connection = options.Given(install_option::kDbConnection);
  if (!connection) {
    connection = GivenVariable(services_.read_environment, environment_variables::kDbConnection);
  }
  if (connection) {
    if (const std::optional<std::string> why =
            core::provisioning::PostgreSqlConnectionStringRefusal(*connection)) {
      return StepOutcome::Refuse(
          Refused(result_codes::kInvalidDbConnection, messages::InvalidDbConnection(*why)));
    }
    o.DbConnection = std::string(TrimWhiteSpace(*connection));
  }
  if (auto domain = options.Given(install_option::kDomain)) o.Domain = *domain;
  return StepOutcome::GoOn();
}

// The installation type; a run that cannot ask says which one it assumes.
StepOutcome InstallVerb::ApplyInstallationType(InstallVerbRun& run) {
  InstallationOptions& o = run.request;
  if (std::optional<std::string> environment = run.options.Given(install_option::kEnvironment)) {
    o.Environment = *std::move(environment);
    run.environment_explicit = true;
    return StepOutcome::GoOn();
  }
  if (run.non_interactive) {
    const std::string assumed = AssumedInstallationType(o.Environment);
    if (run.json_mode) {
      program_.WriteProgressLine(run.correlation_id, assumed);
    } else {
      services_.console.MarkupLine("[yellow]" + console::EscapeMarkup(assumed) + "[/]");
    }
    program_.logger().Info(assumed);
  }
  return StepOutcome::GoOn();
}

// The three instance ports, each from its key (or alias) when given.
StepOutcome InstallVerb::ApplyInstancePorts(InstallVerbRun& run) {
  InstallationOptions& o = run.request;
  for (const InstancePortKey& slot : kInstancePortKeys) {
    const PortFlagResolution resolved = TryResolvePortFlag(run.options, *slot.option, o.*slot.port);
    if (!resolved) return StepOutcome::Refuse(resolved.Refusal());
    o.*slot.port = resolved->port;
    o.*slot.is_explicit = resolved->is_explicit;
  }
  o.InstallDirExplicit = run.options.IsGiven(install_option::kInstallDir);
  return StepOutcome::GoOn();
}

// Ownership, registration and the last switches.
StepOutcome InstallVerb::ApplyOwnershipAndSwitches(InstallVerbRun& run) {
  const OptionTable& options = run.options;
  InstallationOptions& o = run.request;
  if (auto organization = options.Given(install_option::kOrganization))
    o.OrganizationKey = *organization;
  if (auto account = options.Given(install_option::kAccount)) o.OwnerAccount = *account;
  if (auto secret = options.Given(install_option::kRegisterClientSecret)) {
    o.RegisterClientSecret = *secret;
  } else if (auto variable = GivenVariable(services_.read_environment,
                                           environment_variables::kRegisterClientSecret)) {
    o.RegisterClientSecret = *variable;
  }
  o.NoInteractiveAuth = options.Contains(install_option::kNoInteractiveAuth) || run.non_interactive;
  if (options.Contains(install_option::kRegisterInteractive)) o.RegisterInteractive = true;
  if (options.Contains(install_option::kSkipServices)) o.SkipServices = true;
  if (options.Contains(install_option::kForce)) {
    o.Framework.OverwriteExisting = true;
    std::string line(messages::kForceHonored);
    line += common::process::kNewLine;
    std::ostream& err = program_.services().err;
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
  }
  return StepOutcome::GoOn();
}

}  // namespace morvantel::frontend
