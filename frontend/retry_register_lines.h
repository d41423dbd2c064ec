#pragma once

#include <ostream>
#include <string_view>

#include "core/logging/progress_sink.h"

namespace morvantel::frontend {

// One line of the retry-register verb: "[retry-register] ", the text and the program's line
// end, flushed at once so that the lines of both streams keep their order.
void WriteRetryRegisterLine(std::ostream& stream, std::string_view text);

// The verb's lines, for what reports through a progress sink.
class RetryRegisterLines final : public core::logging::ProgressSink {
 public:
  explicit RetryRegisterLines(std::ostream& stream) : stream_(stream) {}
  void Report(std::string_view line) override { WriteRetryRegisterLine(stream_, line); }

 private:
  std::ostream& stream_;
};

}  // namespace morvantel::frontend
