#pragma once

#include <string_view>

namespace morvantel::core::logging {

// Where an operation reports its progress: one line of text per call, with its area
// prefix ("[warn] ", "[svc] ", ...). A caller that wants no progress passes no sink
// (a null pointer), and nothing is reported then.
//
// Report delivers the line before it returns, in the order of the calls. Delivery on
// another thread could lose the last lines when the process ends, or show a progress
// line after the run's result line, so no implementation defers it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Report(std::string_view line) = 0;
};

// The line to the sink, when there is one.
inline void ReportTo(ProgressSink* sink, std::string_view line) {
  if (sink != nullptr) sink->Report(line);
}

}  // namespace morvantel::core::logging
