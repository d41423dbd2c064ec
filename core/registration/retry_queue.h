#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/time/clock.h"
#include "core/registration/instance_register_webhook.h"
#include "core/registration/one_shot_timer.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/registration_records.h"

namespace morvantel::core::registration {

using serialization::PendingWebhook;

// A queued registration that a pass delivered: the store's instance token is the bearer
// token of the instance's base-application install, so the pass hands it back, with the
// payload that was sent (its tenant and organisation go into the account binding, and it
// can be queued again when what the install deferred cannot be finished yet).
struct DeliveredRegistration {
  std::optional<std::string> InstanceId;
  std::optional<std::string> InstanceJwt;  // a secret: never logged or shown
  std::optional<serialization::InstanceRegistrationPayload> Payload = std::nullopt;

  friend bool operator==(const DeliveredRegistration&, const DeliveredRegistration&) = default;
};

// The registrations that could not be delivered, kept in a file ("register-queue.json" in
// the install directory's "Setup" folder, or the saved-session file that once held them)
// and re-sent on a fixed back-off while the process lives. Every other member of the file
// is carried through each rewrite. An entry leaves the file only by a successful re-send or
// when a later enqueue of the same instance replaces it; after five failed re-sends it is
// parked and never sent again by the queue.
//
// The queue does not lock its file: within one process its operations follow one another
// (the install enqueues once, before any timer runs, and a pass re-arms the timer only
// after it has saved).
// Removes every queued registration of the instance id (ignoring letter case) from the queue
// file, keeping its other entries and members, and the file itself when nothing else is
// left in it; answers how many went. A missing, empty or unreadable queue, and a blank id,
// are left as they are. Failures to write the file escape.
int DropQueuedRegistrations(const std::filesystem::path& queue_file, std::string_view instance_id,
                            const common::time::Clock& clock);

// Whether a queue file's text is the record of nothing: one object whose only member is an
// empty "pendingWebhooks" list, as a pass that delivered every entry, or an uninstall that
// dropped the last one, leaves it. Anything else in it (an entry, any other member, text
// that does not read as JSON) makes it a record to keep.
bool IsEmptiedQueueText(std::string_view text);
// Removes the queue file when it is such a record of nothing; whether it did. A file that
// is not there, or cannot be read, is left alone; a failure to remove it escapes.
bool RemoveEmptiedQueue(const std::filesystem::path& queue_file);

class RetryQueue {
 public:
  // Entry 0 is the delay after an enqueue; entry n the delay after the n-th failed re-send.
  static constexpr std::array<int, 5> BackoffSeconds{30, 120, 600, 3600, 21600};
  // Failed re-sends after which an entry is parked.
  static constexpr std::int32_t kMaxAttempts = 5;

  // Re-sends through the webhook, which must outlive the queue, as do the clock and the
  // timers; a pass started by a timer that fails writes one line to the error stream.
  RetryQueue(std::filesystem::path queue_file, InstanceRegisterWebhook& webhook,
             common::time::Clock& clock, OneShotTimers& timers, std::ostream& errors = std::cerr);
  // Drops a pending timer; a pass already under way is waited for.
  ~RetryQueue();
  RetryQueue(const RetryQueue&) = delete;
  RetryQueue& operator=(const RetryQueue&) = delete;

  // Queues one failed registration, due 30 s from now, and arms the timer for then. An entry
  // of the same instance id (ignoring letter case) is replaced; blank ids never replace
  // each other. The cancellation is not used. Failures to write the file escape.
  void EnqueueAsync(const serialization::InstanceRegistrationPayload& payload,
                    std::stop_token cancellation = {});

  // One pass over the file: due entries are re-sent in file order; a success drops the
  // entry and hands back its instance token, a failure (refusal, transport, time-out)
  // moves it to its next back-off or parks it. A cancellation is not the store's answer:
  // the entry it interrupts, and every entry after it, keeps its attempt count and due
  // time. A send the webhook cannot make (its credential may not travel to the register
  // address) is no attempt either: the entry keeps its count and due time and carries the
  // reason, and no timer is armed for it. Entries that could not be read are kept as they
  // stood and never sent. The file is
  // rewritten (even unchanged) and the timer armed for the nearest waiting entry. An empty
  // or unreadable queue ends the pass without writing anything. Failures to write the file
  // escape. A pass started by the timer keeps what it delivered for TakeTimerDeliveries.
  std::vector<DeliveredRegistration> TryOnceAsync(std::stop_token cancellation = {});

  // What the timer's passes delivered since the last call, in delivery order.
  std::vector<DeliveredRegistration> TakeTimerDeliveries();

  // Drops the pending timer and arms none again; a pass under way is waited for, so that
  // what it delivers is there for TakeTimerDeliveries afterwards.
  void StopTimer();

  // The entries of the file in file order, an element that does not read as an entry as
  // an unread one (kept raw); a missing, blank or non-JSON file gives none.
  std::vector<PendingWebhook> Load() const;
  // Writes the entries under "pendingWebhooks", keeping the file's other members when it
  // still reads as an object. The file is written whole (owner-only: it may be the saved
  // session's file) and its folder made when missing.
  void Save(const std::vector<PendingWebhook>& entries) const;
  void AppendAndSave(PendingWebhook entry);
  // Releases the current timer and arms a new one, `seconds` from now.
  void ScheduleNext(int seconds);
  // Whole seconds until the earliest entry that is not parked (at least 1); 0 when there is
  // none.
  int NearestBackoffSeconds(const std::vector<PendingWebhook>& entries) const;

  const std::filesystem::path& queue_file() const { return queue_file_; }

  // Reading the file as a map of raw members (declared names, exact), writing it as a whole
  // (indented), and writing the list (camelCase, indented).
  static const serialization::JsonOptionSet& ReadingOptions();
  static const serialization::JsonOptionSet& DocumentWriteOptions();
  static const serialization::JsonOptionSet& ListWriteOptions();

 private:
  void RunTimerPass();
  common::time::DateTimeOffset DueAfter(int seconds) const;

  std::filesystem::path queue_file_;
  InstanceRegisterWebhook& webhook_;
  common::time::Clock& clock_;
  OneShotTimers& timers_;
  std::ostream& errors_;

  // Resends one due entry: true when the store took it (delivered is then filled), false
  // after a failed attempt (the entry moves on in its schedule). Throws
  // net::HttpCancelledError, leaving the entry as it was, when the run was cancelled.
  bool Resend(PendingWebhook& entry, const std::stop_token& cancellation,
              std::vector<DeliveredRegistration>& delivered);

  // Guards only the timer handles: a timer's own pass re-arms from another thread.
  std::mutex timer_mutex_;
  std::unique_ptr<OneShotTimer> timer_;
  // The timer whose callback released itself by re-arming; kept until it can be joined.
  std::unique_ptr<OneShotTimer> finished_timer_;
  bool closing_ = false;

  std::mutex deliveries_mutex_;
  std::vector<DeliveredRegistration> timer_deliveries_;
};

}  // namespace morvantel::core::registration
