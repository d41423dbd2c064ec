#include "core/options/install_outcome.h"

namespace morvantel::core::options {

std::string_view RegistrationStatusText(RegistrationStatus status) {
  switch (status) {
    case RegistrationStatus::Deferred:
      return "deferred";
    case RegistrationStatus::Registered:
      return "registered";
    case RegistrationStatus::Skipped:
      break;
  }
  return "skipped";
}

std::string_view FederationStatusText(FederationStatus status) {
  switch (status) {
    case FederationStatus::Skipped:
      return "skipped";
    case FederationStatus::Pending:
      return "pending";
    case FederationStatus::Failed:
      return "failed";
    case FederationStatus::NotApplicable:
      break;
  }
  return "not-applicable";
}

}  // namespace morvantel::core::options
