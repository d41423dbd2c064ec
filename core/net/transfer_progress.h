#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_response.h"

namespace morvantel::core::net {

// The longest a download goes without a line while it waits or transfers: a package of
// hundreds of megabytes, or a store that asks for a minute's patience, must not look like
// a hang.
inline constexpr std::chrono::seconds kProgressInterval{5};

// Waits `delay` through the clock before another attempt. With a sink, the announcement
// goes first, and a wait longer than kProgressInterval is taken in slices of at most
// kProgressInterval, each but the last followed by "<name>: retrying in <s> s." (the whole
// seconds still to wait, rounded up). Without a sink, one silent wait. False when the
// cancellation ended the wait.
bool WaitBeforeRetryTelling(common::time::Clock& clock, std::chrono::milliseconds delay,
                            const std::stop_token& cancellation, logging::ProgressSink* sink,
                            std::string_view name, std::string_view announcement);

// "<n> s": whole seconds, rounded up, as the waiting lines show them.
std::string WholeSecondsText(std::chrono::milliseconds delay);

// The progress lines of one answer's body: every kProgressInterval (measured on the
// clock's steady time) a line "Downloading <name>: <bytes> of <total> bytes (<percent>%)."
// or, when the answer does not tell the file's length, "Downloading <name>: <bytes> bytes
// so far.", bytes counting what the partial file held before. The lines go on while no
// bytes arrive, as long as the client ticks (HttpBodyReceiver::on_tick): a stalled server
// must not look like a hung installer. Silent without a sink, and before the body begins.
class TransferProgress {
 public:
  TransferProgress(logging::ProgressSink* sink, const common::time::Clock& clock, std::string name);

  // The answer's body begins after `bytes_on_disk` bytes (0 unless it is a 206).
  void Begin(const HttpResponseHead& head, std::uintmax_t bytes_on_disk);
  void Add(std::size_t count);
  // Time passed without bytes arriving.
  void Tick();

  // The file's whole length as the answer tells it: the total of a 206's Content-Range,
  // else the bytes before plus the Content-Length; nothing when it does not tell.
  static std::optional<std::uintmax_t> TotalLength(const HttpResponseHead& head,
                                                   std::uintmax_t bytes_on_disk);

 private:
  void ReportIfDue();
  void Report() const;

  logging::ProgressSink* sink_;
  const common::time::Clock& clock_;
  std::string name_;
  std::uintmax_t bytes_ = 0;
  std::optional<std::uintmax_t> total_;
  bool begun_ = false;
  std::chrono::steady_clock::time_point last_line_{};
};

}  // namespace morvantel::core::net
