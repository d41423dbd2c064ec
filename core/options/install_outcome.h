#pragma once

#include <string>
#include <string_view>

namespace morvantel::core::options {

// How the store registration of the run ended.
enum class RegistrationStatus { Skipped, Deferred, Registered };

// "skipped", "deferred" or "registered": the manifest's spelling.
std::string_view RegistrationStatusText(RegistrationStatus status);

// How the announcement of a secondary to its main instance ended: not applicable on a
// main instance, skipped by the operator or for want of a main address, pending once the
// main instance accepted the node, failed otherwise.
enum class FederationStatus { NotApplicable, Skipped, Pending, Failed };

// "not-applicable", "skipped", "pending" or "failed": the result record's spelling.
std::string_view FederationStatusText(FederationStatus status);

// The store registration's record in the install manifest.
struct InstallRegistrationState {
  RegistrationStatus Status = RegistrationStatus::Skipped;
  // UTC time of the attempt as "yyyy-MM-dd'T'HH:mm:ss.fff'Z'".
  std::string AttemptedAt = "";
  // Why a registration was deferred: "timeout", "http-401", "no-identity", ...
  std::string FailureCode = "";
  // The retry queue file of a deferred registration.
  std::string QueuePath = "";
  // The instance id the store registered; empty until it did.
  std::string InstanceId = "";

  friend bool operator==(const InstallRegistrationState&,
                         const InstallRegistrationState&) = default;
};

struct InstallFederationState {
  FederationStatus Status = FederationStatus::NotApplicable;
  // The id the main instance gave this node.
  std::string NodeId = "";
  // Why the announcement failed.
  std::string FailureDetail = "";

  friend bool operator==(const InstallFederationState&, const InstallFederationState&) = default;
};

// What the steps of one install found and did, beside what the operator asked for (the
// options): written by the steps, read by the install manifest and the run's result.
struct InstallOutcome {
  // The framework version the run really installed; empty until the framework is acquired
  // (and when a template cannot prove its version).
  std::string InstalledFrameworkVersion = "";
  InstallRegistrationState Registration = {};
  InstallFederationState Federation = {};

  friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

}  // namespace morvantel::core::options

// The orchestrator and its steps name these as their own.
namespace morvantel::core::orchestration {
using options::FederationStatus;
using options::FederationStatusText;
using options::InstallFederationState;
using options::InstallOutcome;
using options::InstallRegistrationState;
using options::RegistrationStatus;
using options::RegistrationStatusText;
}  // namespace morvantel::core::orchestration
