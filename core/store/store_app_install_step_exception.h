#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvantel::core::store {

// One step of installing a store application failed. The step names the part of the work
// ("install-request", "package-download", "verify-signature", "verify-checksums",
// "extract", "instance-json", "settings-xml") so the run can say where an app stopped.
class StoreAppInstallStepException : public std::runtime_error {
 public:
  StoreAppInstallStepException(std::string_view step, std::string_view message)
      : std::runtime_error(std::string(message)), step_(step) {}

  const std::string& Step() const { return step_; }

 private:
  std::string step_;
};

}  // namespace morvantel::core::store
