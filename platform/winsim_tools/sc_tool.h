#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine_state/service_store.h"
#include "platform/winsim_tools/tool_context.h"

namespace morvantel::platform::winsim {

// One sc.exe command after the Windows split: "create <name> binPath= <path> start= auto".
// Options are written as a name ending in "=" followed by the value as the next
// argument; names compare ignoring case and are kept in lower case without the "=".
struct ScCommand {
  std::string verb;  // lower case
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;
  const std::string* Option(std::string_view name) const;
};

// Nothing, with the reason, when an option has no value or there is no verb.
std::optional<ScCommand> ParseScCommand(const std::vector<std::string>& arguments,
                                        std::string& error);

// The service's environment block: the local system account's view of the machine,
// PATH, LANG, LC_ALL and TZ from the service manager's own environment, then each
// registry string that is KEY=VALUE with a non-empty key.
std::vector<EnvironmentVariable> ServiceEnvironment(const Machine& machine,
                                                    const EnvironmentLookup& manager_environment,
                                                    const std::vector<std::string>& block);

// Settings of machine.json that shape service control, with their defaults.
inline constexpr std::string_view kSettingStartSettleMs = "serviceStartSettleMs";
inline constexpr int kDefaultStartSettleMs = 300;
inline constexpr std::string_view kSettingStopGraceMs = "serviceStopGraceMs";
inline constexpr int kDefaultStopGraceMs = 5000;

// sc.exe: create, config, description, start, stop, delete, query, queryex, qc,
// qdescription. Returns the full exit code.
int RunSc(ToolContext& context);

}  // namespace morvantel::platform::winsim
