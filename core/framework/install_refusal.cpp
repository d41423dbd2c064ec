/*
 * Signals a refused install by throwing, never by returning.
 */
#include "core/framework/install_refusal.h"

#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"

namespace morvantel::core::framework {

void RefuseInstall(const std::string& message) {
  // The message is passed on as given; kRetryInAnotherFolder is not added here.
  throw errors::InstallationAbortedException(errors::setup_error_codes::kInstallFailed, message);
}

}  // namespace morvantel::core::framework
