#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/net/http_client_factory.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/net/network_interfaces.h"
#include "platform/process/tool_runner.h"

namespace morvantel::core::orchestration {

// What the install's own steps read and run on this machine: the machine's folders, the
// outside tools (the runtime host, sc.exe, appcmd.exe), the one clock of every pause, the
// random source of every generated secret, name, instance id and back-off jitter, the
// environment as Windows would show it, the network interfaces of the access summary, and
// what the registrations reach: their HTTP clients, the computer's name and the outbound
// address. Nothing here has a default: the front end hands in the process's own, tests
// hand in scripted tools, a fake clock, fixed names and clients aimed at their peers.
struct InstallPlatform {
  const platform::Machine& machine;
  platform::ToolRunner& tools;
  common::time::Clock& clock;
  common::random::RandomSource& random;
  platform::EnvironmentLookup environment;
  std::function<std::vector<platform::NetworkInterface>()> network_interfaces;
  // Every client of the store registration, the identity service, the device sign-in, the
  // store key lookup and the main instance's gate.
  net::HttpClientFactory http_clients;
  // The computer's name, as a registration names the server.
  std::function<std::string()> computer_name;
  // The dotted IPv4 address of the outbound interface, or "" when there is none.
  std::function<std::string()> outbound_ipv4;
};

}  // namespace morvantel::core::orchestration
