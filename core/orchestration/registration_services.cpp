#include "core/orchestration/registration_services.h"

#include <utility>

#include "core/federation/federation_register_client.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_options.h"
#include "core/serialization/registration_records.h"

namespace morvantel::core::orchestration {

RetryQueueKeeper::RetryQueueKeeper(common::time::Clock& clock, registration::OneShotTimers& timers)
    : clock_(clock), timers_(timers) {}

RetryQueueKeeper::~RetryQueueKeeper() {
  std::vector<Kept> kept;
  {
    std::lock_guard lock(mutex_);
    kept = std::move(kept_);
  }
  // Released outside the lock: a queue waits here for a pass of its own timer.
  for (Kept& entry : kept) entry.queue.reset();
}

registration::RetryQueue& RetryQueueKeeper::Keep(
    std::unique_ptr<registration::InstanceRegisterWebhook> sender,
    const std::filesystem::path& queue_file) {
  auto queue = std::make_unique<registration::RetryQueue>(queue_file, *sender, clock_, timers_);
  std::lock_guard lock(mutex_);
  kept_.push_back(Kept{std::move(sender), std::move(queue)});
  return *kept_.back().queue;
}

void RetryQueueKeeper::AppendUnarmed(const std::filesystem::path& queue_file,
                                     serialization::PendingWebhook entry) {
  // The queue only writes the file here, so it never sends through its webhook.
  registration::InstanceRegisterWebhook unused("", "", {});
  registration::RetryQueue(queue_file, unused, clock_, timers_).AppendAndSave(std::move(entry));
}

PlatformRegistrationServices::PlatformRegistrationServices(const InstallPlatform& platform)
    : timers_(platform.clock),
      keeper_(platform.clock, timers_),
      services_{
          .clock = platform.clock,
          .computer_name = [] { return serialization::ThisMachineName(); },
          .outbound_ipv4 = [] { return federation::FederationRegisterClient::ResolveLocalIPv4(); },
          .http_clients =
              [](std::chrono::milliseconds time_limit) -> std::unique_ptr<net::HttpClient> {
            net::HttpClientOptions options;
            options.time_limits = net::HttpTimeLimits{.connect = time_limit, .overall = time_limit};
            return std::make_unique<net::CurlHttpClient>(std::move(options));
          },
          .retry_queues = keeper_,
      } {}

}  // namespace morvantel::core::orchestration
