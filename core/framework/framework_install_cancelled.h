#pragma once

#include "common/errors/stop_requested.h"

namespace morvantel::core::framework {

// The caller's cancellation token was triggered at a point where a framework install looks
// at it; the install's own undo has run by the time this is raised.
class FrameworkInstallCancelledError : public common::errors::StopRequestedError {
 public:
  FrameworkInstallCancelledError()
      : common::errors::StopRequestedError("The framework install was cancelled.") {}
};

// The check of a framework install between two of its pieces of work.
inline void ThrowIfInstallCancelled(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) throw FrameworkInstallCancelledError();
}

}  // namespace morvantel::core::framework
