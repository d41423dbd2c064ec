#pragma once

#include <cstddef>
#include <functional>

namespace morvantel::core::framework {

// The most threads an install spends on one batch of independent file work (inflating
// packages, hashing them). The machine is a server with other work to do.
inline constexpr std::size_t kMaxInstallWorkers = 4;

// Runs work(0) ... work(count - 1) on up to kMaxInstallWorkers threads (on the calling
// thread alone for a single item) and returns when all have finished. When items fail,
// the failure of the lowest index is rethrown, as a loop in index order would have met it
// first; the other items still ran to their end.
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace morvantel::core::framework
