#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/logging/progress_sink.h"

namespace morvantel::testing {

// A progress sink that triggers a stop request as the first line beginning with the prefix
// is reported, as an operator's Ctrl-C at that moment would; with an empty prefix the
// request stands from the start. Keeps every line, in order.
class StoppingSink final : public core::logging::ProgressSink {
 public:
  explicit StoppingSink(std::string prefix) : prefix_(std::move(prefix)) {
    if (prefix_.empty()) stop_.request_stop();
  }
  void Report(std::string_view line) override {
    lines.emplace_back(line);
    if (!prefix_.empty() && line.starts_with(prefix_)) stop_.request_stop();
  }
  std::stop_token Token() const { return stop_.get_token(); }

  std::vector<std::string> lines;

 private:
  std::string prefix_;
  std::stop_source stop_;
};

}  // namespace morvantel::testing
