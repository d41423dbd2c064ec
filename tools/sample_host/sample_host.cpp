// The stand-in for the product's framework hosts on this machine. One program, copied
// under each host's file name; it takes its role from the name it is started as:
//
// - "Morvantel.Application.Service.exe": listens on its Kestrel URL (the gate, with the
//   federation surface of FederationGate: a MAIN instance's gate accepts secondaries) and
//   serves the management UI on 127.0.0.1 at Settings:Mode:Management:UIPOrt. Started
//   with the management start type "Manual" it is the update supervisor, a second copy of
//   the Application Service in its own folder, and listens on its gate, its management UI
//   port and its management service port instead.
// - "Morvantel.Workflow.Service.exe": listens on its Kestrel URL.
// - "Morvantel.Web.Portal.exe": listens on its Kestrel URL when it has one.
//
// Each reads the "appsettings.json" beside its own executable, overridden by its
// environment, and ends cleanly on SIGTERM (the simulated service manager's stop). On
// Windows the service control manager starts it as a service: it reports running once its
// listeners are bound and ends on the manager's stop control.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/path_text.h"
#include "common/process/executable_path.h"
#include "common/text/ascii_text.h"
#include "tools/sample_host/federation_gate.h"
#include "tools/sample_host/gate_identity.h"
#include "tools/sample_host/host_pages.h"
#include "tools/sample_host/host_process.h"
#include "tools/sample_host/host_settings.h"
#include "tools/sample_host/http_listeners.h"

