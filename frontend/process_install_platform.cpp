/*
 * Builds the install platform from the caller's objects and from callables that query this
 * machine. Building it looks nothing up: the interfaces, computer name and outbound address are
 * fetched when their callable runs. Each call for an HTTP client makes a new one, owned by the
 * caller.
 */
#include "frontend/process_install_platform.h"

#include <memory>
#include <utility>

#include "core/federation/federation_register_client.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_options.h"
#include "core/serialization/registration_records.h"
#include "platform/net/network_interfaces.h"

namespace morvantel::frontend {

core::orchestration::InstallPlatform ProcessInstallPlatform(
    const platform::Machine& machine, platform::ToolRunner& tools, common::time::Clock& clock,
    common::random::RandomSource& random, platform::EnvironmentLookup environment) {
  return core::orchestration::InstallPlatform{
      .machine = machine,
      .tools = tools,
      .clock = clock,
      .random = random,
      .environment = std::move(environment),
      .network_interfaces = [] { return platform::SystemNetworkInterfaces().List(); },
      .http_clients =
          [](std::chrono::milliseconds time_limit) -> std::unique_ptr<core::net::HttpClient> {
        core::net::HttpClientOptions options;
        // A limit of 5000 ms sets both connect and overall to 5000 ms, so connecting has no
        // shorter limit of its own.
        options.time_limits =
            core::net::HttpTimeLimits{.connect = time_limit, .overall = time_limit};
        return std::make_unique<core::net::CurlHttpClient>(std::move(options));
      },
      .computer_name = [] { return core::serialization::ThisMachineName(); },
      .outbound_ipv4 =
          [] { return core::federation::FederationRegisterClient::ResolveLocalIPv4(); },
  };
}

}  // namespace morvantel::frontend
