#pragma once

// Waits of a test on the processes it started: a condition they bring about, polled until a
// limit that the build's time scale stretches.
#include <chrono>
#include <thread>

#include "tests/support/time_scale.h"

namespace morvantel::e2e {

// Waits (really: these are processes) until the condition holds; false after the limit.
template <typename Condition>
bool WaitFor(Condition condition,
             std::chrono::milliseconds limit = std::chrono::milliseconds(120000)) {
  const auto deadline = std::chrono::steady_clock::now() + morvantel::testing::Scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace morvantel::e2e
