/*
 * Finishes registrations that the store accepted on a later re-send. RecordDeliveredRegistration
 * looks up the instances that carry the delivered id and writes the binding and then the manifest
 * of each. TakeOwnTimerDelivery sorts what the queue's timer delivered during a run: one delivery
 * for the run's own instance goes back to the caller, and the others are turned into fresh queue
 * entries by EntryDueAgain. Failures caught along the way become warnings, so one delivery's
 * trouble does not stop the next.
 */
#include "core/orchestration/delivered_registration.h"

#include <string>
#include <utility>
#include <vector>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_fingerprint.h"
#include "common/instance_layout/instance_layout.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/install_folder/setup_manifests.h"
#include "core/manifest/manifest_registration.h"
#include "core/orchestration/store_endpoints.h"

namespace morvantel::core::orchestration {
namespace {

namespace fs = std::filesystem;
using common::instance_layout::InstanceLayout;
using common::instance_layout::InstanceName;
using logging::ReportTo;

// A delivery without an id reads as blank, for which FindInstancesWithId finds no instance, so
// nothing is recorded for it.
std::string IdOf(const registration::DeliveredRegistration& delivered) {
  return delivered.InstanceId.value_or("");
}

}  // namespace

AcceptedRegistration AcceptedFrom(const registration::DeliveredRegistration& delivered) {
  AcceptedRegistration accepted{.InstanceId = delivered.InstanceId,
                                .InstanceJwt = delivered.InstanceJwt};
  // Without a payload the tenant and organization key keep their defaults; the id and the token
  // come from the delivery itself.
  if (delivered.Payload) {
    accepted.TenantId = delivered.Payload->TenantId;
    accepted.OrganizationKey = delivered.Payload->OrganizationKey;
  }
  return accepted;
}

std::vector<InstanceName> FindInstancesWithId(const fs::path& install_dir,
                                              std::string_view instance_id,
                                              const common::time::Clock& clock) {
  std::vector<InstanceName> found;
  if (common::text::IsBlank(instance_id)) return found;
  const install_folder::SetupManifests manifests = install_folder::ListSetupManifests(
      common::instance_layout::InstallFolderLayout(install_dir).SetupDir(), std::nullopt, clock);
  for (const install_folder::InstanceManifestFile& file : manifests.Instances) {
    // The path is built from the manifest's instance name, so the id read is that instance's own
    // copy. An instance whose id cannot be read is passed over, and the search goes on after a
    // match because several may share the id.
    const std::optional<std::string> id = common::instance_layout::TryReadInstanceFingerprint(
        InstanceLayout(install_dir, file.Name).FingerprintPath().string());
    if (id && common::text::EqualsIgnoreCaseInvariant(*id, instance_id)) {
      found.push_back(file.Name);
    }
  }
  return found;
}

std::vector<DeliveredRecord> RecordDeliveredRegistration(
    const fs::path& install_dir, const registration::DeliveredRegistration& delivered,
    logging::ProgressSink* log, const common::time::Clock& clock) {
  std::vector<InstanceName> instances;
  try {
    // If the lookup throws, the list stays empty, the loop below does nothing and an empty result
    // is returned.
    instances = FindInstancesWithId(install_dir, IdOf(delivered), clock);
  } catch (const std::exception& failure) {
    ReportTo(log, "[warn] The instances of " + install_dir.string() +
                      " could not be read: " + failure.what());
  }
  std::vector<DeliveredRecord> records;
  for (InstanceName& name : instances) {
    // The name is moved into the record, so the code below reads record.instance and not name. The
    // reference holds for this pass only, as the next emplace_back may move the records elsewhere.
    DeliveredRecord& record = records.emplace_back(DeliveredRecord{.instance = std::move(name)});
    const InstanceLayout instance(install_dir, record.instance);
    InstallRegistrationState state;
    // One state serves both writes below, so the attempt time is set before either, and the
    // manifest is written from the state after the binding step has had it.
    state.AttemptedAt = common::time::FormatManifestTime(clock.UtcNowTicks());
    record.binding_written = RecordAcceptedRegistration(instance.InstanceDir().string(),
                                                        AcceptedFrom(delivered), state, log, clock);
    // Attempted whether or not the binding was written; the two flags are independent, and callers
    // have to look at both.
    record.manifest_written = manifest::RecordManifestRegistration(instance.ManifestPath(), state);
    if (!record.manifest_written) {
      ReportTo(log, "[warn] The install manifest " + instance.ManifestPath().string() +
                        " could not be rewritten: it still says the registration is deferred.");
    }
  }
  return records;
}

std::optional<serialization::PendingWebhook> EntryDueAgain(
    const registration::DeliveredRegistration& delivered, const common::time::Clock& clock) {
  // The payload is what gets re-sent, so without one there is nothing to queue.
  if (!delivered.Payload) return std::nullopt;
  return serialization::PendingWebhook{.Payload = *delivered.Payload,
                                       .Attempt = 0,
                                       .NextAt = common::time::OffsetAtUtc(clock.UtcNowTicks())};
}

std::optional<registration::DeliveredRegistration> TakeOwnTimerDelivery(
    RetryQueueKeeper& queues, const InstallationOptions& options, std::string_view own_instance_id,
    logging::ProgressSink* log, const common::time::Clock& clock) {
  std::optional<registration::DeliveredRegistration> own;
  // The re-sends are ended before anything is appended below, so the timer is not working on the
  // queue at the same time.
  for (registration::DeliveredRegistration& delivered : queues.StopAndTakeDeliveries()) {
    // Only the first match is handed back; a second delivery with the same id is treated like
    // another instance's and takes the path below.
    if (!own && common::text::EqualsIgnoreCaseInvariant(IdOf(delivered), own_instance_id)) {
      own = std::move(delivered);
      continue;
    }
    const std::string queue = ResolveRegisterQueuePath(options.InstallDir);
    // The try block is inside the loop, so an entry that cannot be queued again costs only its own
    // delivery. Its warning points to the management console, because the retry command works from
    // the queue.
    try {
      if (std::optional<serialization::PendingWebhook> entry = EntryDueAgain(delivered, clock)) {
        queues.AppendUnarmed(common::fs::PathFromUtf8(queue), std::move(*entry));
      }
      ReportTo(log, "[warn] The Store accepted the queued registration of instance " +
                        common::text::EscapeControlCharacters(IdOf(delivered)) +
                        " while this run went on; it waits in '" + queue +
                        "' again to be finished: run " + RetryRegisterCommand(options.InstallDir));
    } catch (const std::exception& failure) {
      ReportTo(log, "[warn] The Store accepted the queued registration of instance " +
                        common::text::EscapeControlCharacters(IdOf(delivered)) +
                        " while this run went on, and it could not be queued again (" +
                        failure.what() +
                        "); register that instance from its management console (Instance -> "
                        "Register).");
    }
  }
  return own;
}

// The folder is quoted so that one with spaces stays a single argument: C:\My Apps gives
// --install-dir "C:\My Apps".
std::string RetryRegisterCommand(std::string_view install_dir) {
  return "morvantel-setup retry-register --install-dir \"" + std::string(install_dir) + "\"";
}

}  // namespace morvantel::core::orchestration
