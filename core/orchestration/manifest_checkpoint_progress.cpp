/*
 * Passes deployment lines on to an inner sink and runs a callback on registration lines, with a
 * flag under a mutex letting one callback run at a time.
 */
#include "core/orchestration/manifest_checkpoint_progress.h"

#include <utility>

namespace morvantel::core::orchestration {

namespace {

constexpr std::string_view kServiceRegistrationPrefix = "[svc] ";
constexpr std::string_view kHostCreationPrefix = "[host] create:";

}  // namespace

ManifestCheckpointProgress::ManifestCheckpointProgress(logging::ProgressSink* inner,
                                                       std::function<void()> action)
    : inner_(inner), action_(std::move(action)) {}

bool ManifestCheckpointProgress::IsRegistrationEvent(std::string_view message) {
  return message.starts_with(kServiceRegistrationPrefix) ||
         message.starts_with(kHostCreationPrefix);
}

void ManifestCheckpointProgress::Report(std::string_view message) {
  ReportTo(inner_, message);
  if (!IsRegistrationEvent(message)) return;
  {
    // The lock covers only the flag, not the callback, so a line reported from inside the callback
    // finds busy_ set and returns instead of deadlocking on gate_.
    const std::lock_guard<std::mutex> lock(gate_);
    if (busy_) return;
    busy_ = true;
  }
  try {
    if (action_) action_();
  } catch (...) {
    // A checkpoint that cannot be written must not stop the deployment it records.
  }
  const std::lock_guard<std::mutex> lock(gate_);
  busy_ = false;
}

}  // namespace morvantel::core::orchestration
