#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "common/time/clock.h"
#include "common/time/date_time.h"
#include "core/serialization/record_binding.h"

namespace morvantel::core::serialization {

// The name a new registration payload gives the server: the computer's name.
const std::string& ThisMachineName();
// The platform a new payload names: the product runs on Windows.
inline constexpr std::string_view kRegistrationPlatformName = "Win32NT";

// The body of the instance's registration with the application store: sent with the
// registration set (camelCase, compact) and queued with the queue list set. Members have
// their declared PascalCase names; only those sets' policy makes them camelCase.
struct InstanceRegistrationPayload {
  std::optional<std::string> InstanceId = std::string();
  std::optional<std::string> TenantId = std::string();
  std::optional<std::string> OrganizationKey;  // left out of the document when absent
  std::optional<std::string> RuntimeVersion = std::string();
  std::optional<std::string> Hostname = ThisMachineName();
  std::optional<std::string> InstallPath = std::string();
  std::optional<std::string> Platform = std::string(kRegistrationPlatformName);
  std::optional<std::string> SetupVersion = std::string();
  std::optional<std::string> Environment = std::string();
  std::optional<std::string> Edition = std::string();
  std::optional<std::string> InstallerSignature = std::string();  // always sent empty
  common::time::DateTimeOffset CreatedAt{};

  // The parameterless construction: made now, at UTC (+00:00).
  static InstanceRegistrationPayload New(const common::time::Clock& clock);

  friend bool operator==(const InstanceRegistrationPayload&,
                         const InstanceRegistrationPayload&) = default;
};

// NextAt of an entry the queue no longer re-sends: the largest date-time, at +00:00.
inline constexpr common::time::DateTimeOffset kParkedNextAt{common::time::kMaxTicks, 0};

// One registration waiting in the retry queue.
struct PendingWebhook {
  std::optional<InstanceRegistrationPayload> Payload = InstanceRegistrationPayload{};
  std::int32_t Attempt = 0;               // failed re-sends so far
  common::time::DateTimeOffset NextAt{};  // due from then on; kParkedNextAt when parked
  // Why the registration was never sent (a register address that cannot carry its
  // credential, none configured); absent for one that was sent and not accepted. Written
  // only when present.
  std::optional<std::string> Reason{};
  // An element of the queue file that does not read as an entry, exactly as it stood: it
  // is never sent, and every save writes it back in its place, so that one damaged entry
  // costs no other and is not lost itself. Not a member of the entry's JSON.
  std::optional<common::json::Value> Unread{};

  bool IsUnread() const { return Unread.has_value(); }

  // The parameterless construction: a new payload made now.
  static PendingWebhook New(const common::time::Clock& clock);

  friend bool operator==(const PendingWebhook&, const PendingWebhook&) = default;
};

template <>
struct JsonRecord<InstanceRegistrationPayload> {
  static constexpr std::string_view kTypeName = "InstanceRegistrationPayload";
  static InstanceRegistrationPayload Create(const ReadContext& at) {
    return InstanceRegistrationPayload::New(at.clock());
  }
  static void Write(RecordWriter& w, const InstanceRegistrationPayload& r);
  static bool Read(MemberReader& m, InstanceRegistrationPayload& r);
};

template <>
struct JsonRecord<PendingWebhook> {
  static constexpr std::string_view kTypeName = "PendingWebhook";
  static PendingWebhook Create(const ReadContext& at) { return PendingWebhook::New(at.clock()); }
  static void Write(RecordWriter& w, const PendingWebhook& r);
  static bool Read(MemberReader& m, PendingWebhook& r);
};

// The retry queue file, "register-queue.json" (or the saved-session file that once held
// the queue): one object whose "pendingWebhooks" holds the queue, every other member
// carried through unchanged in its place. Reading and writing the file itself, and
// keeping saves apart, are the retry queue's.
namespace retry_queue_documents {

inline constexpr std::string_view kPendingWebhooksMember = "pendingWebhooks";

// The file's new text for the entries to keep, unread ones as they stood. The existing
// text (nothing for a missing file) keeps its members when it reads as an object;
// otherwise its content is dropped. "pendingWebhooks" keeps its place, or comes last when
// new.
std::string ComposeQueueFile(const std::optional<std::string_view>& existing_text,
                             const std::vector<PendingWebhook>& pending,
                             const common::time::Clock& clock);

// The entries of a queue file's text, in file order. An element that does not read as an
// entry comes back as an unread one holding its raw value; a text that is not JSON, a root
// that is not an object and a "pendingWebhooks" that is no array give an empty queue. A
// "nextAt" past the last representable moment reads as that moment (the entry is parked).
std::vector<PendingWebhook> ReadQueueFile(std::string_view text, const common::time::Clock& clock);

}  // namespace retry_queue_documents

}  // namespace morvantel::core::serialization
