#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "platform/machine/environment.h"

namespace morvantel::frontend {

// What the retry-register verb reads and writes outside its option table, and what the
// completion of its delivered registrations works through. The entry point hands in the
// process's own; tests hand in their own streams, clock and environment.
struct RetryRegisterServices {
  static constexpr std::chrono::milliseconds kStoreRequestTimeLimit = std::chrono::seconds{30};

  std::ostream& out;
  std::ostream& err;
  // "appsettings.json" lies here.
  std::filesystem::path executable_folder;
  // The user profile (the saved session and the earlier queue location) and the machine.
  platform::EnvironmentLookup environment;
  common::time::Clock& clock;
  // What the machine's data protection draws on when it opens the saved session.
  common::random::RandomSource& random;
  std::chrono::milliseconds store_request_time_limit = kStoreRequestTimeLimit;

  // The process's own folder and environment, with the program's clock and random source.
  static RetryRegisterServices ForProcess(std::ostream& out, std::ostream& err,
                                          common::time::Clock& clock,
                                          common::random::RandomSource& random);
};

}  // namespace morvantel::frontend
