#pragma once

// The registration steps' outside world for a test: a fake clock, a seeded random source
// (for a new instance id), a fixed computer name
// and outbound address, real HTTP clients (trusting the test CA when one is given), and
// retry timers that only record what was armed.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "common/random/random_source.h"
#include "common/time/date_time.h"
#include "common/time/fake_clock.h"
#include "core/net/curl_http_client.h"
#include "core/options/installation_options.h"
#include "core/orchestration/registration_services.h"
#include "tests/core/registration/store_registration_test_support.h"
#include "tests/support/instance_names.h"
#include "tests/support/temp_dir.h"

namespace morvantel::core::orchestration::registration_test {

inline constexpr std::string_view kComputerName = "SRV-BERLIN";
inline constexpr std::string_view kOutboundAddress = "10.20.30.40";
// 2026-03-01T08:15:00Z
inline constexpr std::int64_t kNow = registration::store_test::kStart;

class TestServices {
 public:
  explicit TestServices(std::string extra_ca_pem = "")
      : keeper_(clock_, timers_),
        services_{
            .clock = clock_,
            .random = random_,
            .computer_name = [] { return std::string(kComputerName); },
            .outbound_ipv4 = [this] { return outbound_ipv4_; },
            .http_clients = [extra_ca_pem](std::chrono::milliseconds limit)
                -> std::unique_ptr<net::HttpClient> {
              net::HttpClientOptions options;
              options.time_limits = net::HttpTimeLimits{.connect = limit, .overall = limit};
              options.extra_ca_pem = extra_ca_pem;
              return std::make_unique<net::CurlHttpClient>(std::move(options));
            },
            .retry_queues = keeper_,
        } {}

  const RegistrationServices& services() const { return services_; }
  RegistrationServices& services() { return services_; }
  common::time::FakeClock& clock() { return clock_; }
  common::random::RandomSource& random() { return random_; }
  registration::store_test::FakeTimers& timers() { return timers_; }
  void SetOutboundAddress(std::string address) { outbound_ipv4_ = std::move(address); }

 private:
  common::time::FakeClock clock_{kNow};
  common::random::SeededRandomSource random_{27};
  registration::store_test::FakeTimers timers_;
  RetryQueueKeeper keeper_;
  std::string outbound_ipv4_{kOutboundAddress};
  RegistrationServices services_;
};

// A run's options over a scratch install directory: a secondary-free main install named
// "Default" owned by "acme".
inline void UseInstallDir(InstallationOptions& options,
                          const morvantel::testing::TempDir& scratch) {
  options.InstallDir = (scratch / "Morvantel").string();
  options.InstanceName = morvantel::testing::ParsedName("Default");
  options.OwnerAccount = "acme";
  options.NoInteractiveAuth = true;
}

}  // namespace morvantel::core::orchestration::registration_test
