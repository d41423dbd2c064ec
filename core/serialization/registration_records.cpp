#include "core/serialization/registration_records.h"

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"
#include "common/net/host_name.h"
#include "common/text/unicode_text.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::serialization {

namespace json = common::json;

const std::string& ThisMachineName() {
  // The short host name, as the machine names itself on its network.
  static const std::string name = common::net::ShortHostName();
  return name;
}

InstanceRegistrationPayload InstanceRegistrationPayload::New(const common::time::Clock& clock) {
  InstanceRegistrationPayload payload;
  payload.CreatedAt = clock.UtcNow();
  return payload;
}

PendingWebhook PendingWebhook::New(const common::time::Clock& clock) {
  PendingWebhook entry;
  entry.Payload = InstanceRegistrationPayload::New(clock);
  return entry;
}

void JsonRecord<InstanceRegistrationPayload>::Write(RecordWriter& w,
                                                    const InstanceRegistrationPayload& r) {
  w.Text("InstanceId", r.InstanceId);
  w.Text("TenantId", r.TenantId);
  w.Text("OrganizationKey", r.OrganizationKey, IgnoreCondition::WhenWritingNull);
  w.Text("RuntimeVersion", r.RuntimeVersion);
  w.Text("Hostname", r.Hostname);
  w.Text("InstallPath", r.InstallPath);
  w.Text("Platform", r.Platform);
  w.Text("SetupVersion", r.SetupVersion);
  w.Text("Environment", r.Environment);
  w.Text("Edition", r.Edition);
  w.Text("InstallerSignature", r.InstallerSignature);
  w.DateTimeOffset("CreatedAt", r.CreatedAt);
}

bool JsonRecord<InstanceRegistrationPayload>::Read(MemberReader& m,
                                                   InstanceRegistrationPayload& r) {
  return m.Text("InstanceId", r.InstanceId) || m.Text("TenantId", r.TenantId) ||
         m.Text("OrganizationKey", r.OrganizationKey) ||
         m.Text("RuntimeVersion", r.RuntimeVersion) || m.Text("Hostname", r.Hostname) ||
         m.Text("InstallPath", r.InstallPath) || m.Text("Platform", r.Platform) ||
         m.Text("SetupVersion", r.SetupVersion) || m.Text("Environment", r.Environment) ||
         m.Text("Edition", r.Edition) || m.Text("InstallerSignature", r.InstallerSignature) ||
         m.DateTimeOffset("CreatedAt", r.CreatedAt);
}

void JsonRecord<PendingWebhook>::Write(RecordWriter& w, const PendingWebhook& r) {
  w.Record("Payload", r.Payload);
  w.Int32("Attempt", r.Attempt);
  w.DateTimeOffset("NextAt", r.NextAt);
  w.Text("Reason", r.Reason, IgnoreCondition::WhenWritingNull);
}

bool JsonRecord<PendingWebhook>::Read(MemberReader& m, PendingWebhook& r) {
  // A due date beyond what a date can hold means "not before the end of time": the entry
  // waits (parked), and the rest of the queue stays readable.
  return m.Record("Payload", r.Payload) || m.Int32("Attempt", r.Attempt) ||
         m.DateTimeOffsetUpToLatest("NextAt", r.NextAt) || m.Text("Reason", r.Reason);
}

namespace retry_queue_documents {

std::string ComposeQueueFile(const std::optional<std::string_view>& existing_text,
                             const std::vector<PendingWebhook>& pending,
                             const common::time::Clock& clock) {
  RawMap file;
  if (existing_text) {
    try {
      if (std::optional<RawMap> read = DeserializeRawMap(common::text::StripUtf8Bom(*existing_text),
                                                         OwnerJsonOptions::QueueFile(), clock)) {
        file = std::move(*read);
      }
    } catch (const JsonReadError&) {
      // Not an object, or not JSON at all: the earlier content cannot be carried over.
    }
  }
  // The list goes in as a raw value, so that the whole file is laid out (and escaped) by
  // one writing set.
  json::Value list = json::Value::Array();
  for (const PendingWebhook& entry : pending) {
    list.PushBack(entry.Unread ? *entry.Unread
                               : json::Parse(Serialize(entry, OwnerJsonOptions::QueueList())));
  }
  file.Set(std::string(kPendingWebhooksMember), std::move(list));
  return SerializeRawMap(file, OwnerJsonOptions::QueueFileWrite());
}

std::vector<PendingWebhook> ReadQueueFile(std::string_view text, const common::time::Clock& clock) {
  json::Value document;
  try {
    document = json::Parse(common::text::StripUtf8Bom(text));
  } catch (const json::ParseError&) {
    return {};
  }
  if (!document.is_object()) return {};
  const json::Value* list = document.FindLastExact(kPendingWebhooksMember);
  if (list == nullptr || !list->is_array()) return {};
  // Read under the same camelCase set the list is written with, one element at a time.
  const JsonOptionSet& options = OwnerJsonOptions::QueueList();
  const ReadContext at(options, clock);
  std::vector<PendingWebhook> entries;
  for (std::size_t i = 0; i < list->items().size(); ++i) {
    const json::Value& element = list->items()[i];
    try {
      entries.push_back(DecodeRecord<PendingWebhook>(element, at.Element(i)));
    } catch (const JsonReadError&) {
      entries.push_back(PendingWebhook{.Payload = std::nullopt, .Unread = element});
    }
  }
  return entries;
}

}  // namespace retry_queue_documents

}  // namespace morvantel::core::serialization
