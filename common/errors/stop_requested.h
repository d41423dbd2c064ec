#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>

namespace morvantel::common::errors {

// Work that looks at the run's stop token between its pieces (the entries of an archive,
// the pieces of a large one, the packages of a pool) stopped there because the token was
// triggered: nothing after that point was done. The caller takes back what it made, as for
// any failure, and tells the run's end in its own words.
class StopRequestedError : public std::runtime_error {
 public:
  StopRequestedError() : std::runtime_error("The work was stopped by a stop request.") {}

 protected:
  explicit StopRequestedError(const std::string& message) : std::runtime_error(message) {}
};

// The check between two pieces of work: an atomic read, cheap enough for every piece.
inline void ThrowIfStopRequested(const std::stop_token& stop) {
  if (stop.stop_requested()) throw StopRequestedError();
}

}  // namespace morvantel::common::errors
