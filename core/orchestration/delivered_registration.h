#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/instance_layout/instance_name.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/options/installation_options.h"
#include "core/orchestration/registration_services.h"
#include "core/orchestration/store_registration.h"
#include "core/registration/retry_queue.h"

namespace morvantel::core::orchestration {

// The registrations the install deferred are re-sent later, by the queue's timer while the
// install still runs or by the retry-register verb. One the store accepts then is recorded
// as the install records one it registers at once.

// What was recorded of a delivered registration for one instance.
struct DeliveredRecord {
  // The instance of the installation folder that carries the id it names.
  common::instance_layout::InstanceName instance;
  // The account binding holds the instance token.
  bool binding_written = false;
  // The instance's install manifest says it is registered.
  bool manifest_written = false;
};

// The registration as it is recorded: its payload's instance, tenant and organisation, and
// the delivered instance token.
AcceptedRegistration AcceptedFrom(const registration::DeliveredRegistration& delivered);

// The instances of the installation folder with that id: those recorded by a manifest of
// its "Setup" folder whose own fingerprint copy holds the id (letter case ignored), in the
// manifests' order. The folder's own copy is no proof of whose it is. Instances installed
// into one folder one after the other take their id from that copy, so several may carry
// one id: the store knows them as one instance, and its registration is all of theirs.
// None for a blank id or when no instance carries it.
std::vector<common::instance_layout::InstanceName> FindInstancesWithId(
    const std::filesystem::path& install_dir, std::string_view instance_id,
    const common::time::Clock& clock);

// Records a delivered registration for every instance of the installation folder that
// carries its id: the account binding and the instance token (RecordAcceptedRegistration),
// and the registration part of the instance's install manifest "registered", attempted
// now, with the instance id. Nothing is recorded (and nothing returned) when no instance
// carries the id. Every step reports to the log; never throws.
std::vector<DeliveredRecord> RecordDeliveredRegistration(
    const std::filesystem::path& install_dir, const registration::DeliveredRegistration& delivered,
    logging::ProgressSink* log, const common::time::Clock& clock);

// The queue entry of a delivered registration that goes back into the queue for the
// retry-register verb to finish what is left of it: due at once, with no failed re-send
// counted (the store accepted it). None when the delivery carries no payload.
std::optional<serialization::PendingWebhook> EntryDueAgain(
    const registration::DeliveredRegistration& delivered, const common::time::Clock& clock);

// Ends the re-sends of the install's retry queue (a pass under way is waited for) and takes
// what its timer delivered while the install went on: the delivery of the run's own
// instance is handed back; one of another instance (its entry waited in the same queue
// file) is queued again, with a "[warn] " line naming the command that finishes it.
std::optional<registration::DeliveredRegistration> TakeOwnTimerDelivery(
    RetryQueueKeeper& queues, const InstallationOptions& options, std::string_view own_instance_id,
    logging::ProgressSink* log, const common::time::Clock& clock);

// "morvantel-setup retry-register --install-dir "<folder>"": the command that finishes a
// deferred registration.
std::string RetryRegisterCommand(std::string_view install_dir);

}  // namespace morvantel::core::orchestration
