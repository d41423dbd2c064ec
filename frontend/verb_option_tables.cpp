/*
 * Arranges the option rows of the header into one table per verb, and each table serves two
 * readers. The usage text prints a table's rows from top to bottom, while key lookup and
 * suggestions search the same rows, so moving a row changes both the printed order and which of
 * two equally near keys is suggested. Rows without a key carry only text, such as headings.
 * Compile-time checks tie the documented install defaults to the real ones, and the accessors at
 * the end hand out the tables by verb.
 */
#include "frontend/verb_option_tables.h"

#include <string>

#include "common/instance_layout/install_defaults.h"
#include "common/text/ascii_text.h"

namespace morvantel::frontend {

namespace {

namespace every = every_verb_option;
namespace install = install_option;
namespace uninstall = uninstall_option;
namespace retry_register = retry_register_option;

// The usage text's lines between options.
constexpr OptionSpec kInstallHeading{.usage = "Install options"};
// The leading "\n" prints as an empty line, which sets this heading apart from the rows above it.
constexpr OptionSpec kAdvancedHeading{.usage = "\nAdvanced"};
constexpr OptionSpec kUninstallHeading{.usage = "Uninstall options"};
constexpr OptionSpec kRetryRegisterHeading{.usage = "Retry-register options"};
// Every verb takes --help and --json; the usage text shows them among the install's options.
constexpr OptionSpec kHelpShownHere{.usage = every::kHelp.usage};
constexpr OptionSpec kJsonShownHere{.usage = every::kJson.usage};

// The usage text walks only the verbs' own tables, not this one, so a row's usage line appears
// there only if a verb's table repeats it.
constexpr const OptionSpec* kEveryVerb[] = {
    &every::kHelp,
    &every::kJson,
    &every::kOtelEndpoint,
    &every::kTelemetryDisable,
};

constexpr const OptionSpec* kInstall[] = {
    &kInstallHeading,
    &install::kInstallDir,
    &install::kInstanceName,
    &install::kMain,
    &install::kSecondary,
    &install::kIsMain,
    &install::kMainUrl,
    &install::kSkipFederationRegister,
    &install::kAppBind,
    &install::kAppPort,
    &install::kWorkflowPort,
    &install::kManagementPort,
    &install::kTimeZone,
    &install::kLocale,
    &install::kCountry,
    &install::kTemporalStorage,
    &install::kDbConnection,
    &install::kDomain,
    &install::kBaseUrl,
    &install::kAcceptEula,
    &install::kForce,
    &kJsonShownHere,
    &kHelpShownHere,
    &kAdvancedHeading,
    &install::kMode,
    &install::kTier,
    &install::kEnvironment,
    &install::kOffline,
    &install::kOnline,
    &install::kPayload,
    &install::kTemplate,
    &install::kSeedRoot,
    &install::kWebPort,
    // Not shown. After --web-port, so that a slip as near to both ("--db-port") is taken for
    // --web-port: the first of equally near keys is the one suggested.
    &install::kDbHost,
    &install::kIis,
    &install::kWebServer,
    &install::kServiceUser,
    &install::kOrganization,
    &install::kAccount,
    &install::kRegisterClientSecret,
    &install::kNoInteractiveAuth,
    &install::kRegisterInteractive,
    &install::kProductId,
    &every::kVersion,
    &install::kSkipServices,
};

constexpr const OptionSpec* kUninstall[] = {
    &kUninstallHeading,       &uninstall::kInstance,      &uninstall::kInstallDir,
    &uninstall::kDeleteFiles, &uninstall::kRemoveWebSite, &uninstall::kRemovePolkitRule,
    &uninstall::kRemoveUser,  &uninstall::kAll,           &uninstall::kDryRun,
    &uninstall::kYes,
};

constexpr const OptionSpec* kRetryRegister[] = {
    &kRetryRegisterHeading,
    &retry_register::kInstallDir,
};

// The usage text documents the install defaults in its own words; these checks keep it in
// step with the values the install really falls back to.
constexpr bool Documents(const OptionSpec& option, std::string_view value) {
  // The search text stops before the closing parenthesis, so more words may follow the value, as
  // in "(default: Default; required for --secondary)".
  return option.usage.find("(default: " + std::string(value)) != std::string_view::npos;
}

// Writes the digits from the back of the buffer, since the remainder yields the last digit first:
// 5005 fills places 10 down to 7, and the view starts at 7 with length 4. Expects a value that is
// not negative; zero still gives "0" because the loop runs once before its test.
constexpr bool Documents(const OptionSpec& option, int value) {
  char digits[12] = {};
  int at = 11;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  return Documents(option, std::string_view(digits + at, 11 - at));
}

namespace defaults = common::instance_layout;
// Changing a default without its usage line, or the line without the default, stops the build
// here.
static_assert(Documents(install::kInstallDir, defaults::kDefaultInstallDir));
static_assert(Documents(install::kInstanceName, defaults::kDefaultInstanceName));
static_assert(Documents(install::kAppPort, defaults::kDefaultAppPort));
static_assert(Documents(install::kWorkflowPort, defaults::kDefaultWorkflowPort));
static_assert(Documents(install::kManagementPort, defaults::kDefaultMgmtPort));

}  // namespace

const VerbOptions& InstallVerbOptions() {
  static const VerbOptions options{
      .verb = "install", .options = kInstall, .every_verb = kEveryVerb};
  return options;
}

const VerbOptions& UninstallVerbOptions() {
  static const VerbOptions options{
      .verb = "uninstall", .options = kUninstall, .every_verb = kEveryVerb};
  return options;
}

const VerbOptions& RetryRegisterVerbOptions() {
  static const VerbOptions options{
      .verb = "retry-register", .options = kRetryRegister, .every_verb = kEveryVerb};
  return options;
}

// Presents the shared rows as a table of their own. It is left out of Verbs(), so no command word
// selects it and the usage text prints no section for it.
const VerbOptions& EveryVerbOptions() {
  static const VerbOptions options{.verb = "every verb", .options = kEveryVerb};
  return options;
}

std::span<const VerbOptions* const> Verbs() {
  // Static, because the returned span only refers to this array and has to outlive the call.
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
