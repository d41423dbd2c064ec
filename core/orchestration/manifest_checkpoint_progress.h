#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "core/logging/progress_sink.h"

namespace morvantel::core::orchestration {

// The sink of the host deployment: every line goes on to the inner sink, and each line
// that says a service or host is being registered rewrites the install manifest, so that a
// deployment that dies half-way still leaves a manifest from which the uninstaller can
// remove what was registered. A line that arrives while a rewrite runs starts none (lines
// are not queued); a failing rewrite is swallowed.
class ManifestCheckpointProgress final : public logging::ProgressSink {
 public:
  ManifestCheckpointProgress(logging::ProgressSink* inner, std::function<void()> action);

  void Report(std::string_view message) override;

  // Begins, exactly, with "[svc] " or "[host] create:".
  static bool IsRegistrationEvent(std::string_view message);

 private:
  logging::ProgressSink* inner_;
  std::function<void()> action_;
  std::mutex gate_;
  bool busy_ = false;
};

}  // namespace morvantel::core::orchestration
