#pragma once

#include <stdexcept>

namespace morvantel::core::uninstall {

// The caller's cancellation token was triggered during an uninstall step that stops for it
// (service removal, file deletion). What was removed before stays removed; the install
// manifest still records what is left, so the same uninstall can be run again.
class UninstallCancelledError : public std::runtime_error {
 public:
  UninstallCancelledError() : std::runtime_error("The uninstall was cancelled.") {}
};

}  // namespace morvantel::core::uninstall
