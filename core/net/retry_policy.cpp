#include "core/net/retry_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/errors/argument_error.h"
#include "common/time/date_time.h"
#include "core/net/retry_after.h"

namespace morvantel::core::net {

namespace {

using std::chrono::milliseconds;

milliseconds ServerWait(const RetryAfter& retry_after, const common::time::Clock& clock) {
  if (retry_after.is_delay()) {
    // Compared in seconds: a delay of many years does not fit in milliseconds.
    return milliseconds{
        std::clamp(retry_after.delay(), std::chrono::seconds{0}, kLongestRetryAfter)};
  }
  const milliseconds now{(clock.UtcNowTicks() - common::time::kUnixEpochTicks) /
                         common::time::kTicksPerMillisecond};
  const milliseconds until = retry_after.date().time_since_epoch() - now;
  return std::clamp(until, milliseconds{0}, milliseconds{kLongestRetryAfter});
}

milliseconds Backoff(const RetryPolicy& policy, int attempt, common::random::RandomSource* jitter) {
  const int doublings = std::max(attempt, 1) - 1;
  // Doubling past the longest wait stops early: 2^63 milliseconds do not fit.
  milliseconds base = policy.first_backoff;
  for (int i = 0; i < doublings && base < policy.longest_backoff; ++i) base *= 2;
  base = std::min(base, policy.longest_backoff);
  if (!policy.jittered) return base;
  if (jitter == nullptr) throw common::errors::ArgumentNullError("jitter");
  constexpr std::uint64_t kUnitSteps = 1ULL << 53;
  const double r = static_cast<double>(jitter->Below(kUnitSteps)) / static_cast<double>(kUnitSteps);
  return milliseconds{std::llround(static_cast<double>(base.count()) * (0.75 + 0.5 * r))};
}

}  // namespace

milliseconds RetryDelay(const RetryPolicy& policy, const HttpResponseHead& answer, int attempt,
                        const common::time::Clock& clock, common::random::RandomSource* jitter) {
  if (const std::optional<RetryAfter> retry_after = RetryAfterOf(answer)) {
    return ServerWait(*retry_after, clock);
  }
  return Backoff(policy, attempt, jitter);
}

}  // namespace morvantel::core::net
