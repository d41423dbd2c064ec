#include "frontend/install_road.h"

#include <utility>
#include <vector>

#include "common/instance_layout/install_defaults.h"
#include "common/net/absolute_uri.h"
#include "common/process/executable_path.h"
#include "common/process/new_line.h"
#include "common/text/text_views.h"
#include "common/text/unicode_text.h"
#include "core/errors/exit_codes.h"
#include "core/errors/result_codes.h"
#include "core/errors/run_ended.h"
#include "core/options/framework_deploy_options.h"
#include "core/options/regional_install_defaults.h"
#include "core/orchestration/framework_source_selection.h"
#include "core/provisioning/postgres_connection_string.h"
#include "frontend/command_line_options.h"
#include "frontend/console/markup.h"
#include "frontend/console_progress_sink.h"
#include "frontend/json_progress_sink.h"
#include "frontend/mode_defaults.h"
#include "frontend/setup_app_config.h"
#include "frontend/setup_telemetry.h"
#include "frontend/verb_option_tables.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"

namespace morvantel::frontend {

namespace keys = install_option;
namespace messages = option_messages;
namespace result_codes = core::errors::result_codes;
namespace exit_codes = core::errors::exit_codes;
using common::text::IsBlank;
using common::text::TrimWhiteSpace;
using core::orchestration::InstallationOptions;
using core::orchestration::InstallerOrchestrator;
using core::orchestration::RegionalInstallDefaults;

namespace {

constexpr std::string_view kBanner = "[green]Morvantel Tarrowind[/] (preview)";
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
    {&keys::kAppPort, &InstallationOptions::AppPort, &InstallationOptions::AppPortExplicit},
    {&keys::kWorkflowPort, &InstallationOptions::WorkflowPort,
     &InstallationOptions::WorkflowPortExplicit},
    {&keys::kManagementPort, &InstallationOptions::MgmtPort,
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

}  // namespace

// One refusal of the road: the result code and message, and the two result-record
// members that differ between refusals.
struct InstallRoad::Refusal {
  std::string_view code;
  std::string message;
  std::optional<bool> is_main = std::nullopt;
  std::optional<std::string_view> failure_code = std::nullopt;
};

// How the run talks to its caller, settled before anything else.
struct InstallRoad::RunStart {
  bool json_mode = false;
  std::string correlation_id;
  bool non_interactive = false;
};

bool IsHostedBaseUrl(std::string_view base_url) {
  const std::optional<std::string_view> host =
      common::net::HostOfAbsoluteUri(TrimWhiteSpace(base_url));
  if (!host || host->size() < 3) return false;
  const std::string_view tail = host->substr(host->size() - 3);
  return tail[0] == '.' && (tail[1] == 'a' || tail[1] == 'A') && (tail[2] == 'i' || tail[2] == 'I');
}

std::string StopRequestWords(const InstallRoadServices& services) {
  return services.describe_stop_request ? services.describe_stop_request()
                                        : std::string("a stop request");
}

InstallRoadServices InstallRoadServices::ForProcess(console::Console& console,
                                                    common::time::Clock& clock,
                                                    common::random::RandomSource& random,
                                                    TelemetrySetup& telemetry,
                                                    const platform::StopRequests& stop_requests) {
  platform::EnvironmentLookup environment = platform::ProcessEnvironmentLookup();
  InstallRoadServices services{
      .console = console,
      .executable_folder = common::process::ExecutableDirectory(),
      .read_environment = environment,
      .regional = core::options::RegionalEnvironmentOf(environment),
      .set_environment =
          [](std::string_view name, std::string_view value) {
            platform::SetProcessEnvironmentVariable(name, value, /*overwrite=*/true);
          },
      .is_elevated = [environment] { return platform::IsProcessElevated(environment); },
      .clock = clock,
      .random = random,
  };
  services.shutdown_telemetry = [&telemetry] { telemetry.Shutdown(); };
  services.cancellation = stop_requests.Token();
  services.describe_stop_request = [&stop_requests] {
    const std::optional<platform::StopRequestKind> kind = stop_requests.Received();
    return kind ? platform::DescribeStopRequest(*kind) : std::string("a stop request");
  };
  return services;
}

InstallRoad::InstallRoad(Program& program, InstallRoadServices services,
                         InstallRunContinuation continuation)
    : program_(program), services_(std::move(services)), continuation_(std::move(continuation)) {}

int InstallRoad::Refuse(const RunStart& start, const Refusal& refusal) {
  program_.ReportRefusal(
      start.json_mode, ResultRecord{.success = false,
                                    .code = std::string(refusal.code),
                                    .correlation_id = start.correlation_id,
                                    .error = refusal.message,
                                    .is_main = refusal.is_main,
                                    .failure_code = common::text::OwnedCopy(refusal.failure_code)});
  return exit_codes::kUsageOrInputError;
}

InstallRoad::RunStart InstallRoad::StartRun(const OptionTable& options) {
  RunStart start;
  start.json_mode = options.Contains(every_verb_option::kJson);
  if (!start.json_mode) services_.console.MarkupLine(kBanner);
  start.correlation_id = program_.NewCorrelationId();
  start.non_interactive = start.json_mode || services_.console.IsInputRedirected();
  return start;
}

std::optional<InstallRoad::Refusal> InstallRoad::CheckWhatTheRunMustBeGiven(
    const OptionTable& options, const RunStart& start, bool is_main) {
  if (!start.non_interactive) return std::nullopt;
  if (!options.IsGiven(keys::kBaseUrl)) {
    return Refusal{.code = result_codes::kMissingArgument,
                   .message = std::string(messages::kBaseUrlRequired)};
  }
  if (!options.Contains(keys::kAcceptEula)) {
    return Refusal{.code = result_codes::kEulaRequired,
                   .message = std::string(messages::kEulaRequired)};
  }
  if (is_main) return std::nullopt;
  std::vector<std::string> missing;
  for (const OptionSpec* option : {&keys::kInstanceName, &keys::kMainUrl}) {
    if (!options.IsGiven(*option)) missing.push_back("--" + std::string(option->key));
  }
  if (missing.empty()) return std::nullopt;
  return Refusal{.code = result_codes::kMissingArgument,
                 .message = messages::SecondaryRequires({missing.begin(), missing.end()}),
                 .is_main = false,
                 .failure_code = result_codes::kMissingArgument};
}

// Registering services needs an elevated process.
std::optional<InstallRoad::Refusal> InstallRoad::CheckElevation(const OptionTable& options) {
  if (options.Contains(keys::kSkipServices)) return std::nullopt;
  if (services_.is_elevated && services_.is_elevated()) return std::nullopt;
  return Refusal{.code = result_codes::kNotElevated,
                 .message = std::string(messages::kNotElevated),
                 .failure_code = result_codes::kNotElevated};
}

// The artifact source and the instance's identity, mode and edition from the command
// line; mode and edition are checked on the command line's values alone.
std::optional<InstallRoad::Refusal> InstallRoad::ApplyIdentityKeys(const OptionTable& options,
                                                                   const RunStart& start,
                                                                   InstallationOptions& o) {
  std::optional<std::string> base_url = options.Present(keys::kBaseUrl);
  if (!base_url) {
    base_url =
        Program::Prompt(services_.console, kBaseUrlLabel, std::nullopt, start.non_interactive);
  }
  o.BaseUrl = base_url.value_or(std::string(kFallbackBaseUrl));
  o.ProductId = options.Present(keys::kProductId).value_or(std::string(kDefaultProductId));
  o.Version = options.Present(every_verb_option::kVersion).value_or(std::string(kDefaultVersion));
  // Only a version given by name lets the online install go back to an older release.
  o.Framework.RequestedVersion = options.Present(every_verb_option::kVersion).value_or("");
  o.InstallDir = options.Given(keys::kInstallDir)
                     .value_or(std::string(common::instance_layout::kDefaultInstallDir));
  o.GivenInstanceName = options.Given(keys::kInstanceName)
                            .value_or(std::string(common::instance_layout::kDefaultInstanceName));

  const std::optional<std::string> mode_value = options.Present(keys::kMode);
  const std::optional<std::string> mode = ModeDefaults::Normalize(mode_value);
  if (!mode) {
    return Refusal{.code = result_codes::kInvalidMode,
                   .message = messages::InvalidMode(mode_value.value_or(""))};
  }
  const std::optional<std::string> edition_value = options.Present(keys::kTier);
  const std::optional<std::string> edition = EditionDefaults::Normalize(edition_value);
  if (!edition) {
    return Refusal{.code = result_codes::kInvalidEdition,
                   .message = messages::InvalidEdition(edition_value.value_or(""))};
  }
  if (services_.set_environment) {
    services_.set_environment(environment_variables::kInstanceEdition, *edition);
  }
  o.Mode = *mode;
  o.Edition = *edition;
  return std::nullopt;
}

std::optional<InstallRoad::Refusal> InstallRoad::ConfirmAgreement(const OptionTable& options,
                                                                  const RunStart& start) {
  if (options.Contains(keys::kAcceptEula) ||
      Program::ConfirmEula(services_.console, services_.executable_folder, start.non_interactive)) {
    return std::nullopt;
  }
  return Refusal{.code = result_codes::kEulaRejected,
                 .message = std::string(messages::kEulaRejected)};
}

namespace {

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
// machine's. False with the reason when they do not make a valid set.
bool ApplyRegionalSettings(const OptionTable& options,
                           const core::options::RegionalEnvironment& machine,
                           InstallationOptions& o, std::string& error) {
  const bool hosted = IsHostedBaseUrl(o.BaseUrl);
  const std::string time_zone =
      RegionalValue(options, keys::kTimeZone, hosted, kHostedTimeZone,
                    &RegionalInstallDefaults::DetectIanaTimeZoneId, machine);
  const std::string locale = RegionalValue(options, keys::kLocale, hosted, kHostedLocale,
                                           &RegionalInstallDefaults::DetectLocale, machine);
  const std::string country = RegionalValue(options, keys::kCountry, hosted, kHostedCountry,
                                            &RegionalInstallDefaults::DetectCountryCode, machine);
  const std::string temporal = options.Present(keys::kTemporalStorage).value_or(o.TemporalStorage);
  const auto normalized = RegionalInstallDefaults::TryNormalizeCore(
      RegionalInstallDefaults::HasCultureData(), time_zone, locale, country, temporal);
  if (!normalized) {
    error = normalized.Refusal();
    return false;
  }
  o.TimeZoneId = normalized->TimeZoneId;
  o.Locale = normalized->Locale;
  o.CountryCode = normalized->CountryCode;
  o.TemporalStorage = normalized->TemporalStorage;
  return true;
}

void ApplyFederationAndBindKeys(const OptionTable& options, InstallationOptions& o) {
  if (auto url = options.Given(keys::kMainUrl))
    o.MainInstanceUrl = std::string(TrimWhiteSpace(*url));
  if (options.Contains(keys::kSkipFederationRegister)) o.SkipFederationRegister = true;
  if (auto bind = options.Given(keys::kAppBind)) o.AppBind = std::string(TrimWhiteSpace(*bind));
  if (auto seed = options.Given(keys::kSeedRoot)) o.SeedRoot = std::string(TrimWhiteSpace(*seed));
}

// The three instance ports, each from its key (or alias) when given.
std::optional<std::string> ApplyInstancePorts(const OptionTable& options, InstallationOptions& o) {
  for (const InstancePortKey& slot : kInstancePortKeys) {
    const PortFlagResolution resolved = TryResolvePortFlag(options, *slot.option, o.*slot.port);
    if (!resolved.success) return resolved.error.value_or("");
    o.*slot.port = resolved.port;
    o.*slot.is_explicit = resolved.is_explicit;
  }
  o.InstallDirExplicit = options.IsGiven(keys::kInstallDir);
  return std::nullopt;
}

}  // namespace

// The web portal's port and IIS switch, the ignored web server and service user.
std::optional<InstallRoad::Refusal> InstallRoad::ApplyWebKeys(const OptionTable& options,
                                                              InstallationOptions& o) {
  core::logging::Logger& logger = program_.logger();
  const PortFlagResolution web_port = TryResolveWebPortFlag(options, o.Deploy.WebPortalHttpPort);
  if (!web_port.success) {
    return Refusal{.code = result_codes::kInvalidPort, .message = web_port.error.value_or("")};
  }
  o.Deploy.WebPortalHttpPort = web_port.port;
  if (options.Contains(keys::kIis)) o.Deploy.EnableIis = true;
  if (const std::optional<std::string> server = options.Present(keys::kWebServer)) {
    const auto normalized = core::deploy::FrameworkDeployOptions::NormalizeWebServer(*server);
    if (!normalized) {
      return Refusal{.code = result_codes::kInvalidArgument,
                     .message = messages::InvalidWebServer(*server),
                     .failure_code = result_codes::kInvalidArgument};
    }
    o.WebServer = *normalized;
    o.WebServerExplicit = true;
    logger.Warn(messages::kWebServerIgnored);
  }
  if (const std::optional<std::string> user = options.Present(keys::kServiceUser)) {
    const std::string_view trimmed = TrimWhiteSpace(*user);
    if (!IsValidPosixAccountName(trimmed)) {
      return Refusal{.code = result_codes::kInvalidArgument,
                     .message = messages::InvalidServiceUser(*user),
                     .failure_code = result_codes::kInvalidArgument};
    }
    o.Deploy.ServiceUser = std::string(trimmed);
    o.ServiceUserExplicit = true;
    logger.Warn(messages::kServiceUserIgnored);
  }
  return std::nullopt;
}

// Where the framework comes from, and the instance's database.
std::optional<InstallRoad::Refusal> InstallRoad::ApplySourceAndDatabaseKeys(
    const OptionTable& options, InstallationOptions& o) {
  if (options.Contains(keys::kOffline)) {
    o.Offline = true;
    o.AllowOfflineFallback = true;
  } else if (options.Contains(keys::kOnline)) {
    o.Offline = false;
    o.AllowOfflineFallback = false;
  }
  if (auto payload = options.Given(keys::kPayload)) o.PayloadPath = *payload;
  if (auto template_dir = options.Given(keys::kTemplate)) o.TemplateDir = *template_dir;
  if (auto db_host = options.Given(keys::kDbHost)) o.DbHost = *db_host;
  std::optional<std::string> connection = options.Given(keys::kDbConnection);
  if (!connection) {
    connection = GivenVariable(services_.read_environment, environment_variables::kDbConnection);
  }
  if (connection) {
    if (const auto why = core::provisioning::PostgreSqlConnectionStringRefusal(*connection)) {
      return Refusal{.code = result_codes::kInvalidDbConnection,
                     .message = messages::InvalidDbConnection(*why)};
    }
    o.DbConnection = std::string(TrimWhiteSpace(*connection));
  }
  if (auto domain = options.Given(keys::kDomain)) o.Domain = *domain;
  return std::nullopt;
}

// The installation type; a run that cannot ask says which one it assumes. True when it
// came from the command line.
bool InstallRoad::ApplyInstallationType(const OptionTable& options, const RunStart& start,
                                        InstallationOptions& o) {
  if (std::optional<std::string> environment = options.Given(keys::kEnvironment)) {
    o.Environment = *std::move(environment);
    return true;
  }
  if (start.non_interactive) {
    const std::string assumed = AssumedInstallationType(o.Environment);
    if (start.json_mode) {
      program_.WriteProgressLine(start.correlation_id, assumed);
    } else {
      services_.console.MarkupLine("[yellow]" + console::EscapeMarkup(assumed) + "[/]");
    }
    program_.logger().Info(assumed);
  }
  return false;
}

// Ownership, registration and the last switches.
void InstallRoad::ApplyOwnershipAndSwitches(const OptionTable& options, const RunStart& start,
                                            InstallationOptions& o) {
  if (auto organization = options.Given(keys::kOrganization)) o.OrganizationKey = *organization;
  if (auto account = options.Given(keys::kAccount)) o.OwnerAccount = *account;
  if (auto secret = options.Given(keys::kRegisterClientSecret)) {
    o.RegisterClientSecret = *secret;
  } else if (auto variable = GivenVariable(services_.read_environment,
                                           environment_variables::kRegisterClientSecret)) {
    o.RegisterClientSecret = *variable;
  }
  o.NoInteractiveAuth = options.Contains(keys::kNoInteractiveAuth) || start.non_interactive;
  if (options.Contains(keys::kRegisterInteractive)) o.RegisterInteractive = true;
  if (options.Contains(keys::kSkipServices)) o.SkipServices = true;
  if (options.Contains(keys::kForce)) {
    o.Framework.OverwriteExisting = true;
    std::string line(messages::kForceHonored);
    line += common::process::kNewLine;
    std::ostream& err = program_.services().err;
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
  }
}

int InstallRoad::Run(const CommandLine& given) {
  const OptionTable& command_line = given.options;
  const OptionTable options = ReadThrough(command_line, InstallVerbOptions());
  const RunStart start = StartRun(options);
  try {
    return RunStarted(command_line, options, start);
  } catch (const core::errors::InputEndedError& ended) {
    // Every question comes before the install's first change, and the run's locks are
    // released by now.
    const std::string message = std::string(ended.what()) + "; nothing was installed";
    program_.logger().Info("Install ended (" + std::string(result_codes::kInputEnded) +
                           "): " + message);
    return Refuse(start, {.code = result_codes::kInputEnded,
                          .message = message,
                          .failure_code = result_codes::kInputEnded});
  } catch (const core::errors::RunCancelledError&) {
    // At a question or between the steps before the install began: nothing is installed.
    const std::string message = "The install was cancelled by " + StopRequestWords(services_) +
                                " before it began; nothing was installed.";
    program_.logger().Info("Install cancelled (" + std::string(result_codes::kCancelled) +
                           "): " + message);
    Refuse(start, {.code = result_codes::kCancelled,
                   .message = message,
                   .failure_code = result_codes::kCancelled});
    return exit_codes::kCancelled;
  }
}

int InstallRoad::RunStarted(const OptionTable& command_line, const OptionTable& options,
                            const RunStart& start) {
  const auto refuse = [&](const Refusal& refusal) { return Refuse(start, refusal); };

  // A misspelt option would otherwise leave its default in force unnoticed.
  if (auto unknown = UnknownOptionRefusal(command_line, InstallVerbOptions())) {
    return refuse({.code = result_codes::kInvalidArgument,
                   .message = *std::move(unknown),
                   .failure_code = result_codes::kInvalidArgument});
  }

  // The role, before anything else is looked at.
  const IsMainFlagResolution role = TryResolveIsMainFlag(options);
  if (!role.success) {
    return refuse({.code = result_codes::kInvalidArgument,
                   .message = role.error.value_or(""),
                   .failure_code = result_codes::kInvalidArgument});
  }
  if (auto refusal = CheckWhatTheRunMustBeGiven(options, start, role.is_main))
    return refuse(*refusal);
  if (auto refusal = CheckElevation(options)) return refuse(*refusal);

  auto run_options = std::make_unique<InstallationOptions>();
  InstallationOptions& o = *run_options;
  if (auto refusal = ApplyIdentityKeys(options, start, o)) return refuse(*refusal);
  if (auto refusal = ConfirmAgreement(options, start)) return refuse(*refusal);

  std::unique_ptr<core::logging::ProgressSink> progress;
  if (start.json_mode) {
    progress = std::make_unique<JsonProgressSink>(program_, start.correlation_id);
  } else {
    progress = std::make_unique<ConsoleProgressSink>(services_.console);
  }
  // Every line of the run passes the recorder, so that its warnings can be repeated at the end.
  WarningRecorder warnings(*progress, &program_.logger());
  InstallerOrchestrator orchestrator(o, &warnings);
  o.IsMainInstance = role.is_main;

  // The settings file may still change the mode and the role.
  Program::LoadFrameworkAndDeployConfig(o, services_.executable_folder);
  std::string regional_error;
  if (!ApplyRegionalSettings(options, services_.regional, o, regional_error)) {
    return refuse({.code = result_codes::kInvalidRegionalSettings, .message = regional_error});
  }
  // The remaining keys; each wins over the settings file when it takes effect.
  ApplyFederationAndBindKeys(options, o);
  if (auto refusal = ApplyWebKeys(options, o)) return refuse(*refusal);
  if (auto refusal = ApplySourceAndDatabaseKeys(options, o)) return refuse(*refusal);
  const bool environment_explicit = ApplyInstallationType(options, start, o);
  if (auto port_error = ApplyInstancePorts(options, o)) {
    return refuse({.code = result_codes::kInvalidPort, .message = *port_error});
  }
  ApplyOwnershipAndSwitches(options, start, o);

  InstallRun run{
      .json_mode = start.json_mode,
      .correlation_id = start.correlation_id,
      .non_interactive = start.non_interactive,
      .environment_explicit = environment_explicit,
      .console = services_.console,
      .options = o,
      .progress = warnings,
      .orchestrator = orchestrator,
      .warnings = warnings,
  };
  if (continuation_) return continuation_(run);
  return FinishInstallRun(run, program_, services_);
}

}  // namespace morvantel::frontend
