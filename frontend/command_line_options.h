#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/refusal.h"
#include "frontend/option_table.h"

namespace morvantel::frontend {

// The environment variables that the install verb reads and sets.
namespace environment_variables {
inline constexpr std::string_view kDbConnection = "MORVANTEL_DB_CONNECTION";
inline constexpr std::string_view kRegisterClientSecret = "MORVANTEL_REGISTER_CLIENT_SECRET";
// Set to the run's edition, so that every child process of the run inherits it.
inline constexpr std::string_view kInstanceEdition = "MORVANTEL_INSTANCE_EDITION";
}  // namespace environment_variables

// The rejection and notice texts of the command line.
namespace option_messages {
inline constexpr std::string_view kBaseUrlRequired =
    "--base-url is required when input is not interactive.";
inline constexpr std::string_view kEulaRequired =
    "--accept-eula is required when input is not interactive.";
inline constexpr std::string_view kEulaRejected = "License agreement was not accepted.";
inline constexpr std::string_view kNotElevated =
    "Setup must run as Administrator. Re-run this command from an elevated terminal.";
inline constexpr std::string_view kMainAndSecondary =
    "--main and --secondary cannot be used together.";
inline constexpr std::string_view kIsMainContradicts =
    "--is-main contradicts the --main / --secondary flag.";
inline constexpr std::string_view kWebServerIgnored =
    "--web-server is ignored on Windows (the public front-end is IIS, opted in with --iis).";
inline constexpr std::string_view kServiceUserIgnored =
    "--service-user is ignored on Windows (services run under the SCM default account).";
inline constexpr std::string_view kForceHonored =
    "[WARN] --force honored: an existing framework version directory will be overwritten.";

// "Invalid --mode '<value>'. Must be one of: dev, test, prod."
// A word of the command line as a refusal echoes it: in single quotes, control characters
// escaped.
std::string Quoted(std::string_view word);

std::string InvalidMode(std::string_view value);
// "Invalid --tier '<value>'. Must be one of: community, professional, enterprise." (also
// for a value that came from "--edition").
std::string InvalidEdition(std::string_view value);
// "Invalid --is-main '<value>'. Must be true or false."
std::string InvalidIsMain(std::string_view value);
// "Invalid --<name> '<value>'. Must be an integer in the range 1024-65535."
std::string InvalidInstancePort(std::string_view name, std::string_view value);
// "--<name> was given an empty value. Give an integer in the range <range>, or leave the
// option out to take the default." An empty value is most often an unset shell variable,
// and taking the default port for it would land the instance where nobody asked.
std::string EmptyPortValue(std::string_view name, std::string_view range);
// "Invalid --web-port '<value>'. Must be an integer between 1 and 65535."
std::string InvalidWebPort(std::string_view value);
// "Invalid --web-server '<value>'. Must be one of: none, nginx."
std::string InvalidWebServer(std::string_view value);
// "Invalid --service-user '<value>'. Expected a local account name (...)."
std::string InvalidServiceUser(std::string_view value);
// "Invalid --db-connection / MORVANTEL_DB_CONNECTION: <reason>"
std::string InvalidDbConnection(std::string_view reason);
// "A secondary installation (--secondary) requires --instance-name and --main-url when
// input is not interactive." with the missing options in that order.
std::string SecondaryRequires(const std::vector<std::string_view>& missing_options);
}  // namespace option_messages

// The instance ports (application, workflow, management) take 1024 to 65535; the public
// web port anything from 1.
inline constexpr int kMinInstancePort = 1024;
inline constexpr int kMinWebPort = 1;
inline constexpr int kMaxPort = 65535;

// A port key read from the option table.
struct PortFlag {
  int port = 0;              // the current port unless a valid value came
  bool is_explicit = false;  // a valid value came from the command line
};
// The port, or its refusal: "INVALID_PORT" (exit code 2, no failure code in the record).
using PortFlagResolution = core::errors::Refusable<PortFlag>;

// The main/secondary keys read from the option table.
struct InstanceRole {
  bool is_main = true;
};
// The role, or its refusal: "INVALID_ARGUMENT", also as the failure code (exit code 2).
using IsMainFlagResolution = core::errors::Refusable<InstanceRole>;

// A decimal 32-bit integer as the command line takes it: surrounding white space and one
// leading sign allowed, ASCII digits, no group separators; nothing on any other text or
// on overflow.
std::optional<int> ParseCommandLineInteger(std::string_view text);

// "--web-port": when present, its trimmed value must be an integer from 1 to 65535; an
// empty or blank value is refused.
PortFlagResolution TryResolveWebPortFlag(const OptionTable& options, int current_port);

// An instance port option ("app-port", ...): the value of its key when present, else of its
// alias when present (the alias then names the option in the message). The trimmed value
// must be an integer from 1024 to 65535; an empty or blank value is refused, naming the
// option as read. Neither present: success, the current port, not explicit.
PortFlagResolution TryResolvePortFlag(const OptionTable& options, const OptionSpec& option,
                                      int current_port);

// "main", "secondary" and "is-main": main unless "secondary" is present or "is-main"
// means secondary; "main" with "secondary", an unknown "is-main" word, or an "is-main"
// that contradicts the flag fails.
IsMainFlagResolution TryResolveIsMainFlag(const OptionTable& options);

// 1 to 32 characters: an ASCII letter or "_", then ASCII letters, digits, "_", "." or
// "-".
bool IsValidPosixAccountName(std::optional<std::string_view> name);

// None for none, the empty text or white space only; the text unchanged otherwise.
std::optional<std::string_view> NullIfBlank(std::optional<std::string_view> text);

}  // namespace morvantel::frontend
