#pragma once

// An instance's Windows services as an install leaves them, for the process tests: created
// and started through the simulated sc.exe with the test listener as each host, copied into
// the installation folder's host folders as an install places its hosts, so that they
// really run, listen and belong to that folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/instance_layout/instance_layout.h"
#include "common/time/clock.h"
#include "platform/services/service_registrar.h"
#include "tests/support/loopback_port.h"
#include "tests/support/simulated_machine.h"

namespace morvantel::e2e {

// The test listener as each role's host (ApplicationService, WorkflowService, UpdateService),
// in the root's host folder of the role. The instances of one root share them, as they share
// the host folders; one of them may be running a host already, so a host there is kept.
inline std::map<std::string, std::filesystem::path> ListenerHostsIn(
    const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  namespace roles = common::instance_layout::service_roles;
  const common::instance_layout::InstallFolderLayout layout(root);
  std::map<std::string, fs::path> hosts;
  for (const auto& [role, folder] :
       {std::pair{roles::kApplicationService, layout.ApplicationServiceDir()},
        std::pair{roles::kWorkflowService, layout.WorkflowServiceDir()},
        std::pair{roles::kUpdateService, layout.UpdateServiceDir()}}) {
    const fs::path host = folder / "listener-host";
    fs::create_directories(folder);
    if (!fs::exists(host)) {
      fs::copy_file(platform::testing::ListenerProgram(), host);
      fs::permissions(host, fs::perms::owner_all);
    }
    hosts[std::string(role)] = host;
  }
  return hosts;
}

// Registers and starts the instance's three services, each listening on a port of its own.
// They run from the root's host folders; `hosts` names another executable for a role (an
// empty one: no service of the role). Returns the services' ports by name.
inline std::map<std::string, int> StartListenerServices(
    platform::testing::SimulatedMachine& machine, std::string_view instance,
    const std::filesystem::path& root,
    const std::map<std::string, std::filesystem::path>& hosts = {}) {
  namespace roles = common::instance_layout::service_roles;
  std::map<std::string, std::filesystem::path> chosen = ListenerHostsIn(root);
  for (const auto& [role, host] : hosts) chosen[role] = host;
  platform::ServiceRegistrar registrar(machine.runner(), common::time::SystemClockInstance());
  std::map<std::string, int> ports;
  for (std::string_view role :
       {roles::kApplicationService, roles::kWorkflowService, roles::kUpdateService}) {
    const std::filesystem::path& host = chosen[std::string(role)];
    if (host.empty()) continue;
    platform::ServiceSpec service;
    service.Name = common::instance_layout::ComposeInstanceScopedName(instance, role);
    service.DisplayName = service.Name;
    service.BinaryPath = host.string();
    ports[service.Name] = platform::testing::UnusedLoopbackPort();
    service.Environment = "MORVANTEL_TEST_LISTENER_PORT=" + std::to_string(ports[service.Name]);
    service.AutoStart = true;
    registrar.Install(service);
  }
  return ports;
}

// Whether something on 127.0.0.1:port accepts a connection and answers "ok", as the test
// listener does.
inline bool ListenerAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char answer[3] = {};
    ok = ::read(fd, answer, 2) == 2 && std::string_view(answer, 2) == "ok";
  }
  ::close(fd);
  return ok;
}

}  // namespace morvantel::e2e
