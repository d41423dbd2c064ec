/*
 * Checks the requested ports and settles the mode, web server and store address of an install
 * request. The two port checks return quietly when the install may go on and throw with the port
 * conflict code when it may not. The mode is normalized anew on each use and not stored back, so
 * options.Mode keeps the caller's spelling.
 */
#include "core/orchestration/install_mode_and_ports.h"

#include "common/text/unicode_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/options/framework_deploy_options.h"

namespace morvantel::core::orchestration {

namespace {

using errors::InstallationAbortedException;
using errors::setup_error_codes::kPortConflict;

using logging::ReportTo;

// Starts with a blank because it is appended directly after the full stop of the first sentence.
constexpr std::string_view kPortChoice =
    " Choose a different port (--app-port / --workflow-port / --management-port) or stop the "
    "process holding it.";

// unreadable_owner: the listener's process could not be read (the planner's detail), so the
// message names no other process, only what could be read.
std::string ForeignPortMessage(int port, std::string_view label, const InstallationOptions& options,
                               bool reinstall, const std::optional<std::string>& unreadable_owner) {
  // For port 8080 and label "app" the message opens with "Port 8080 (app) is already in use by
  // another process."
  const std::string subject = "Port " + std::to_string(port) + " (" + std::string(label) + ")";
  std::string message = unreadable_owner
                            ? subject + " is already in use, and " + *unreadable_owner + "."
                            : subject + " is already in use by another process.";
  message += kPortChoice;
  // Only a reinstall could have claimed the port as its own, so only then does the message explain
  // why that claim failed.
  if (reinstall) {
    message +=
        " (--force was given, but nothing ties this port to the installation in '" +
        options.InstallDir +
        (unreadable_owner ? "': the running listener's process cannot be read, and no install "
                            "manifest there records the port.)"
                          : "': neither the running listener nor any install manifest there.)");
  }
  return message;
}

}  // namespace

void EnsureDistinctPorts(const InstallationOptions& options) {
  // All three pairs are compared: app=80, wf=81, mgmt=80 passes the first test but fails the
  // second, and the message lists all three values.
  if (options.AppPort != options.WorkflowPort && options.AppPort != options.MgmtPort &&
      options.WorkflowPort != options.MgmtPort) {
    return;
  }
  throw InstallationAbortedException(
      kPortConflict,
      "Duplicate port configuration: app/workflow/management ports must be distinct (app=" +
          std::to_string(options.AppPort) + " wf=" + std::to_string(options.WorkflowPort) +
          " mgmt=" + std::to_string(options.MgmtPort) + ")");
}

void EnsurePortIsFree(int port, std::string_view label, const InstallationOptions& options,
                      logging::ProgressSink* progress, input::PortPlanner& planner) {
  const bool reinstall = options.Framework.OverwriteExisting;
  std::optional<std::string> detail;
  // Free and the two cases that belong to this installation return; Foreign leaves the switch and
  // reaches the throw, as would a value that has no case here.
  switch (planner.ClassifyOwnership(port, options.InstallDir, reinstall, detail)) {
    case input::PortOwnership::Free:
      return;
    case input::PortOwnership::OwnedByListenerUnderInstallRoot:
    case input::PortOwnership::RecordedByInstallManifest:
      // The port is still occupied when this returns, so a caller must not try to bind it before
      // the existing instance is replaced.
      ReportTo(progress, "Port " + std::to_string(port) + " (" + std::string(label) +
                             ") is in use but belongs to this installation (" +
                             detail.value_or("") +
                             ") \u2014 accepted; it is freed when the existing instance is "
                             "replaced.");
      return;
    case input::PortOwnership::Foreign:
      break;
  }
  throw InstallationAbortedException(kPortConflict,
                                     ForeignPortMessage(port, label, options, reinstall, detail));
}

// " Dev " becomes "dev" and a blank mode becomes "prod". An unknown mode is not rejected; it comes
// back trimmed and in lower case.
std::string NormalizedMode(std::string_view mode) {
  const std::string_view trimmed = common::text::TrimWhiteSpace(mode);
  return trimmed.empty() ? std::string("prod") : common::text::ToLowerInvariant(trimmed);
}

bool IsDevMode(const InstallationOptions& options) {
  return NormalizedMode(options.Mode) == kDevMode;
}

void CompleteInstallRequest(InstallationOptions& options) {
  // When normalizing gives no value, the platform's default is used. The result is stored in both
  // places below so that the request and its deploy settings agree.
  const std::string web_server =
      deploy::FrameworkDeployOptions::NormalizeWebServer(options.WebServer)
          .value_or(deploy::FrameworkDeployOptions::PlatformDefaultWebServer());
  options.WebServer = web_server;
  options.Deploy.WebServer = web_server;
  // Only the public address is swapped for the local one; a store address of the caller's own is
  // kept in dev mode too.
  if (IsDevMode(options) && options.Framework.StoreBaseUrl == kPublicStoreBaseUrl) {
    options.Framework.StoreBaseUrl = std::string(kLocalDevelopmentStoreBaseUrl);
  }
}

void ReportInstallMode(const InstallationOptions& options, logging::ProgressSink* progress) {
  ReportTo(progress, "Install mode: " + NormalizedMode(options.Mode));
}

}  // namespace morvantel::core::orchestration
