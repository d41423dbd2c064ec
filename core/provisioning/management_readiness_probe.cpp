/*
 * Polls the local management port over HTTP until a real console page arrives or the time is up.
 * WaitForReadyAsync runs the loop: each round checks timeout and cancellation, sends one request,
 * judges the answer and pauses. IsConsolePage tells the console from the placeholder, while
 * IsConnectFailure decides which transport failures are worth another try. The latest obstacle is
 * kept as text, which feeds the progress lines and the result of a wait that timed out. Failures
 * are examined through WalkChain, which follows nested exceptions inward.
 */
#include "core/provisioning/management_readiness_probe.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/text/unicode_text.h"
#include "core/errors/exception_text.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/net/socket_error.h"

namespace morvantel::core::provisioning {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The result's error when the time was up before the first request, as with a timeout of zero.
constexpr std::string_view kNoAttemptCompleted = "no connection attempt completed";
constexpr std::string_view kNoAttemptYet = "no attempt completed yet";
// Inner failures are followed no further than this; a real chain is two or three long.
constexpr int kMaxChainDepth = 16;

// Used for a stop seen before a request and for one during the pause, so both end with the same
// error.
[[noreturn]] void ThrowCancelled() {
  throw net::HttpCancelledError("The wait for the management UI was cancelled.");
}

// Whole seconds, rounded down, never below zero.
long long WholeSeconds(nanoseconds span) {
  return std::max<long long>(0, duration_cast<seconds>(span).count());
}

// A time limit in seconds as an operator reads it: "2", or "0.25" for a shortened one.
std::string SecondsText(milliseconds limit) {
  // 2000 ms gives "2"; 250 ms gives "0", then ".250", which is cut to "0.25".
  std::string text = std::to_string(limit.count() / 1000);
  if (const long long fraction = limit.count() % 1000; fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03lld", fraction < 0 ? -fraction : fraction);
    // The fraction is not zero here, so a non-zero digit always stops the trimming before it
    // reaches the point.
    std::string tail(digits);
    while (tail.back() == '0') tail.pop_back();
    text += tail;
  }
  return text;
}

// [d.]hh:mm:ss[.fffffff], as the product's logs show a time span.
std::string TimeSpanText(nanoseconds span) {
  const bool negative = span < nanoseconds::zero();
  // Counts in units of 100 ns and drops what is smaller. 1.5 s is 15,000,000 ticks: a fraction of
  // 5,000,000 and one second, shown as "00:00:01.5000000".
  long long ticks = (negative ? -span.count() : span.count()) / 100;
  const long long fraction = ticks % 10'000'000;
  // From here on the variable holds whole seconds, so the fraction has to be taken before this
  // line.
  ticks /= 10'000'000;
  const long long secs = ticks % 60, minutes = ticks / 60 % 60, hours = ticks / 3600 % 24;
  const long long days = ticks / 86'400;
  char text[64];
  int length = 0;
  // The day part appears only from one full day on: 90,061 s gives "1.01:01:01".
  if (days > 0) {
    length = std::snprintf(text, sizeof text, "%s%lld.%02lld:%02lld:%02lld", negative ? "-" : "",
                           days, hours, minutes, secs);
  } else {
    length = std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld", negative ? "-" : "", hours,
                           minutes, secs);
  }
  std::string result(text, static_cast<std::size_t>(length));
  if (fraction != 0) {
    std::snprintf(text, sizeof text, ".%07lld", fraction);
    result += text;
  }
  return result;
}

// The body as the text a browser would show: a UTF-8 byte-order mark is not part of it.
std::string_view BodyText(std::string_view body) {
  return common::text::StripUtf8Bom(body);
}

// The unqualified name of a type as the compiler spells it:
// "morvantel::core::net::HttpTransportError" gives "HttpTransportError". A failure raised
// with std::throw_with_nested outside a handler is named after the failure it wraps.
std::string ShortTypeName(std::string name) {
  // This is how libstdc++ spells the class that throw_with_nested creates; the text between the
  // angle brackets is the type that was thrown.
  constexpr std::string_view kNestedWrapper = "std::_Nested_exception<";
  if (name.starts_with(kNestedWrapper) && name.ends_with(">")) {
    name = name.substr(kNestedWrapper.size(), name.size() - kNestedWrapper.size() - 1);
  }
  // The last "::" outside template arguments.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (name[at] == '<') ++depth;
    if (name[at] == '>') --depth;
    // Counting the brackets keeps "a::B<c::D>" as "B<c::D>"; without the depth test the result
    // would be "D>".
    if (depth == 0 && name.compare(at, 2, "::") == 0) start = at + 2;
  }
  return name.substr(start);
}

