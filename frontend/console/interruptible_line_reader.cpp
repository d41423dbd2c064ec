#include "frontend/console/interruptible_line_reader.h"

#include <utility>

#include "common/process/console_streams.h"

namespace morvantel::frontend::console {

InterruptibleLineReader::Outcome InterruptibleLineReader::Read(std::string& line) {
  for (;;) {
    if (TakeLine(line)) return Outcome::Line;
    if (ended_) {
      if (pending_.empty()) return Outcome::End;
      line = std::move(pending_);
      pending_.clear();
      return Outcome::Line;
    }
    if (!Fill()) return Outcome::Stopped;
  }
}

bool InterruptibleLineReader::TakeLine(std::string& line) {
  const std::size_t end = pending_.find('\n');
  if (end == std::string::npos) return false;
  line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool InterruptibleLineReader::Fill() {
  switch (common::process::ReadUnlessStopped(input_, stop_, pending_)) {
    case common::process::StopAwareRead::Data:
      return true;
    case common::process::StopAwareRead::End:
      ended_ = true;
      return true;
    case common::process::StopAwareRead::Stopped:
      return false;
  }
  return true;
}

}  // namespace morvantel::frontend::console
