/*
 * Holds retry queues together with the senders they re-send through, and assembles the bundle of
 * services the registration steps use. Keep adds a pair under the mutex; StopAndTakeDeliveries and
 * the destructor move the whole list out under it and release the queues with it unlocked. The
 * bundle refers to the keeper and the keeper to the timers, so one object builds them in
 * dependency order.
 */
#include "core/orchestration/registration_services.h"

#include <utility>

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
  // The queue is given the sender by reference, so it is built before the pointer is moved; the
  // move leaves the sender object where it is.
  auto queue = std::make_unique<registration::RetryQueue>(queue_file, *sender, clock_, timers_);
  std::lock_guard lock(mutex_);
  kept_.push_back(Kept{std::move(sender), std::move(queue)});
  // The queue is on the heap, so this reference survives growth of kept_ and ends when the keeper
  // releases the queue.
  return *kept_.back().queue;
}

void RetryQueueKeeper::AppendUnarmed(const std::filesystem::path& queue_file,
                                     serialization::PendingWebhook entry) {
  // The queue only writes the file here, so it never sends through its webhook.
  registration::InstanceRegisterWebhook unused("", "", {});
  registration::RetryQueue(queue_file, unused, clock_, timers_).AppendAndSave(std::move(entry));
}

std::vector<registration::DeliveredRegistration> RetryQueueKeeper::StopAndTakeDeliveries() {
  std::vector<Kept> kept;
  {
    std::lock_guard lock(mutex_);
    kept = std::move(kept_);
  }
  std::vector<registration::DeliveredRegistration> delivered;
  for (Kept& entry : kept) {
    // Stopped before the deliveries are taken, so that no later pass can add one that would be
    // lost with the queue.
    entry.queue->StopTimer();
    for (registration::DeliveredRegistration& one : entry.queue->TakeTimerDeliveries()) {
      delivered.push_back(std::move(one));
    }
    entry.queue.reset();
  }
  return delivered;
}

PlatformRegistrationServices::PlatformRegistrationServices(const InstallPlatform& platform)
    : timers_(platform.clock),
      keeper_(platform.clock, timers_),
      services_{
          .clock = platform.clock,
          .random = platform.random,
          .computer_name = platform.computer_name,
          .outbound_ipv4 = platform.outbound_ipv4,
          .http_clients = platform.http_clients,
          .retry_queues = keeper_,
          .windows_path =
              [&machine = platform.machine](const std::filesystem::path& folder) {
                return machine.ToWindowsPath(folder);
              },
      } {}

}  // namespace morvantel::core::orchestration
