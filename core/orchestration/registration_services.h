#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/net/http_client.h"
#include "core/net/http_client_factory.h"
#include "core/orchestration/install_platform.h"
#include "core/registration/instance_register_webhook.h"
#include "core/registration/one_shot_timer.h"
#include "core/registration/retry_queue.h"

namespace morvantel::core::orchestration {

// Keeps the retry queue of each deferred registration alive, with the sender it re-sends
// through, so that the queue's timer can still re-send while the process lives after the
// install step that queued it has returned.
class RetryQueueKeeper {
 public:
  // The queues read the clock and arm their timers from `timers`; both outlive the keeper.
  RetryQueueKeeper(common::time::Clock& clock, registration::OneShotTimers& timers);
  // Each queue goes before its sender; a pass already under way is waited for.
  ~RetryQueueKeeper();
  RetryQueueKeeper(const RetryQueueKeeper&) = delete;
  RetryQueueKeeper& operator=(const RetryQueueKeeper&) = delete;

  // A queue over the file that re-sends through the sender; both live as long as the keeper.
  registration::RetryQueue& Keep(std::unique_ptr<registration::InstanceRegisterWebhook> sender,
                                 const std::filesystem::path& queue_file);

  // Adds the entry to the queue file (replacing one of the same instance) under the
  // keeper's clock, with no timer armed and nothing kept: a registration that could not
  // be sent waits there for a run of the retry-register verb. Failures to write escape.
  void AppendUnarmed(const std::filesystem::path& queue_file, serialization::PendingWebhook entry);

  // Stops every kept queue's re-sends (a pass under way is waited for) and hands back what
  // their timers' passes delivered, in delivery order; the queues are kept no longer.
  std::vector<registration::DeliveredRegistration> StopAndTakeDeliveries();

 private:
  struct Kept {
    std::unique_ptr<registration::InstanceRegisterWebhook> sender;
    std::unique_ptr<registration::RetryQueue> queue;
  };

  common::time::Clock& clock_;
  registration::OneShotTimers& timers_;
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

// What the store and federation registration steps reach beyond the run's options: the
// clock, the random source a new instance id is drawn from, this machine's name and
// outbound address, how HTTP clients are made and where deferred registrations wait. An
// install makes them from its platform (PlatformRegistrationServices); tests hand in fakes
// and short limits.
struct RegistrationServices {
  // A new HTTP client whose requests are limited to the given time.
  using HttpClientFactory = net::HttpClientFactory;

  // The store registration and the identity service's requests each get this long.
  static constexpr std::chrono::milliseconds kStoreRequestTimeLimit = std::chrono::seconds{30};
  static constexpr std::chrono::milliseconds kIdentityRequestTimeLimit = std::chrono::seconds{30};
  // The store key lookup runs on a client like the framework downloads' own.
  static constexpr std::chrono::milliseconds kFrameworkClientTimeLimit = std::chrono::seconds{60};

  common::time::Clock& clock;
  common::random::RandomSource& random;
  // The computer's name, as a registration names the server.
  std::function<std::string()> computer_name;
  // The dotted IPv4 address of the outbound interface, or "" when there is none.
  std::function<std::string()> outbound_ipv4;
  // Every client of the registrations: the store registration (and the retry queue's
  // re-sends through it), the identity service's client-credentials request, the device
  // sign-in, the store key lookup and the main instance's gate.
  HttpClientFactory http_clients;
  RetryQueueKeeper& retry_queues;
  // A folder of this machine as Windows names it ("D:\Apps"), for the commands the operator
  // is told to run; none: the folder as it is spelt (a machine whose folders are Windows' own).
  std::function<std::string(const std::filesystem::path& folder)> windows_path = {};
  std::chrono::milliseconds store_request_time_limit = kStoreRequestTimeLimit;
  std::chrono::milliseconds identity_request_time_limit = kIdentityRequestTimeLimit;
};

// The registration services of an install over its platform: its clock, random source,
// computer name, outbound address and HTTP clients, and retry timers on threads of their
// own that pause through that clock. Deferred registrations keep re-sending as
// long as this object lives; the platform outlives it.
class PlatformRegistrationServices {
 public:
  explicit PlatformRegistrationServices(const InstallPlatform& platform);
  PlatformRegistrationServices(const PlatformRegistrationServices&) = delete;
  PlatformRegistrationServices& operator=(const PlatformRegistrationServices&) = delete;

  const RegistrationServices& services() const { return services_; }

 private:
  // Made in this order so that they go in the reverse one: the queues (waiting for a pass
  // under way) before the timers they were armed from.
  registration::ClockThreadTimers timers_;
  RetryQueueKeeper keeper_;
  RegistrationServices services_;
};

}  // namespace morvantel::core::orchestration
