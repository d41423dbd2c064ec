#include "platform/process/status_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace morvantel::platform {

std::optional<int> TakeStatusChannel() {
  const std::string name(kStatusChannelVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  int descriptor = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
  ::unsetenv(name.c_str());
  if (error != std::errc() || end != text.data() + text.size() || descriptor < 0) {
    return std::nullopt;
  }
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags < 0) return std::nullopt;  // not open: no channel after all
  ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
  return descriptor;
}

void ReportFullExitCode(int descriptor, int code) {
  const std::string text = std::to_string(code) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::optional<int> ParseStatusChannelText(std::string_view text) {
  std::optional<int> last;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // an incomplete line is no report
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::int64_t value = 0;
    const auto [parsed_end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (!line.empty() && error == std::errc() && parsed_end == line.data() + line.size() &&
        value >= INT32_MIN && value <= static_cast<std::int64_t>(UINT32_MAX)) {
      last = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    }
    start = end + 1;
  }
  return last;
}

int ExitStatusForCode(int code) {
  return static_cast<int>(static_cast<unsigned>(code) & 0xFFu);
}

}  // namespace morvantel::platform