// Walks the chain of inner failures, handing each one to the visitor until it returns
// true; returns the last failure visited (the innermost one when none stopped the walk).
template <typename Visitor>
std::exception_ptr WalkChain(const std::exception_ptr& error, Visitor visit) {
  // A null pointer skips the loop and comes back as null, which Describe relies on.
  std::exception_ptr current = error;
  for (int depth = 0; current && depth < kMaxChainDepth; ++depth) {
    std::exception_ptr inner;
    try {
      // An exception_ptr cannot be inspected directly, so each failure is thrown again and looked
      // at in the handler.
      std::rethrow_exception(current);
    } catch (const std::exception& failure) {
      if (visit(failure)) return current;
      inner = errors::InnerFailure(failure);
    } catch (...) {
      // Something that is no std::exception offers no inner failure to follow, so the walk ends on
      // it without calling the visitor.
      return current;
    }
    if (!inner) return current;
    current = inner;
  }
  return current;
}

// Both spans are rounded down separately, so they can add up to one second less than the timeout:
// 5.4 s of 60 s reads "5 s elapsed, 54 s left".
std::string ProgressLine(int port, nanoseconds elapsed, nanoseconds remaining, int attempts,
                         const std::optional<std::string>& last_error) {
  return "Waiting for management UI on port " + std::to_string(port) + " - " +
         std::to_string(WholeSeconds(elapsed)) + " s elapsed, " +
         std::to_string(WholeSeconds(remaining)) + " s left, " + std::to_string(attempts) +
         " attempt(s), " + (last_error ? "last error: " + *last_error : std::string(kNoAttemptYet));
}

std::string HealthLine(int port, int status, std::size_t length, std::string_view verdict) {
  return "[health] mgmt port=" + std::to_string(port) + " status=" + std::to_string(status) +
         " bytes=" + std::to_string(length) + " \u2014 " + std::string(verdict);
}

}  // namespace

// A missing error is the bare word null, an existing one stands in quotes, so the two cannot be
// confused.
std::string ToString(const ReadinessResult& result) {
  return std::string("ReadinessResult { Ready = ") + (result.Ready ? "true" : "false") +
         ", LastError = " + (result.LastError ? "\"" + *result.LastError + "\"" : "null") +
         ", Attempts = " + std::to_string(result.Attempts) +
         ", Elapsed = " + TimeSpanText(result.Elapsed) + " }";
}

std::ostream& operator<<(std::ostream& out, const ReadinessResult& result) {
  return out << ToString(result);
}

// The clock is kept by reference and must outlive the probe.
ManagementReadinessProbe::ManagementReadinessProbe(common::time::Clock& clock,
                                                   std::chrono::milliseconds request_time_limit)
    : clock_(clock), request_time_limit_(request_time_limit) {}

