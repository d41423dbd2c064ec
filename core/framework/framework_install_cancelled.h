#pragma once

#include <stdexcept>

namespace morvantel::core::framework {

// The caller's cancellation token was triggered at a point where a framework install looks
// at it; the install's own undo has run by the time this is raised.
class FrameworkInstallCancelledError : public std::runtime_error {
 public:
  FrameworkInstallCancelledError() : std::runtime_error("The framework install was cancelled.") {}
};

}  // namespace morvantel::core::framework
