#pragma once

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/orchestration/install_platform.h"
#include "platform/machine/environment.h"
#include "platform/machine/machine.h"
#include "platform/process/tool_runner.h"

namespace morvantel::frontend {

// The install platform of a real run: the machine and the tools that see it, the
// program's clock and random source, the environment as Windows shows it to the install,
// and this machine's own network interfaces, host name and outbound route, with HTTP
// clients under normal CA verification. The machine, tools, clock and random source
// outlive the platform.
core::orchestration::InstallPlatform ProcessInstallPlatform(
    const platform::Machine& machine, platform::ToolRunner& tools, common::time::Clock& clock,
    common::random::RandomSource& random, platform::EnvironmentLookup environment);

}  // namespace morvantel::frontend
