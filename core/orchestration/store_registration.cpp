/*
 * Announces an instance to the store and, when that does not succeed, tries to leave the payload
 * in a retry queue instead of failing the caller. Register runs the steps in order: resolve the
 * URL, settle the instance id, build the payload, acquire an identity, send. It ends in Complete
 * when the store accepts, in Defer when an attempt failed, and in DeferUnsent when nothing may or
 * can be sent. The InstallRegistrationState passed through these steps carries the result out, as
 * status, failure code, queue path and attempt time. NotifyStoreAsync wraps the whole and turns a
 * remaining standard exception into a deferred state.
 */
#include "core/orchestration/store_registration.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/path_text.h"
#include "common/instance_layout/install_defaults.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/full_disk_failure.h"
#include "core/net/credential_transport.h"
#include "core/net/http_errors.h"
#include "core/orchestration/account_binding.h"
#include "core/orchestration/delivered_registration.h"
#include "core/orchestration/instance_identity.h"
#include "core/orchestration/store_endpoints.h"
#include "core/registration/idm_device_login.h"
#include "core/registration/idm_token_client.h"
#include "core/registration/retry_queue.h"
#include "core/serialization/registration_records.h"
#include "core/version/program_version.h"

namespace morvantel::core::orchestration {
namespace {

namespace states = registration_states;
using common::text::IsBlank;
using registration::InstanceRegisterWebhook;
using registration::RegisterOutcome;
using serialization::InstanceRegistrationPayload;

// This text ends with an opening quote and kRetryAdviceEnd starts with the closing one, so the
// command between them appears quoted; change both together.
constexpr std::string_view kRetryAdviceStart =
    "Register from the management console (Instance -> Register), or re-run '";
constexpr std::string_view kRetryAdviceEnd = "' on this box to force a retry.";
constexpr std::string_view kPlainRetryRegister = "morvantel-setup retry-register";

using logging::ReportTo;

// The bearer token of the attempt and the account it names.
struct RegisterIdentity {
  // Empty when the attempt goes out anonymously.
  std::string token;
  // Filled by the device sign-in alone; a token from the signed-in account or from the client
  // secret leaves it absent.
  std::optional<std::string> email;
};

// Why a registration waits in the queue.
struct Deferral {
  // A registration_states code, which ends up in the state's FailureCode.
  std::string code;
  // The wording for the log line, a clause that follows a dash; DeferUnsent also stores it in the
  // queue entry.
  std::string reason;
};

// One attempt: the store's outcome, or why no answer came.
struct Attempt {
  // Stays as constructed when sending threw; one of the fields below then tells why.
  RegisterOutcome outcome;
  bool unreachable = false;
  std::optional<std::string> request_error;
  // The client refused to put the credential on the wire: nothing was sent.
  std::optional<std::string> unsent;
};

InstanceRegistrationPayload BuildPayload(const InstallationOptions& options,
                                         const std::string& instance_id,
                                         const RegistrationServices& services) {
  InstanceRegistrationPayload payload = InstanceRegistrationPayload::New(services.clock);
  payload.InstanceId = instance_id;
  payload.TenantId = options.OwnerAccount;
  // A blank key leaves the field as New made it, so the payload does not carry a blank text as if
  // it were a key.
  if (!IsBlank(options.OrganizationKey)) payload.OrganizationKey = options.OrganizationKey;
  payload.RuntimeVersion = std::string(kRegistrationRuntimeVersion);
  payload.Hostname = services.computer_name();
  payload.InstallPath = options.InstallDir;
  payload.SetupVersion = std::string(version::ProgramVersion());
  payload.Environment = IsBlank(options.Environment) ? "Production" : options.Environment;
  payload.Edition = options.Edition;
  payload.InstallerSignature = "";
  return payload;
}

// Changes the identity only after a successful login, so a declined sign-in leaves the token empty
// and AcquireIdentity can still turn to the client secret. An exception from the login is not
// caught here; it leaves Register and ends in NotifyStoreAsync.
void SignInOnDevice(const InstallationOptions& options, RegisterIdentity& identity,
                    logging::ProgressSink* log, const std::stop_token& cancellation,
                    const RegistrationServices& services) {
  const registration::IdmDeviceLogin login(services.clock, services.identity_request_time_limit,
                                           services.http_clients);
  const registration::IdmLoginResult result = login.LoginAsync(
      options.IdmTokenBaseUrl, options.DeviceClientId, options.DeviceScope, log, cancellation);
  if (!result.Success) {
    ReportTo(log, "Device sign-in skipped (" + result.Error.value_or("") +
                      "); continuing without a register token");
    return;
  }
  identity.token = result.AccessToken;
  // A missing or blank address does not undo the sign-in: the token is kept, and just the name in
  // the log and in the binding record is absent. The address comes from outside, so its control
  // characters are escaped before logging, where a line break would split the entry.
  if (result.Email && !IsBlank(*result.Email)) identity.email = result.Email;
  // The account is what the identity service's token names.
  ReportTo(log, identity.email
                    ? "Signed in as " + common::text::EscapeControlCharacters(*identity.email)
                    : std::string("Signed in for Store registration"));
}

void MintClientCredentialsToken(const InstallationOptions& options, RegisterIdentity& identity,
                                logging::ProgressSink* log, const std::stop_token& cancellation,
                                const RegistrationServices& services) {
  // A failed mint costs the token, not the registration: the attempt still goes out without one,
  // and if the store answers without accepting it, ClassifyDeferral reports kNoIdentity.
  try {
    const std::unique_ptr<net::HttpClient> client =
        services.http_clients(services.identity_request_time_limit);
    // The token client gets a bare pointer, so the HTTP client has to outlive it; being declared
    // first, it is destroyed last.
    const registration::IdmTokenClient tokens(client.get());
    identity.token = tokens.GetClientCredentialsTokenAsync(
        options.IdmTokenBaseUrl, options.RegisterClientId, options.RegisterClientSecret,
        options.RegisterScope, cancellation);
    ReportTo(log, "Store register token acquired (IDM client_credentials)");
  } catch (const std::exception& error) {
    identity.token.clear();
    ReportTo(log, "Store register token mint failed (will queue for retry): " +
                      std::string(error.what()));
  }
}

// Whether the run would register with a token: a signed-in account, a device sign-in it
// may start, or a client secret to mint one with.
bool HasTokenSource(const InstallationOptions& options) {
  // Repeats the conditions of AcquireIdentity without contacting anyone. A token source added
  // there must be added here too, or Register would send a registration meant to carry an identity
  // anonymously over plain HTTP.
  return !IsBlank(options.SignedInAccessToken) ||
         (options.RegisterInteractive && !options.NoInteractiveAuth &&
          !IsBlank(options.DeviceClientId) && !IsBlank(options.IdmTokenBaseUrl)) ||
         !IsBlank(options.RegisterClientSecret);
}

// Takes the first source that yields a token: the signed-in account, then the device sign-in, then
// the client secret. The transport check comes before them all, so the operator is not asked to
// sign in, and no token is minted, for a connection that may not carry it.
RegisterIdentity AcquireIdentity(const InstallationOptions& options,
                                 const std::string& register_url, logging::ProgressSink* log,
                                 const std::stop_token& cancellation,
                                 const RegistrationServices& services) {
  RegisterIdentity identity;
  if (!net::MayCarryCredentials(register_url)) {
    // Anyone on the way would read the token; the attempt goes out anonymously instead.
    ReportTo(log, "[warn] Store register URL " + register_url +
                      " is plain HTTP to another host; no register token is sent over it (HTTPS or "
                      "this machine only).");
    return identity;
  }
  if (!IsBlank(options.SignedInAccessToken)) {
    identity.token = options.SignedInAccessToken;
    ReportTo(log, "Using signed-in account for Store registration");
    return identity;
  }
  if (options.RegisterInteractive && !options.NoInteractiveAuth &&
      !IsBlank(options.DeviceClientId) && !IsBlank(options.IdmTokenBaseUrl)) {
    SignInOnDevice(options, identity, log, cancellation, services);
  }
  // Reached with an empty token both when the device sign-in was declined and when it was not
  // started; a successful one skips the mint.
  if (IsBlank(identity.token) && !IsBlank(options.RegisterClientSecret)) {
    MintClientCredentialsToken(options, identity, log, cancellation, services);
  }
  return identity;
}

// Turns the exceptions of a send into fields, so that ClassifyDeferral can tell them apart later.
// Handlers are tried in order, so the one for std::exception has to stay last: placed earlier, it
// would also take those of the other types that derive from it and report them as request errors.
Attempt Send(const InstanceRegisterWebhook& sender, const InstanceRegistrationPayload& payload,
             const std::stop_token& cancellation) {
  Attempt attempt;
  try {
    attempt.outcome = sender.NotifyAsync(payload, cancellation);
  } catch (const net::CredentialTransportError&) {
    attempt.unsent = InstanceRegisterWebhook::InsecureTransportReason(sender.register_url());
  } catch (const net::HttpError&) {
    attempt.unreachable = true;
  } catch (const std::exception& error) {
    attempt.request_error = error.what();
  }
  return attempt;
}

// The store's refusal keeps its own status: only a 401 says the identity was refused.
Deferral ClassifyDeferral(const Attempt& attempt, bool identity_present) {
  // The cases without an answer come before the identity is looked at. An anonymous attempt that
  // found the store unreachable is therefore kTimeout and not kNoIdentity, because a sign-in would
  // not have helped it.
  if (attempt.unsent) return {std::string(states::kInsecureTransport), *attempt.unsent};
  if (attempt.request_error) {
    return {std::string(states::kRequestError),
            "the registration request could not be made (" + *attempt.request_error + ")"};
  }
  if (attempt.unreachable) return {std::string(states::kTimeout), "the Store could not be reached"};
  // From here on no exception stopped the attempt. Without an identity the status is not looked
  // at: a 401 and a 500 both give kNoIdentity, since the texts below speak of an authenticated
  // attempt.
  if (!identity_present) {
    return {std::string(states::kNoIdentity),
            "no Store identity was available (no signed-in operator, no device sign-in, no client "
            "secret)"};
  }
  // An outcome without a status counts as 0, which gives the code kHttpPrefix followed by "0" and
  // the refusal wording at the end.
  const int status = attempt.outcome.StatusCode.value_or(0);
  if (status == 401) {
    return {std::string(states::kHttp401), "the Store rejected the authenticated attempt"};
  }
  const std::string code = std::string(states::kHttpPrefix) + std::to_string(status);
  // A success status can arrive here because Register defers whenever the outcome's Success is
  // false, whatever the status. So 200 is worded as answered without accepting, while 503 is
  // worded as a refusal; both codes are kHttpPrefix plus the number.
  if (status >= 200 && status <= 299) {
    return {code, "the Store answered HTTP " + std::to_string(status) +
                      " without accepting the registration"};
  }
  return {code, "the Store refused the authenticated attempt with HTTP " + std::to_string(status)};
}

// An empty queue text means that no queued payload is known for this run, so a caller passes a
// path only once the entry has been written.
void SetDeferred(InstallRegistrationState& state, const std::string& code,
                 const std::string& queue) {
  state.Status = RegistrationStatus::Deferred;
  state.FailureCode = code;
  state.QueuePath = queue;
}

// The retry-register command that finds this run's queue: without --install-dir the verb
// takes C:\Morvantel, so any other folder is named, as Windows names it.
std::string RetryAdvice(const InstallationOptions& options, const RegistrationServices& services) {
  const std::filesystem::path folder = common::fs::PathFromUtf8(options.InstallDir);
  // Without a mapping from the services, the native spelling of the folder is used as it is.
  const std::string windows_folder =
      services.windows_path ? services.windows_path(folder) : folder.string();
  // Letter case is ignored, as Windows does for folders, so "c:\morvantel" still gets the short
  // command without a folder.
  const bool default_folder = common::text::EqualsIgnoreCaseInvariant(
      windows_folder, common::instance_layout::kDefaultInstallDir);
  return std::string(kRetryAdviceStart) +
         (default_folder ? std::string(kPlainRetryRegister)
                         : RetryRegisterCommand(windows_folder)) +
         std::string(kRetryAdviceEnd);
}

// The prefix separates the two kinds of waiting: Defer passes none, as its queue can re-send by
// itself, while DeferUnsent passes "[warn] " because its entry waits for someone to change the
// configuration and run the verb.
void ReportQueued(logging::ProgressSink* log, const std::string& prefix, const Deferral& deferral,
                  const std::string& queue_path, const std::string& retry_advice) {
  ReportTo(log, prefix + "Store registration deferred — " + deferral.reason +
                    ". Payload queued at '" + queue_path + "'. " + retry_advice);
}

// Called while the queue's failure is handled.
void ReportNotQueued(logging::ProgressSink* log, const Deferral& deferral,
                     const std::string& queue_path) {
  // Outside a catch block std::current_exception would be null and the cause would be lost from
  // the message. The advice names the console alone, because the retry command would find no entry
  // of this run to send.
  const std::filesystem::path queue = common::fs::PathFromUtf8(queue_path);
  ReportTo(log,
           "[warn] Store registration deferred — " + deferral.reason +
               ", and the payload could not be queued at '" + queue_path + "' (" +
               errors::MessageNamingAFullDisk(std::current_exception(), {queue.parent_path()}) +
               "). Register from the management console (Instance -> Register).");
}

// The queue keeps the sender so that its timer can re-send while the process lives.
RegisterOutcome Defer(const InstallationOptions& options, InstallRegistrationState& state,
                      const InstanceRegistrationPayload& payload,
                      std::unique_ptr<InstanceRegisterWebhook> sender, const Deferral& deferral,
                      logging::ProgressSink* log, const RegistrationServices& services) {
  const std::string queuePath = ResolveRegisterQueuePath(options.InstallDir);
  try {
    // Ownership of the sender passes on here, before the payload is queued. If either step throws,
    // the state keeps the code of the failed registration, not one for the queue, and an empty
    // path shows that nothing waits there.
    services.retry_queues.Keep(std::move(sender), common::fs::PathFromUtf8(queuePath))
        .EnqueueAsync(payload);
  } catch (const std::exception&) {
    SetDeferred(state, deferral.code, "");
    ReportNotQueued(log, deferral, queuePath);
    return RegisterOutcome{};
  }
  // Set after the queueing has returned, so the state does not name a queue that failed to take
  // the payload.
  SetDeferred(state, deferral.code, queuePath);
  ReportQueued(log, "", deferral, queuePath, RetryAdvice(options, services));
  // The store's status is not in the returned outcome; it survives in the state's FailureCode.
  return RegisterOutcome{};
}

// A registration that was never sent waits without a timer, its entry saying why: a
// re-send could not go out either until the configuration changes, and then a run of the
// retry-register verb sends it.
RegisterOutcome DeferUnsent(const InstallationOptions& options, InstallRegistrationState& state,
                            const InstanceRegistrationPayload& payload, const Deferral& deferral,
                            logging::ProgressSink* log, const RegistrationServices& services) {
  const std::string queuePath = ResolveRegisterQueuePath(options.InstallDir);
  try {
    // The backoff step is in seconds and the clock counts ticks, hence the factor. The entry gets
    // a due time like any other, although no timer is armed for it.
    const std::int64_t due =
        services.clock.UtcNowTicks() +
        registration::RetryQueue::BackoffSeconds[0] * common::time::kTicksPerSecond;
    // Attempt starts at 0 because nothing has been sent yet, which matches the first backoff step
    // used for the due time.
    services.retry_queues.AppendUnarmed(
        common::fs::PathFromUtf8(queuePath),
        serialization::PendingWebhook{.Payload = payload,
                                      .Attempt = 0,
                                      .NextAt = common::time::OffsetAtUtc(due),
                                      .Reason = deferral.reason});
  } catch (const std::exception&) {
    SetDeferred(state, deferral.code, "");
    ReportNotQueued(log, deferral, queuePath);
    return RegisterOutcome{};
  }
  SetDeferred(state, deferral.code, queuePath);
  ReportQueued(log, "[warn] ", deferral, queuePath, RetryAdvice(options, services));
  return RegisterOutcome{};
}

// The local static is built on the first call and lives until the program ends, so the returned
// reference stays valid for whoever holds it.
const Deferral& NoRegisterUrl() {
  static const Deferral deferral{std::string(states::kNoRegisterUrl),
                                 "no Store register URL is configured (set 'Store:RegisterUrl' or "
                                 "'Framework:StoreBaseUrl' in appsettings.json)"};
  return deferral;
}

// The client gets the time limit for store requests, which is set apart from the
// identity_request_time_limit used for signing in and minting.
std::unique_ptr<InstanceRegisterWebhook> MakeSender(const std::string& register_url,
                                                    const std::string& token,
                                                    const RegistrationServices& services) {
  return std::make_unique<InstanceRegisterWebhook>(
      services.http_clients(services.store_request_time_limit), register_url, token);
}

RegisterOutcome Complete(const InstallationOptions& options, InstallRegistrationState& state,
                         const InstanceRegistrationPayload& payload,
                         const RegisterIdentity& identity, const RegisterOutcome& outcome,
                         logging::ProgressSink* log, const RegistrationServices& services) {
  // The ids come from the payload that was sent, so the record matches what the store accepted;
  // the JWT comes from its answer and the email from the sign-in. The result of the call is not
  // needed here, since the store's acceptance stands either way.
  RecordAcceptedRegistration(ResolveInstanceRootDir(options),
                             {.InstanceId = payload.InstanceId,
                              .TenantId = payload.TenantId,
                              .Email = identity.email,
                              .InstanceJwt = outcome.InstanceJwt,
                              .OrganizationKey = payload.OrganizationKey},
                             state, log, services.clock);
  return outcome;
}

RegisterOutcome Register(const InstallationOptions& options, InstallRegistrationState& state,
                         logging::ProgressSink* log, const std::stop_token& cancellation,
                         const RegistrationServices& services) {
  std::optional<std::string> registerUrl;
  try {
    // Only the missing configuration is caught. Another exception leaves Register and is handled
    // by NotifyStoreAsync, with nothing queued.
    registerUrl = ResolveStoreRegisterUrl(options);
  } catch (const StoreNotConfiguredError&) {
    // Nothing can be sent; the payload is queued below for a run once it is configured.
  }
  // The id is settled even without a URL, because the queued payload needs it too: a later re-send
  // then names the same instance as this run.
  const std::string instanceId = ResolveOrCreateInstanceId(
      options.InstallDir, ResolveInstanceRootDir(options), services.random, log);
  const InstanceRegistrationPayload payload = BuildPayload(options, instanceId, services);
  if (!registerUrl) {
    // Each way through the rest of the function stamps the attempt time, also the two that queue
    // without sending, so the state shows when the registration was last tried.
    state.AttemptedAt = common::time::FormatManifestTime(services.clock.UtcNowTicks());
    return DeferUnsent(options, state, payload, NoRegisterUrl(), log, services);
  }

  const RegisterIdentity identity =
      AcquireIdentity(options, *registerUrl, log, cancellation, services);
  // Both conditions are needed. Plain HTTP to another host without a token source goes on to an
  // anonymous send, as there is no identity to lose; with a token source it is queued unsent. Over
  // HTTPS the run goes on even when no token could be obtained.
  if (!net::MayCarryCredentials(*registerUrl) && HasTokenSource(options)) {
    // The registration is meant to carry the run's identity, which cannot travel there;
    // sent anonymously instead it would bind the instance to nobody.
    state.AttemptedAt = common::time::FormatManifestTime(services.clock.UtcNowTicks());
    const Deferral deferral{std::string(states::kInsecureTransport),
                            InstanceRegisterWebhook::InsecureTransportReason(*registerUrl)};
    return DeferUnsent(options, state, payload, deferral, log, services);
  }
  // Held by pointer because Defer may hand the sender to the retry queues, where it outlives this
  // call.
  std::unique_ptr<InstanceRegisterWebhook> sender =
      MakeSender(*registerUrl, identity.token, services);
  // An identity needs both the token and the owner account. With a token but a blank account the
  // attempt is still sent, yet an answer that does not accept it is classified as kNoIdentity.
  const bool identityPresent = !IsBlank(identity.token) && !IsBlank(payload.TenantId.value_or(""));
  // Stamped before the send, so the time marks the start of the attempt and not the end of a wait
  // for the store.
  state.AttemptedAt = common::time::FormatManifestTime(services.clock.UtcNowTicks());
  const Attempt attempt = Send(*sender, payload, cancellation);
  if (attempt.outcome.Success) {
    return Complete(options, state, payload, identity, attempt.outcome, log, services);
  }
  // The order in which the arguments are evaluated does not matter: ClassifyDeferral reads the
  // attempt and the flag, not the sender that is being moved.
  return Defer(options, state, payload, std::move(sender),
               ClassifyDeferral(attempt, identityPresent), log, services);
}

}  // namespace

bool RecordAcceptedRegistration(std::optional<std::string_view> instance_dir,
                                const AcceptedRegistration& accepted,
                                InstallRegistrationState& state, logging::ProgressSink* log,
                                const common::time::Clock& clock) {
  // Written before the state changes, so an exception from here does not leave the state saying
  // Registered. When Register is running, NotifyStoreAsync then marks it as deferred.
  const bool bound = WriteAccountBindingRecord(instance_dir, accepted.InstanceId, accepted.TenantId,
                                               accepted.Email, accepted.InstanceJwt,
                                               accepted.OrganizationKey, log, clock);
  // Set whatever the binding call returned; the caller learns that from the return value. Clearing
  // the code and the path removes what an earlier deferral left in the same state.
  state.Status = RegistrationStatus::Registered;
  state.FailureCode = "";
  state.QueuePath = "";
  // An absent id becomes empty text here and in the log line.
  state.InstanceId = accepted.InstanceId.value_or("");
  ReportTo(log,
           "Instance registered with Store (instanceId=" + accepted.InstanceId.value_or("") + ").");
  return bound;
}

// The last net around Register, so that a failed registration does not fail the installation. It
// catches what the inner steps let through, such as an exception from the device sign-in or from
// settling the instance id. An attempt time that was already stamped stays in the state, and an
// exception not derived from std::exception still reaches the caller.
RegisterOutcome NotifyStoreAsync(const InstallationOptions& options,
                                 InstallRegistrationState& state, logging::ProgressSink* log,
                                 std::stop_token cancellation,
                                 const RegistrationServices& services) {
  try {
    return Register(options, state, log, cancellation, services);
  } catch (const std::exception& error) {
    // The hosts run whatever the store says; the operator registers from the console.
    SetDeferred(state, std::string(states::kRequestError), "");
    ReportTo(log, "[warn] Store registration failed (non-fatal): " + std::string(error.what()) +
                      ". Register from the management console (Instance -> Register).");
    return RegisterOutcome{};
  }
}

}  // namespace morvantel::core::orchestration