namespace morvantel::tools::sample_host {
namespace {

namespace fs = std::filesystem;

enum class HostRole { ApplicationService, WorkflowService, WebPortal };

struct RoleName {
  std::string_view file_name;
  std::string_view display;
  HostRole role;
};

constexpr RoleName kRoles[] = {
    {"Morvantel.Application.Service.exe", "Morvantel Application Service",
     HostRole::ApplicationService},
    {"Morvantel.Workflow.Service.exe", "Morvantel Workflow Service", HostRole::WorkflowService},
    {"Morvantel.Web.Portal.exe", "Morvantel Web Portal", HostRole::WebPortal},
};

constexpr std::string_view kLoopback = "127.0.0.1";
// Left beside the program at its first start; see ServesConsole.
constexpr std::string_view kStartedMarker = "sample-host.started";

const RoleName* RoleOf(std::string_view started_as) {
  const std::string file_name = common::fs::PathFromUtf8(started_as).filename().string();
  for (const RoleName& role : kRoles) {
    if (common::text::EqualsIgnoreCase(file_name, role.file_name)) return &role;
  }
  return nullptr;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A real Application Service answers with the pending page while it brings the console
// up after its deployment, and serves the console after the restart that follows the
// main-instance bootstrap. The stand-in plays that sequence: its first start from this
// folder (which leaves the marker) and every start of an instance that is not a main
// instance serve the pending page; a later start of a main instance serves the console.
bool ServesConsole(const HostSettings& settings, const fs::path& folder) {
  const fs::path marker = folder / kStartedMarker;
  std::error_code error;
  const bool started_before = fs::exists(marker, error);
  if (!started_before) std::ofstream(marker) << "started\n";
  return started_before && settings.IsTrue("Settings:Mode:Main");
}

ListenAddress RequireKestrelUrl(const HostSettings& settings) {
  const std::optional<std::string> url = settings.Get("Kestrel:Endpoints:Http:Url");
  if (!url) throw std::runtime_error("no Kestrel:Endpoints:Http:Url is configured");
  const std::optional<ListenAddress> address = ParseListenUrl(*url);
  if (!address) throw std::runtime_error("Kestrel:Endpoints:Http:Url is not usable: " + *url);
  return *address;
}

int RequirePort(const HostSettings& settings, std::string_view key) {
  const std::optional<int> port = settings.GetPort(key);
  if (!port) throw std::runtime_error(std::string(key) + " is not a port");
  return *port;
}

RequestHandler GateHandler(const RoleName& role, const HostSettings& settings,
                           const fs::path& folder, const ListenAddress& address) {
  auto gate = std::make_shared<FederationGate>(
      [settings, address] { return ReadGateIdentity(settings, address); },
      folder / NodeRegistry::kFileName);
  const HttpAnswer running{200, std::string(kText), RunningText(role.display)};
  return [gate, running](const HttpRequest& request) {
    return gate->Answer(request).value_or(running);
  };
}

void AddUpdateSupervisor(const HostSettings& settings, int ui_port, HttpListeners& listeners) {
  const int service_port = RequirePort(settings, "Settings:Mode:Management:ServicePort");
  listeners.Add({"update supervisor UI",
                 {std::string(kLoopback), ui_port},
                 AlwaysAnswer(std::string(kText), RunningText("Morvantel update supervisor"))});
  listeners.Add(
      {"update supervisor service",
       {std::string(kLoopback), service_port},
       AlwaysAnswer(std::string(kText), RunningText("Morvantel update supervisor service"))});
}

void AddApplicationService(const RoleName& role, const HostSettings& settings,
                           const fs::path& folder, HttpListeners& listeners) {
  const ListenAddress gate = RequireKestrelUrl(settings);
  const int ui_port = RequirePort(settings, "Settings:Mode:Management:UIPOrt");
  const std::optional<std::string> start_type = settings.Get("Settings:Mode:Management:StartType");
  if (start_type && common::text::EqualsIgnoreCase(*start_type, "Manual")) {
    listeners.Add({"gate", gate, AlwaysAnswer(std::string(kText), RunningText(role.display))});
    AddUpdateSupervisor(settings, ui_port, listeners);
    return;
  }
  listeners.Add({"gate", gate, GateHandler(role, settings, folder, gate)});
  const bool console = ServesConsole(settings, folder);
  listeners.Add(
      {console ? "management console" : "management UI (pending)",
       {std::string(kLoopback), ui_port},
       AlwaysAnswer(std::string(kHtml), console ? ConsolePage(settings) : PendingPage())});
}

void AddEndpoints(const RoleName& role, const HostSettings& settings, const fs::path& folder,
                  HttpListeners& listeners) {
  switch (role.role) {
    case HostRole::ApplicationService:
      AddApplicationService(role, settings, folder, listeners);
      return;
    case HostRole::WorkflowService:
      listeners.Add({"workflow", RequireKestrelUrl(settings),
                     AlwaysAnswer(std::string(kText), RunningText(role.display))});
      return;
    case HostRole::WebPortal:
      if (settings.Get("Kestrel:Endpoints:Http:Url")) {
        listeners.Add({"portal", RequireKestrelUrl(settings),
                       AlwaysAnswer(std::string(kHtml), RunningText(role.display))});
      }
      return;
  }
}

int Usage(std::string_view started_as) {
  std::fprintf(stderr, "sample-host: started as '%s'; copy it under one of the host names:\n",
               std::string(started_as).c_str());
  for (const RoleName& role : kRoles) {
    std::fprintf(stderr, "  %s\n", std::string(role.file_name).c_str());
  }
  return 2;
}

int Run(std::string_view started_as) {
  const RoleName* role = RoleOf(started_as);
  if (role == nullptr) return Usage(started_as);
  try {
    const fs::path folder = common::process::ExecutableDirectory();
    const HostSettings settings =
        HostSettings::Load(folder / "appsettings.json", ProcessEnvironment());
    PrepareHostProcess();
    HttpListeners listeners;
    AddEndpoints(*role, settings, folder, listeners);
    Say(std::string(role->display) + " (sample host) started from " + folder.string());
    listeners.ServeUntilStopSignal();
    Say(std::string(role->display) + " (sample host) stopped");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s (sample host): %s\n", std::string(role->display).c_str(),
                 error.what());
    return 1;
  }
}

}  // namespace
}  // namespace morvantel::tools::sample_host

int main(int argc, char** argv) {
  const std::string started_as = argc > 0 ? argv[0] : "";
  return morvantel::tools::sample_host::RunHostProgram(
      [&started_as] { return morvantel::tools::sample_host::Run(started_as); });
}
