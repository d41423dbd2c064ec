#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/logging/progress_sink.h"
#include "core/options/install_outcome.h"
#include "core/options/installation_options.h"
#include "core/orchestration/registration_services.h"
#include "core/registration/instance_register_webhook.h"

namespace morvantel::core::orchestration {

// The product runtime a registration names.
inline constexpr std::string_view kRegistrationRuntimeVersion = ".NET 10.0.12";

// The deferral reasons of a store registration (InstallRegistrationState::FailureCode).
namespace registration_states {
inline constexpr std::string_view kNoIdentity = "no-identity";
// The store refused an attempt that carried a token and a tenant; "http-" and the status
// for every other refusal ("http-403", "http-500", "http-200" for an answer that did not
// say "ready").
inline constexpr std::string_view kHttp401 = "http-401";
inline constexpr std::string_view kHttpPrefix = "http-";
// The store could not be reached or did not answer in time.
inline constexpr std::string_view kTimeout = "timeout";
// No register address is configured, so nothing was sent; the payload waits in the queue.
inline constexpr std::string_view kNoRegisterUrl = "no-register-url";
// The request could not be made at all (a register address that is not http or https).
inline constexpr std::string_view kRequestError = "request-error";
// The registration carries a credential and the register address is plain HTTP to another
// host, so nothing was sent.
inline constexpr std::string_view kInsecureTransport = "insecure-transport";
}  // namespace registration_states

// Registers the instance with the application store: builds the payload for the
// instance id, takes the first bearer token it can get (the signed-in account, a device
// sign-in when allowed, the identity service's client credentials) and posts it. On
// success the account binding record is written and the state is registered; the
// outcome carries the instance token for the base-app install. Otherwise the payload goes
// to the install's retry queue, the state is deferred with its reason, and the outcome
// is unsuccessful. The state's attempt time is the services' clock's.
//
// Never fails the install: a missing register address, a queue that cannot be written and
// any other failure become "[warn] " lines and a deferred state. A register address that
// is plain HTTP to another host gets no credential: with a token source configured nothing
// is sent ("insecure-transport"); without one the registration goes anonymously, without
// an "Authorization" header (the payload's organization key is an identifier, not a
// credential). A registration that was never sent is never recorded as "timeout".
registration::RegisterOutcome NotifyStoreAsync(const InstallationOptions& options,
                                               InstallRegistrationState& state,
                                               logging::ProgressSink* log,
                                               std::stop_token cancellation,
                                               const RegistrationServices& services);

// A registration the store accepted, as it is recorded: the instance it registered, the
// tenant, account and organisation it bound the instance to, and the instance token.
struct AcceptedRegistration {
  std::optional<std::string> InstanceId = std::nullopt;
  std::optional<std::string> TenantId = std::nullopt;
  std::optional<std::string> Email = std::nullopt;
  std::optional<std::string> InstanceJwt = std::nullopt;  // a secret: never logged or shown
  std::optional<std::string> OrganizationKey = std::nullopt;
};

// Records a registration the store accepted, at once or after the install deferred it: the
// account binding in the instance's "Cache" folder (owner-only: it holds the instance token;
// a failure to write it is a "[warn] " line of its own), the state "registered" with the
// instance id and no failure or queue, and "Instance registered with Store (instanceId=...)."
// The attempt time is left as the state has it. True when the binding was written.
bool RecordAcceptedRegistration(std::optional<std::string_view> instance_dir,
                                const AcceptedRegistration& accepted,
                                InstallRegistrationState& state, logging::ProgressSink* log,
                                const common::time::Clock& clock);

}  // namespace morvantel::core::orchestration
