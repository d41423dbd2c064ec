#pragma once

#include <chrono>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/net/http_response.h"

namespace morvantel::core::net {

// A server's own wait (Retry-After) is honoured up to this; a longer one would hold an
// install for as long as a misconfigured server says.
inline constexpr std::chrono::seconds kLongestRetryAfter{60};

// How a download waits between the attempts that a turned-away answer allows.
struct RetryPolicy {
  // Requests in all, the first included.
  int max_attempts = 1;
  // The wait after the first turned-away attempt when the answer names none; doubled after
  // each later one, up to `longest_backoff`.
  std::chrono::milliseconds first_backoff{0};
  std::chrono::milliseconds longest_backoff{0};
  // Spreads that wait by a random factor from 0.75 to 1.25, so that clients turned away
  // together do not all come back at the same moment.
  bool jittered = false;
};

// The wait before the attempt after `attempt` (counted from 1) was turned away: the
// answer's Retry-After (seconds, or the time until its date; one that has passed or is 0
// retries at once) up to kLongestRetryAfter and without jitter, else the policy's doubling
// backoff. Never less than zero. `jitter` draws the spread of a jittered policy; it may be
// null for a policy without jitter.
std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, const HttpResponseHead& answer,
                                     int attempt, const common::time::Clock& clock,
                                     common::random::RandomSource* jitter);

}  // namespace morvantel::core::net
