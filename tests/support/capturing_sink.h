#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/progress_sink.h"

namespace morvantel::testing {

// A progress sink that keeps every line it was given, in order.
class CapturingSink final : public core::logging::ProgressSink {
 public:
  void Report(std::string_view line) override { lines.emplace_back(line); }

  // The lines that begin with the prefix.
  std::vector<std::string> StartingWith(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }
  bool Has(std::string_view line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::vector<std::string> lines;
};

}  // namespace morvantel::testing
