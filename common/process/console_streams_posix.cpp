#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/process/console_streams.h"

namespace morvantel::common::process {

bool IsTerminal(StandardStream stream) {
  const int descriptor = stream == StandardStream::Input    ? STDIN_FILENO
                         : stream == StandardStream::Output ? STDOUT_FILENO
                                                            : STDERR_FILENO;
  return ::isatty(descriptor) == 1;
}

StopAwareRead ReadUnlessStopped(int input, int stop, std::string& appended) {
  pollfd ready[2] = {{stop, POLLIN, 0}, {input, POLLIN, 0}};
  for (;;) {
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return StopAwareRead::End;
    }
    // A stop request wins over an answer that came at the same moment.
    if ((ready[0].revents & POLLIN) != 0) return StopAwareRead::Stopped;
    if (ready[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got > 0) {
      appended.append(buffer, static_cast<std::size_t>(got));
      return StopAwareRead::Data;
    }
    // Interrupted: nothing read, which the caller asks again for. Otherwise the end of
    // input, or a terminal that is gone (EIO): nobody answers any more.
    return got < 0 && errno == EINTR ? StopAwareRead::Data : StopAwareRead::End;
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void UseUtf8Console() {}

}  // namespace morvantel::common::process
