#pragma once

#include <mutex>
#include <string_view>

#include "core/logging/progress_sink.h"

namespace morvantel::core::logging {

// Hands the lines of work that runs on several threads at once (parallel downloads) to one
// sink, a line at a time, so that a sink written for one caller never sees two at once.
class SerialProgressSink final : public ProgressSink {
 public:
  explicit SerialProgressSink(ProgressSink* inner) : inner_(inner) {}

  void Report(std::string_view line) override {
    const std::lock_guard<std::mutex> lock(gate_);
    ReportTo(inner_, line);
  }

  // Null when there is no sink to serve, so that callers pass "no progress" on as it was.
  ProgressSink* OrNull() { return inner_ != nullptr ? this : nullptr; }

 private:
  ProgressSink* inner_;
  std::mutex gate_;
};

}  // namespace morvantel::core::logging
