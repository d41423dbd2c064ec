#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/time/clock.h"
#include "core/logging/progress_sink.h"

namespace morvantel::core::provisioning {

// How a wait for the management console ended.
struct ReadinessResult {
  bool Ready = false;
  // What kept the console from counting as up at the last attempt; none when it is ready.
  std::optional<std::string> LastError{};
  // Requests started.
  int Attempts = 0;
  // Since the probe started.
  std::chrono::nanoseconds Elapsed{0};

  friend bool operator==(const ReadinessResult&, const ReadinessResult&) = default;
};

// "ReadinessResult { Ready = false, LastError = "...", Attempts = 3, Elapsed = 00:00:06 }";
// the elapsed time as hh:mm:ss with a seven-digit fraction when there is one.
std::string ToString(const ReadinessResult& result);
std::ostream& operator<<(std::ostream& out, const ReadinessResult& result);

// Waits until the management console of a main instance really serves. While the
// Application Service is still starting, its management port already answers, but with a
// small placeholder page, so "the port accepts connections" is not enough: only a page
// that is large and is not the placeholder counts.
//
// Holds no state between calls; each wait uses an HTTP client of its own.
class ManagementReadinessProbe {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::seconds{2};
  static constexpr std::chrono::milliseconds kPauseBetweenAttempts = std::chrono::seconds{2};
  static constexpr std::chrono::milliseconds kProgressInterval = std::chrono::seconds{5};
  // The placeholder is a few hundred characters; the console's first page is far larger.
  static constexpr std::size_t kConsoleMinimumCharacters = 4096;
  static constexpr std::string_view kPendingMarker = "Application service pending";
  static constexpr std::string_view kUserAgent = "Morvantel-Setup/1.0";

  explicit ManagementReadinessProbe(
      common::time::Clock& clock, std::chrono::milliseconds request_time_limit = kRequestTimeLimit);

  // Polls "http://127.0.0.1:<port>/" on the calling thread until the console answers (a
  // 2xx answer whose body IsConsolePage; an error status never counts) or the timeout has
  // passed, and says which. The timeout is looked at only before a request, so
  // the wait can end up to one request time limit and one pause after it. Refused and
  // reset connections, request time-outs, error statuses and placeholder pages are retried;
  // the log gets
  // one line per completed request and a progress line at most every 5 s.
  //
  // Throws common::errors::ArgumentOutOfRangeError ("port") for a port outside 1-65535;
  // net::HttpCancelledError when the cancellation is requested; the client's other
  // failures (a broken answer, for example) unchanged.
  ReadinessResult WaitForReadyAsync(int port, std::chrono::milliseconds timeout,
                                    logging::ProgressSink* log = nullptr,
                                    std::stop_token cancellation = {}) const;

  static std::string ProbeUrl(int port);
  // True for a body of at least kConsoleMinimumCharacters characters that does not hold
  // kPendingMarker in any letter case.
  static bool IsConsolePage(std::string_view body);
  // True when the failure, or any failure in its chain of inner failures, is a
  // net::SocketError.
  static bool IsConnectFailure(const std::exception_ptr& error);
  // The innermost failure of the chain: a socket error as its name and trimmed message
  // ("ConnectionRefused (Connection refused)"), anything else as its type's name and
  // trimmed message ("HttpTransportError: ...").
  static std::string Describe(const std::exception_ptr& error);

  std::chrono::milliseconds request_time_limit() const { return request_time_limit_; }

 private:
  common::time::Clock& clock_;
  std::chrono::milliseconds request_time_limit_;
};

}  // namespace morvantel::core::provisioning
