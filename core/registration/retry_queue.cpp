#include "core/registration/retry_queue.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/text/unicode_text.h"
#include "core/net/credential_transport.h"
#include "core/net/http_errors.h"
#include "core/registration/retry_queue_rules.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::registration {
namespace {

namespace documents = serialization::retry_queue_documents;
using common::time::kMaxTicks;
using common::time::kTicksPerSecond;

// The queue whose timer pass runs on this thread, if any: re-arming from inside that pass
// must not wait for the pass itself.
thread_local const RetryQueue* t_queue_in_timer_pass = nullptr;

// A file, or a link that may lead to one (the read tells: one to a folder reads as nothing).
bool IsFile(const std::filesystem::path& path) {
  try {
    const std::filesystem::file_type type = common::fs::Files().Status(path).type();
    return type == std::filesystem::file_type::regular ||
           type == std::filesystem::file_type::symlink;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

// The file's bytes; nothing when it is missing or cannot be read.
std::optional<std::string> ReadFileText(const std::filesystem::path& path) {
  if (!IsFile(path)) return std::nullopt;
  return common::fs::TryReadWholeFile(path);
}

bool IsWaiting(const PendingWebhook& entry) {
  return !entry.IsUnread() && !IsParked(entry);
}

bool SameInstanceId(const std::string& a, const std::string& b) {
  return common::text::EqualsIgnoreCaseInvariant(a, b);
}

std::vector<PendingWebhook> LoadQueueFile(const std::filesystem::path& queue_file,
                                          const common::time::Clock& clock) {
  const std::optional<std::string> text = ReadFileText(queue_file);
  if (!text) return {};
  return documents::ReadQueueFile(*text, clock);
}

void SaveQueueFile(const std::filesystem::path& queue_file,
                   const std::vector<PendingWebhook>& entries, const common::time::Clock& clock) {
  const std::optional<std::string> existing = ReadFileText(queue_file);
  const std::string text = documents::ComposeQueueFile(
      existing ? std::optional<std::string_view>(*existing) : std::nullopt, entries, clock);
  if (queue_file.has_parent_path()) common::fs::Files().CreateFolders(queue_file.parent_path());
  // Owner-only: the file may be the saved session's.
  common::fs::WriteFileAtomically(queue_file, text, common::fs::FilePermissions::OwnerOnly);
}

bool IsEntryOf(const PendingWebhook& entry, const std::string& id) {
  return entry.Payload && entry.Payload->InstanceId &&
         SameInstanceId(*entry.Payload->InstanceId, id);
}

}  // namespace

RetryQueue::RetryQueue(std::filesystem::path queue_file, InstanceRegisterWebhook& webhook,
                       common::time::Clock& clock, OneShotTimers& timers, std::ostream& errors)
    : queue_file_(std::move(queue_file)),
      webhook_(webhook),
      clock_(clock),
      timers_(timers),
      errors_(errors) {}

RetryQueue::~RetryQueue() {
  StopTimer();
}

void RetryQueue::StopTimer() {
  std::unique_ptr<OneShotTimer> pending;
  std::unique_ptr<OneShotTimer> finished;
  {
    std::lock_guard lock(timer_mutex_);
    closing_ = true;
    pending = std::move(timer_);
    finished = std::move(finished_timer_);
  }
  // Released outside the lock: a pass that is still running re-arms through it on the way
  // out, and is waited for here.
}

const serialization::JsonOptionSet& RetryQueue::ReadingOptions() {
  return serialization::OwnerJsonOptions::QueueFile();
}

const serialization::JsonOptionSet& RetryQueue::DocumentWriteOptions() {
  return serialization::OwnerJsonOptions::QueueFileWrite();
}

const serialization::JsonOptionSet& RetryQueue::ListWriteOptions() {
  return serialization::OwnerJsonOptions::QueueList();
}

common::time::DateTimeOffset RetryQueue::DueAfter(int seconds) const {
  const std::int64_t now = clock_.UtcNowTicks();
  const std::int64_t delay = static_cast<std::int64_t>(seconds) * kTicksPerSecond;
  return common::time::OffsetAtUtc(now > kMaxTicks - delay ? kMaxTicks : now + delay);
}

void RetryQueue::EnqueueAsync(const serialization::InstanceRegistrationPayload& payload,
                              std::stop_token /*cancellation*/) {
  PendingWebhook entry{.Payload = payload, .Attempt = 0, .NextAt = DueAfter(BackoffSeconds[0])};
  AppendAndSave(std::move(entry));
  ScheduleNext(BackoffSeconds[0]);
}

void RetryQueue::AppendAndSave(PendingWebhook entry) {
  std::vector<PendingWebhook> entries = Load();
  const std::optional<std::string>& id =
      entry.Payload ? entry.Payload->InstanceId : std::optional<std::string>();
  if (id && !common::text::IsBlank(*id)) {
    std::erase_if(entries, [&](const PendingWebhook& queued) { return IsEntryOf(queued, *id); });
  }
  entries.push_back(std::move(entry));
  Save(entries);
}

std::vector<DeliveredRegistration> RetryQueue::TryOnceAsync(std::stop_token cancellation) {
  const std::vector<PendingWebhook> entries = Load();
  if (entries.empty()) return {};

  std::vector<DeliveredRegistration> delivered;
  std::vector<PendingWebhook> kept;
  kept.reserve(entries.size());
  for (PendingWebhook entry : entries) {
    const bool due = !entry.IsUnread() && !cancellation.stop_requested() &&
                     clock_.UtcNowTicks() >= entry.NextAt.UtcTicks();
    try {
      if (due && Resend(entry, cancellation, delivered)) continue;
    } catch (const net::HttpCancelledError&) {
      // Stopped before the store could answer: no attempt was used up.
    }
    kept.push_back(std::move(entry));
  }

  Save(kept);
  // A sender that can send nothing would only wake the timer to refuse again.
  const int next = NearestBackoffSeconds(kept);
  if (next > 0 && !webhook_.UnsendableReason()) ScheduleNext(next);
  return delivered;
}

bool RetryQueue::Resend(PendingWebhook& entry, const std::stop_token& cancellation,
                        std::vector<DeliveredRegistration>& delivered) {
  // A send that cannot be made is no attempt: the entry keeps its count and its due time.
  if (std::optional<std::string> unsendable = webhook_.UnsendableReason()) {
    entry.Reason = std::move(unsendable);
    return false;
  }
  entry.Reason.reset();
  try {
    RegisterOutcome outcome = webhook_.NotifyAsync(entry.Payload, cancellation);
    if (outcome.Success) {
      delivered.push_back({.InstanceId = entry.Payload ? entry.Payload->InstanceId : std::nullopt,
                           .InstanceJwt = std::move(outcome.InstanceJwt),
                           .Payload = entry.Payload});
      return true;
    }
  } catch (const net::HttpCancelledError&) {
    throw;
  } catch (const net::CredentialTransportError&) {
    entry.Reason = InstanceRegisterWebhook::InsecureTransportReason(webhook_.register_url());
    return false;
  } catch (const std::exception&) {
    // An error that arrives after a cancellation is the cancellation's doing.
    if (cancellation.stop_requested()) throw net::HttpCancelledError("The re-send was cancelled.");
    // Unreachable store, time-out, a refused credential: a failed re-send like a refusal.
  }
  // A hand-edited count must neither overflow nor index outside the schedule.
  if (entry.Attempt < std::numeric_limits<std::int32_t>::max()) ++entry.Attempt;
  entry.NextAt =
      entry.Attempt < kMaxAttempts
          ? DueAfter(BackoffSeconds[static_cast<std::size_t>(std::max(entry.Attempt, 0))])
          : serialization::kParkedNextAt;
  return false;
}

std::vector<DeliveredRegistration> RetryQueue::TakeTimerDeliveries() {
  std::lock_guard lock(deliveries_mutex_);
  return std::exchange(timer_deliveries_, {});
}

std::vector<PendingWebhook> RetryQueue::Load() const {
  return LoadQueueFile(queue_file_, clock_);
}

void RetryQueue::Save(const std::vector<PendingWebhook>& entries) const {
  SaveQueueFile(queue_file_, entries, clock_);
}

int DropQueuedRegistrations(const std::filesystem::path& queue_file, std::string_view instance_id,
                            const common::time::Clock& clock) {
  if (common::text::IsBlank(instance_id)) return 0;
  std::vector<PendingWebhook> entries = LoadQueueFile(queue_file, clock);
  const std::string id(instance_id);
  const auto dropped =
      std::erase_if(entries, [&](const PendingWebhook& entry) { return IsEntryOf(entry, id); });
  if (dropped == 0) return 0;
  const std::optional<std::string> existing = ReadFileText(queue_file);
  const bool holdsNothingElse = entries.empty() && existing &&
                                IsEmptiedQueueText(documents::ComposeQueueFile(
                                    std::optional<std::string_view>(*existing), {}, clock));
  if (holdsNothingElse) {
    // A queue file with nothing left in it is no record of anything.
    common::fs::Files().Remove(queue_file);
  } else {
    SaveQueueFile(queue_file, entries, clock);
  }
  return static_cast<int>(dropped);
}

bool IsEmptiedQueueText(std::string_view text) {
  common::json::Value document;
  try {
    document = common::json::Parse(text);
  } catch (const std::exception&) {
    return false;
  }
  if (!document.is_object() || document.members().size() != 1) return false;
  const common::json::Member& only = document.members().front();
  return only.name == documents::kPendingWebhooksMember && only.value.is_array() &&
         only.value.items().empty();
}

bool RemoveEmptiedQueue(const std::filesystem::path& queue_file) {
  if (!IsFile(queue_file)) return false;
  const std::optional<std::string> text = common::fs::TryReadWholeFile(queue_file);
  if (!text || !IsEmptiedQueueText(*text)) return false;
  common::fs::Files().Remove(queue_file);
  return true;
}

int RetryQueue::NearestBackoffSeconds(const std::vector<PendingWebhook>& entries) const {
  std::optional<std::int64_t> earliest;
  for (const PendingWebhook& entry : entries) {
    if (!IsWaiting(entry)) continue;
    const std::int64_t at = entry.NextAt.UtcTicks();
    if (!earliest || at < *earliest) earliest = at;
  }
  if (!earliest) return 0;
  const std::int64_t seconds = (*earliest - clock_.UtcNowTicks()) / kTicksPerSecond;
  if (seconds <= 0) return 1;
  return static_cast<int>(
      std::min<std::int64_t>(seconds, std::numeric_limits<std::int32_t>::max()));
}

void RetryQueue::ScheduleNext(int seconds) {
  std::unique_ptr<OneShotTimer> released;
  std::unique_ptr<OneShotTimer> joinable;
  {
    std::lock_guard lock(timer_mutex_);
    if (closing_) return;
    released = std::move(timer_);
    if (released && t_queue_in_timer_pass == this) {
      // The timer running this pass: it ends with the pass. The one kept from an earlier
      // pass has ended by now and can be joined.
      joinable = std::move(finished_timer_);
      finished_timer_ = std::move(released);
    }
  }
  released.reset();
  joinable.reset();
  std::lock_guard lock(timer_mutex_);
  if (closing_) return;
  timer_ = timers_.Start(std::chrono::seconds(seconds), [this] { RunTimerPass(); });
}

void RetryQueue::RunTimerPass() {
  t_queue_in_timer_pass = this;
  try {
    std::vector<DeliveredRegistration> delivered = TryOnceAsync();
    std::lock_guard lock(deliveries_mutex_);
    for (DeliveredRegistration& registration : delivered) {
      timer_deliveries_.push_back(std::move(registration));
    }
  } catch (const std::exception& error) {
    // Nobody awaits a timer's pass; the file stays as it was and the next run or the
    // retry-register verb tries again.
    errors_ << "[RetryQueue] retry pass failed: " << error.what() << '\n';
  }
  t_queue_in_timer_pass = nullptr;
}

}  // namespace morvantel::core::registration
