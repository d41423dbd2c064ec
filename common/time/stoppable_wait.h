#pragma once

#include <chrono>
#include <stop_token>

#include "common/time/clock.h"

namespace morvantel::common::time {

// The longest a stoppable wait sleeps before it looks at its stop token again, and so the
// longest a requested stop goes unseen.
inline constexpr std::chrono::milliseconds kStopCheckInterval{50};

// Every sleep of the product that a stop request must end goes through these two (a
// transfer looks at its token between the polls of its own wait: core/net/curl_exchange.cpp).
//
// They look at the token between slices of sleep on the clock, and never have a
// std::stop_callback wake them: in the Windows build's C++ library (GCC 12's libstdc++ on
// MinGW, which has no futex) a stop_callback destroyed by its owner while another thread's
// request_stop is finishing that callback waits on an atomic semaphore whose wake-up can be
// lost, and then never ends (std::condition_variable_any's stop_token waits end that way).

// Sleeps `duration` on `clock`, in slices of at most kStopCheckInterval while the token can
// be stopped. False once a stop is seen (before the first slice when it was requested
// already, after the last when it came during it); true when the whole duration went by.
bool SleepInSlicesUnlessStopped(Clock& clock, std::chrono::milliseconds duration,
                                const std::stop_token& stop);

// Sleeps on `clock` in slices of kStopCheckInterval until a stop is requested on `stop`,
// however long that takes.
void WaitUntilStopped(Clock& clock, const std::stop_token& stop);

}  // namespace morvantel::common::time
