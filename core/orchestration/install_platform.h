#pragma once

#include <functional>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/net/network_interfaces.h"
#include "platform/process/tool_runner.h"

namespace morvantel::core::orchestration {

// What the install's own steps read and run on this machine: the machine's folders, the
// outside tools (the runtime host, sc.exe, appcmd.exe), the one clock of every pause, the
// random source of every generated secret, name and back-off jitter, the
// environment as Windows would show it and the network interfaces of the access summary.
// The front end hands in the process's own; tests hand in scripted tools and a fake clock.
struct InstallPlatform {
  const platform::Machine& machine;
  platform::ToolRunner& tools;
  common::time::Clock& clock;
  common::random::RandomSource& random;
  platform::EnvironmentLookup environment = platform::ProcessEnvironmentLookup();
  std::function<std::vector<platform::NetworkInterface>()> network_interfaces = [] {
    return platform::SystemNetworkInterfaces().List();
  };
};

}  // namespace morvantel::core::orchestration
