#include "core/orchestration/access_summary.h"

#include <algorithm>

#include "common/text/unicode_text.h"

namespace morvantel::core::orchestration {

namespace {

constexpr std::string_view kLoopbackBind = "127.0.0.1";

bool IsLoopback(std::string_view address) {
  return address.starts_with("127.") || address == "::1" || address == "localhost";
}

bool IsEveryInterface(std::string_view address) {
  return address == "0.0.0.0" || address == "::" || address == "*" || address == "+";
}

// Where the Application Service listens, as the deployment wrote it (the operator's
// --app-bind, shown with its control characters escaped).
std::string AppBindAddress(const deploy::FrameworkDeployOptions& deploy) {
  const std::string_view bind = common::text::TrimWhiteSpace(deploy.BindHost);
  return common::text::EscapeControlCharacters(bind.empty() ? kLoopbackBind : bind);
}

// What the Application Service binds, in the words of the summary: the management
// console and the gate listen where it was configured to.
std::string BindDescription(std::string_view bind) {
  if (IsLoopback(bind)) return std::string(bind) + " only (loopback)";
  return IsEveryInterface(bind) ? std::string("all interfaces") : std::string(bind);
}

std::string PortLines(const InstallationOptions& options, std::string_view bind) {
  const std::string management = std::to_string(options.MgmtPort);
  const std::string app = std::to_string(options.AppPort);
  const std::string workflow = std::to_string(options.WorkflowPort);
  const std::string where = BindDescription(bind);
  if (IsLoopback(bind)) {
    return "  Management port " + management + " listens on " + where + "; app (" + app +
           ")\r\n  and workflow (" + workflow + ") are loopback-only and stay internal.";
  }
  return "  Management port " + management + " listens on " + where + "; app (" + app +
         ") listens on " + where + ";\r\n  workflow (" + workflow +
         ") is loopback-only and stays internal.";
}

// The remote addresses of the console and the firewall hint; a console that listens on
// loopback only has neither, and one bound to one address is reached there alone.
std::string RemoteLines(const InstallationOptions& options, std::string_view bind,
                        const std::vector<std::string>& remote_addresses) {
  const std::string management = std::to_string(options.MgmtPort);
  if (IsLoopback(bind)) {
    return "  Management UI (remote)            : none - it listens on " + std::string(bind) +
           " only (loopback)\r\n";
  }
  std::vector<std::string> addresses = remote_addresses;
  if (!IsEveryInterface(bind)) addresses = {std::string(bind)};
  std::string text;
  for (const std::string& address : addresses) {
    text += "  Management UI (remote)            : http://" + address + ":" + management + "/\r\n";
  }
  if (addresses.empty()) {
    text += "  Management UI (remote)            : this machine's IP address on port " +
            management + "\r\n";
  }
  return text + "  Remote access needs port " + management + " open in the firewall.\r\n";
}

}  // namespace

std::vector<std::string> RemoteAccessAddresses(
    const std::vector<platform::NetworkInterface>& interfaces) {
  std::vector<std::string> addresses;
  for (const platform::NetworkInterface& entry : interfaces) {
    if (!entry.up || entry.loopback) continue;
    for (const std::string& address : entry.ipv4_addresses) {
      if (address.starts_with("127.") || address.starts_with("169.254.")) continue;
      if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
      addresses.push_back(address);
    }
  }
  return addresses;
}

std::string BuildAccessSummary(const InstallationOptions& options,
                               const deploy::FrameworkDeployOptions& deploy,
                               const std::vector<std::string>& remote_addresses) {
  const std::string bind = AppBindAddress(deploy);
  const std::string rule(56, '=');
  const std::string management = std::to_string(options.MgmtPort);
  const std::string& name = options.InstanceName.Text();
  std::string text =
      "\r\n" + rule + "\r\n  INSTALL COMPLETE - instance '" + name + "'\r\n" + rule + "\r\n";
  if (options.SkipServices) {
    // No host was registered or started: no address would answer, and no port listens.
    text +=
        "  Management UI                     : none - services were skipped "
        "(--skip-services)\r\n";
  } else {
    text += "  Management UI (this machine)      : http://127.0.0.1:" + management + "/\r\n";
    text += RemoteLines(options, bind, remote_addresses);
    text += PortLines(options, bind) + "\r\n";
  }
  text += "  Install directory                 : " + options.InstallDir + "\r\n";
  text += "\r\n" + rule;
  return text;
}

void EmitAccessSummary(const InstallationOptions& options,
                       const deploy::FrameworkDeployOptions& deploy, logging::ProgressSink* log,
                       const InstallPlatform& platform) {
  if (log == nullptr) return;
  try {
    std::vector<std::string> addresses;
    try {
      if (platform.network_interfaces)
        addresses = RemoteAccessAddresses(platform.network_interfaces());
    } catch (...) {
      // The summary still names the port; the operator knows the machine's address.
    }
    log->Report(BuildAccessSummary(options, deploy, addresses));
  } catch (...) {
    // A summary is a courtesy at the end of a finished install; it never fails it.
  }
}

}  // namespace morvantel::core::orchestration
