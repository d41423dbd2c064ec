#include "frontend/console/interruptible_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
  pollfd ready[2] = {{stop_, POLLIN, 0}, {input_, POLLIN, 0}};
  for (;;) {
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      return true;
    }
    // A stop request wins over an answer that came at the same moment.
    if ((ready[0].revents & POLLIN) != 0) return false;
    if (ready[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // The end of input, or a terminal that is gone (EIO): nobody answers any more.
      ended_ = true;
    }
    return true;
  }
}

}  // namespace morvantel::frontend::console
