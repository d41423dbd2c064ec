#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/telemetry/span_exporter.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::telemetry {

// What a RecordingExporter saw; shared, because the processor owns the exporter.
struct ExportLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> batches;  // span names per export
  std::vector<SpanData> spans;
  int shutdowns = 0;
  ExportResult answer = ExportResult::kSuccess;
  // While closed, an export waits inside Export (after announcing itself).
  bool gate_open = true;
  int exports_entered = 0;

  std::vector<std::string> Names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const SpanData& span : spans) names.push_back(span.name);
    return names;
  }

  // Waits for an event that the code under test must bring about by itself; the bound
  // only keeps a broken build from hanging.
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, morvantel::testing::Scaled(std::chrono::seconds{10}), predicate);
  }

  void OpenGate() {
    std::lock_guard lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
};

class RecordingExporter final : public SpanExporter {
 public:
  explicit RecordingExporter(std::shared_ptr<ExportLog> log) : log_(std::move(log)) {}

  ExportResult Export(std::span<const SpanData> spans) override {
    std::unique_lock lock(log_->mutex);
    ++log_->exports_entered;
    log_->changed.notify_all();
    log_->changed.wait(lock, [&] { return log_->gate_open; });
    std::vector<std::string> names;
    for (const SpanData& span : spans) {
      names.push_back(span.name);
      log_->spans.push_back(span);
    }
    log_->batches.push_back(std::move(names));
    log_->changed.notify_all();
    return log_->answer;
  }

  void Shutdown() override {
    std::lock_guard lock(log_->mutex);
    ++log_->shutdowns;
  }

 private:
  std::shared_ptr<ExportLog> log_;
};

}  // namespace morvantel::core::telemetry
