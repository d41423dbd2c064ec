#include "frontend/command_line_options.h"

#include <limits>
#include <utility>

#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "frontend/mode_defaults.h"
#include "frontend/verb_option_tables.h"

namespace morvantel::frontend {

using common::text::IsBlank;
using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;

namespace {

constexpr std::size_t kMaxAccountNameLength = 32;

}  // namespace

namespace option_messages {

std::string Quoted(std::string_view word) {
  return "'" + common::text::EscapeControlCharacters(word) + "'";
}

std::string InvalidMode(std::string_view value) {
  return "Invalid --mode " + Quoted(value) +
         ". Must be one of: " + JoinAllowed(ModeDefaults::Allowed) + ".";
}

std::string InvalidEdition(std::string_view value) {
  return "Invalid --tier " + Quoted(value) +
         ". Must be one of: " + JoinAllowed(EditionDefaults::Allowed) + ".";
}

std::string InvalidIsMain(std::string_view value) {
  return "Invalid --is-main " + Quoted(value) + ". Must be true or false.";
}

std::string InvalidInstancePort(std::string_view name, std::string_view value) {
  return "Invalid --" + std::string(name) + " " + Quoted(value) +
         ". Must be an integer in the range " + std::to_string(kMinInstancePort) + "-" +
         std::to_string(kMaxPort) + ".";
}

std::string EmptyPortValue(std::string_view name, std::string_view range) {
  return "--" + std::string(name) + " was given an empty value. Give an integer in the range " +
         std::string(range) + ", or leave the option out to take the default.";
}

std::string InvalidWebPort(std::string_view value) {
  return "Invalid --web-port " + Quoted(value) + ". Must be an integer between " +
         std::to_string(kMinWebPort) + " and " + std::to_string(kMaxPort) + ".";
}

std::string InvalidWebServer(std::string_view value) {
  return "Invalid --web-server " + Quoted(value) + ". Must be one of: none, nginx.";
}

std::string InvalidServiceUser(std::string_view value) {
  return "Invalid --service-user " + Quoted(value) +
         ". Expected a local account name ([A-Za-z_][A-Za-z0-9_.-]*, at most 32 characters).";
}

std::string InvalidDbConnection(std::string_view reason) {
  return "Invalid --db-connection / MORVANTEL_DB_CONNECTION: " + std::string(reason);
}

std::string SecondaryRequires(const std::vector<std::string_view>& missing_options) {
  std::string joined;
  for (std::string_view option : missing_options) {
    if (!joined.empty()) joined += " and ";
    joined += option;
  }
  return "A secondary installation (--secondary) requires " + joined +
         " when input is not interactive.";
}

}  // namespace option_messages

std::optional<int> ParseCommandLineInteger(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // The white space a number may carry around it is ASCII: tab to carriage return and blank.
  while (begin < end && common::text::IsAsciiWhiteSpace(text[begin])) ++begin;
  while (end > begin && common::text::IsAsciiWhiteSpace(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) return std::nullopt;
  // Accumulated as a negative number, so the most negative 32-bit value fits too.
  long long value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (!common::text::IsAsciiDigit(text[i])) return std::nullopt;
    value = value * 10 - (text[i] - '0');
    if (value < std::numeric_limits<int>::min()) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

namespace {

core::errors::Refusal PortRefusal(std::string message) {
  return core::errors::Refusal{.code = std::string(core::errors::result_codes::kInvalidPort),
                               .message = std::move(message)};
}

core::errors::Refusal RoleRefusal(std::string message) {
  return core::errors::Refusal::Of(core::errors::result_codes::kInvalidArgument,
                                   std::move(message));
}

}  // namespace

PortFlagResolution TryResolveWebPortFlag(const OptionTable& options, int current_port) {
  const std::optional<std::string> given = options.Present(install_option::kWebPort);
  if (!given) return PortFlag{.port = current_port};
  const std::string& value = *given;
  if (IsBlank(value)) {
    return PortRefusal(option_messages::EmptyPortValue(
        install_option::kWebPort.key,
        std::to_string(kMinWebPort) + "-" + std::to_string(kMaxPort)));
  }
  const std::optional<int> port = ParseCommandLineInteger(TrimWhiteSpace(value));
  if (port && *port >= kMinWebPort && *port <= kMaxPort) {
    return PortFlag{.port = *port, .is_explicit = true};
  }
  return PortRefusal(option_messages::InvalidWebPort(value));
}

PortFlagResolution TryResolvePortFlag(const OptionTable& options, const OptionSpec& option,
                                      int current_port) {
  const std::optional<OptionTable::Read> read = options.Find(option);
  if (!read) return PortFlag{.port = current_port};
  const std::string_view name = read->name;
  const std::string& value = read->value;
  if (IsBlank(value)) {
    return PortRefusal(option_messages::EmptyPortValue(
        name, std::to_string(kMinInstancePort) + "-" + std::to_string(kMaxPort)));
  }
  const std::optional<int> port = ParseCommandLineInteger(TrimWhiteSpace(value));
  if (port && *port >= kMinInstancePort && *port <= kMaxPort) {
    return PortFlag{.port = *port, .is_explicit = true};
  }
  return PortRefusal(option_messages::InvalidInstancePort(name, value));
}

IsMainFlagResolution TryResolveIsMainFlag(const OptionTable& options) {
  const bool main = options.Contains(install_option::kMain);
  const bool secondary = options.Contains(install_option::kSecondary);
  if (main && secondary) return RoleRefusal(std::string(option_messages::kMainAndSecondary));
  const std::optional<std::string> given = options.Given(install_option::kIsMain);
  if (!given) return InstanceRole{.is_main = !secondary};

  const std::string& value = *given;
  const std::string word = ToLowerInvariant(TrimWhiteSpace(value));
  bool means_main;
  if (word == "true" || word == "yes" || word == "1" || word == "y") {
    means_main = true;
  } else if (word == "false" || word == "no" || word == "0" || word == "n") {
    means_main = false;
  } else {
    return RoleRefusal(option_messages::InvalidIsMain(value));
  }
  if ((main && !means_main) || (secondary && means_main)) {
    return RoleRefusal(std::string(option_messages::kIsMainContradicts));
  }
  return InstanceRole{.is_main = means_main};
}

bool IsValidPosixAccountName(std::optional<std::string_view> name) {
  if (!name || name->empty() || name->size() > kMaxAccountNameLength) return false;
  if (!common::text::IsAsciiLetter(name->front()) && name->front() != '_') return false;
  for (char c : *name) {
    if (!common::text::IsAsciiLetter(c) && !common::text::IsAsciiDigit(c) && c != '_' && c != '.' &&
        c != '-')
      return false;
  }
  return true;
}

std::optional<std::string_view> NullIfBlank(std::optional<std::string_view> text) {
  if (!text || IsBlank(*text)) return std::nullopt;
  return text;
}

}  // namespace morvantel::frontend
