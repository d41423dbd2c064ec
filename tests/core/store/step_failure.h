#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {

// The step and message of a step failure, "(no error)", or another error's message.
inline std::string StepFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const StoreAppInstallStepException& error) {
    return error.Step() + ": " + error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace morvantel::core::store