std::string ManagementReadinessProbe::ProbeUrl(int port) {
  // Loopback only: the console of this machine, never whatever a name resolves to.
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

bool ManagementReadinessProbe::IsConsolePage(std::string_view body) {
  // The cheaper test comes first: a body of 4095 characters is refused without being searched, one
  // of 4096 goes on to the marker test.
  if (common::text::CharacterCount(body) < kConsoleMinimumCharacters) return false;
  return common::text::ToLowerInvariant(body).find(
             common::text::ToLowerInvariant(kPendingMarker)) == std::string::npos;
}

bool ManagementReadinessProbe::IsConnectFailure(const std::exception_ptr& error) {
  // A flag is needed because WalkChain returns a failure whether the visitor stopped it or the
  // chain simply ended.
  bool found = false;
  WalkChain(error, [&](const std::exception& failure) {
    found = dynamic_cast<const net::SocketError*>(&failure) != nullptr;
    return found;
  });
  return found;
}

std::string ManagementReadinessProbe::Describe(const std::exception_ptr& error) {
  // The visitor never stops the walk, so it runs on to the innermost failure.
  const std::exception_ptr innermost =
      WalkChain(error, [](const std::exception&) { return false; });
  if (!innermost) return {};
  try {
    // The first matching handler is taken, so the socket error has to stand before the general
    // std::exception.
    std::rethrow_exception(innermost);
  } catch (const net::SocketError& socket) {
    return std::string(socket.Name()) + " (" +
           std::string(common::text::TrimWhiteSpace(socket.what())) + ")";
  } catch (const std::exception& failure) {
    return ShortTypeName(errors::FailureTypeName(failure)) + ": " +
           std::string(common::text::TrimWhiteSpace(failure.what()));
  } catch (...) {
    return "unknown exception";
  }
}

ReadinessResult ManagementReadinessProbe::WaitForReadyAsync(int port,
                                                            std::chrono::milliseconds timeout,
                                                            logging::ProgressSink* log,
                                                            std::stop_token cancellation) const {
  // Checked before the client is built, so a wrong port never leads to a request.
  if (port < 1 || port > 65535) throw common::errors::ArgumentOutOfRangeError("port");

  net::HttpClientOptions options;
  // Connecting may use up the whole limit, but the request as a whole gets no more than that
  // either.
  options.time_limits.connect = request_time_limit_;
  options.time_limits.overall = request_time_limit_;
  options.user_agent = std::string(kUserAgent);
  net::CurlHttpClient client(std::move(options));
  const std::string url = ProbeUrl(port);

  // A steady clock, so that a change of the system time neither shortens nor prolongs the wait.
  const auto started = clock_.SteadyNow();
  const auto elapsed = [&] { return duration_cast<nanoseconds>(clock_.SteadyNow() - started); };
  int attempts = 0;
  // Each failed attempt overwrites it, so a timeout reports the most recent obstacle.
  std::optional<std::string> last_error;
  nanoseconds last_progress{0};

  for (;;) {
    // One reading serves the timeout test, the progress line and the timeout result, so they
    // agree, and the remaining time shown is above zero.
    const nanoseconds now = elapsed();
    // Comes before the cancellation test: when both apply at the start of a round, the caller gets
    // the timeout result and no exception.
    if (now >= timeout) {
      return ReadinessResult{false, last_error.value_or(std::string(kNoAttemptCompleted)), attempts,
                             now};
    }
    if (cancellation.stop_requested()) ThrowCancelled();
    // Looked at once per round, so lines can be further apart than the interval. With refusals at
    // once and 2 s pauses, rounds start at 0, 2, 4 and 6 s, and the first line appears at 6 s.
    if (now - last_progress >= kProgressInterval) {
      ReportTo(log, ProgressLine(port, now, timeout - now, attempts, last_error));
      last_progress = now;
    }

    // Counted before sending, so requests that fail or time out are included.
    ++attempts;
    try {
      net::HttpRequest request = net::HttpRequest::Get(url);
      request.SetCancellation(cancellation);
      const net::HttpResponse answer = client.Send(request);
      // Only a view into the answer's body, valid as long as the answer lives.
      const std::string_view body = BodyText(answer.body);
      const std::size_t length = common::text::CharacterCount(body);
      // A failing console (a 500 page, a proxy's 502) is not a ready one, however large its
      // page; only a successful answer that is not the placeholder counts.
      if (!answer.IsSuccess()) {
        last_error = "HTTP " + std::to_string(answer.status_code) + " with a " +
                     std::to_string(length) +
                     "-byte body \u2014 the port answers with an error status, not the console.";
        if (log != nullptr)
          log->Report(HealthLine(port, answer.status_code, length, "error status, still waiting"));
      } else if (IsConsolePage(body)) {
        if (log != nullptr)
          log->Report(HealthLine(port, answer.status_code, length, "console answered"));
        // The time is read again, so that it includes the successful request.
        return ReadinessResult{true, std::nullopt, attempts, elapsed()};
      } else {
        // Reached by a successful answer that is either too short or holds the pending marker.
        last_error = "HTTP " + std::to_string(answer.status_code) + " with a " +
                     std::to_string(length) +
                     "-byte body \u2014 the port is bound but this is the pending stub, not the "
                     "console.";
        if (log != nullptr)
          log->Report(HealthLine(port, answer.status_code, length, "stub, still waiting"));
      }
    } catch (const net::HttpTimeoutError&) {
      last_error =
          "no answer within the " + SecondsText(request_time_limit_) + " s per-request timeout";
    } catch (const net::HttpTransportError&) {
      const std::exception_ptr failure = std::current_exception();
      // Without a socket error in its chain the failure is no matter of a port that is not up yet;
      // it leaves the loop unchanged and ends the wait.
      if (!IsConnectFailure(failure)) throw;
      last_error = Describe(failure);
    }

    // The pause follows each failed attempt, even when the timeout falls within it. With a 3 s
    // timeout and immediate refusals, requests go out at 0 and 2 s and the wait ends at 4 s with
    // two attempts.
    if (!clock_.SleepUnlessStopped(kPauseBetweenAttempts, cancellation)) ThrowCancelled();
  }
}

}  // namespace morvantel::core::provisioning
