#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/net/http_headers.h"
#include "core/net/http_response.h"
#include "core/net/http_time_limits.h"
#include "core/net/retry_policy.h"
#include "core/net/transfer_floor.h"

namespace morvantel::core::net {

// A package may take far longer than a minute to arrive; what is given up on is a server
// that connects slowly or goes silent, not a long transfer.
inline constexpr HttpTimeLimits kDownloadTimeLimits{.connect = kDefaultConnectTimeLimit,
                                                    .overall = std::chrono::milliseconds{0},
                                                    .stall = std::chrono::seconds{60}};
// Nor is a server that sends a trickle: after its first 30 s a download must have averaged
// 16 KiB a second (about 130 kbit/s; a 100 MB package then takes under two hours), or it
// ends naming its rate, with what arrived kept for the next attempt.
inline constexpr TransferFloor kDownloadFloor{.bytes_per_second = 16'384,
                                              .grace = std::chrono::seconds{30}};

// What the operator is told before a download waits to try again.
struct RetryNotice {
  std::string_view name;
  const HttpResponseHead& answer;
  std::chrono::milliseconds delay;
  int next_attempt;
  int max_attempts;
};

// How one kind of download treats its server: which answers are worth another attempt, how
// long to wait for it, and the words that announce the wait.
struct FetchPolicy {
  RetryPolicy retry;
  // `credential_sent`: the request carried a credential header.
  bool (*retryable)(int status_code, bool credential_sent) = nullptr;
  std::string (*announce)(const RetryNotice& notice) = nullptr;
};

struct VerifiedFetchRequest {
  std::string url{};
  std::filesystem::path destination{};
  // Hexadecimal text of any letter case.
  std::string expected_sha256_hex{};
  // Names the file in the progress lines and in the failures.
  std::string name{};
  // A header that identifies the caller to the server, sent only where a credential may go.
  std::optional<HttpHeader> credential{};
  HttpTimeLimits time_limits = kDownloadTimeLimits;
  // The average rate each answer's body must keep (a floor that does not hold: none).
  TransferFloor floor = kDownloadFloor;
  std::stop_token cancellation{};
};

// What the fetch needs from its surroundings; the clock paces the retries and the progress
// lines, `jitter` spreads the waits of a jittered policy (may be null otherwise), and the
// progress sink (may be null) hears the waits and the slow or stalled transfers.
struct FetchServices {
  HttpClient* http = nullptr;
  common::time::Clock* clock = nullptr;
  common::random::RandomSource* jitter = nullptr;
  logging::ProgressSink* progress = nullptr;
};

// How a fetch ended when it did not raise.
struct VerifiedFetchOutcome {
  enum class Kind {
    // The file stands at the destination, its digest the expected one.
    kVerified,
    // The last answer was outside 200-299 and no further attempt was due.
    kTurnedAway,
    // No answer arrived: a transport failure or the client's time-out before the body.
    kNoAnswer,
    // The bytes arrived whole and are not the expected ones; the partial file is gone.
    kDigestMismatch,
  };

  Kind kind = Kind::kNoAnswer;
  // kVerified: the file's upper-case hexadecimal SHA-256; kDigestMismatch: that of the bytes
  // that arrived.
  std::string sha256{};
  // kTurnedAway: the last answer.
  HttpResponseHead answer{};
  // The requests sent.
  int attempts = 0;
  // kNoAnswer: the client's failure in its own kind, its message naming the file and the
  // server (RethrowNamingTheTransfer); whether it was the client's time-out; the client's
  // own reason.
  std::exception_ptr failure{};
  bool timed_out = false;
  std::string reason{};
};

// Throws common::errors::ArgumentError ("expectedSha256Hex", "Expected SHA-256 hash must not
// be empty.") for a missing or blank digest: a file that cannot be proven is never taken.
void RefuseBlankDigest(std::optional<std::string_view> expected_sha256_hex);

// Fetches the URL into "<destination>.part" and moves it to the destination once its
// SHA-256 is the expected one; runs on the calling thread.
//
// A partial file left by an earlier call is resumed with a Range request, guarded by
// If-Range with the first answer's validator, so that a file changed in between comes back
// whole at once. A server that refuses the range (416) because nothing lies after the bytes
// on disk gets those bytes checked: the file is taken when its digest matches, and otherwise
// dropped and fetched whole once. An answer the policy calls retryable is waited out
// (RetryDelay; the wait announced and told at least every kProgressInterval, and ended at
// once by the cancellation) until the policy's attempts are used up.
//
// Throws as RefuseBlankDigest before anything is sent; net::HttpCancelledError ("The
// download was cancelled.") when the cancellation ends the fetch; a failure once the body has
// begun (a lost connection, the client's time-out, a full disk) unchanged, a transport
// failure or time-out naming the file and the server, with the bytes that arrived kept for
// the next call. A body whose average falls below the request's floor ends so too, as
// net::HttpTooSlowError naming its rate and the floor.
VerifiedFetchOutcome FetchVerified(const VerifiedFetchRequest& request, const FetchPolicy& policy,
                                   const FetchServices& services);

}  // namespace morvantel::core::net
