/*
 * Pins the JSON form of the registration payload and of the retry queue's entries, and how a queue
 * file is composed and read back. Payloads from one builder are serialized under several option
 * sets and compared with golden texts, so names, order, spacing and escaping count. The queue
 * tests run a file's text through ComposeQueueFile, which puts the list into it, and
 * ReadQueueFile, which takes the list out. Parameterized suites supply files that are discarded,
 * files that yield no entries and single elements that cannot be read. A fake clock supplies
 * creation times that a text leaves out.
 */
#include "core/serialization/registration_records.h"

#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "common/time/fake_clock.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "record_test_support.h"
#include "tests/support/civil_ticks.h"

namespace morvantel::core::serialization {
namespace {

namespace queue = retry_queue_documents;
using common::time::DateTimeOffset;
using testing_support::Crlf;
using testing_support::FixedReadClock;

using ::morvantel::testing::Ticks;

// The moment the fixture's clock shows. Payloads made or completed during a test carry it as their
// creation time, at offset zero.
const std::int64_t kNow = Ticks(2026, 3, 1, 8, 0, 0);

// The organization is a parameter because its absence removes the member from the output, whereas
// an absent edition is written as null. The other values are fixed so that the goldens can spell
// them out.
InstanceRegistrationPayload FilledPayload(std::optional<std::string> organization) {
  InstanceRegistrationPayload payload;
  payload.InstanceId = "6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a";
  payload.TenantId = "acme";
  payload.OrganizationKey = std::move(organization);
  payload.RuntimeVersion = "8.0.11";
  payload.Hostname = "SRV-BERLIN";
  payload.InstallPath = "C:\\Morvantel";
  payload.Platform = "Win32NT";
  payload.SetupVersion = "1.4.0";
  payload.Environment = "Production";
  payload.Edition = "community";
  payload.InstallerSignature = "";
  // The last argument counts ticks of 100 ns: 1'234'567 of them are 0.1234567 s, so the goldens
  // must show all seven digits. The time also differs from kNow, which keeps a creation time read
  // from a text apart from one defaulted from the clock.
  payload.CreatedAt = DateTimeOffset{Ticks(2026, 3, 1, 8, 15, 0, 1'234'567), 0};
  return payload;
}

class RegistrationRecordsTest : public ::testing::Test {
 protected:
  // The clock's local offset is 60 minutes, yet the creation times expected below end in +00:00. A
  // default taken from local time instead of UTC would therefore fail.
  common::time::FakeClock clock_{kNow, 60};
};

TEST_F(RegistrationRecordsTest, NewPayloadNamesThisMachineAndTheTimeItWasMade) {
  // The golden is joined around ThisMachineName() because the host name depends on where the test
  // runs. It has no OrganizationKey: a new payload has none, and the member is dropped rather than
  // written as null.
  const InstanceRegistrationPayload payload = InstanceRegistrationPayload::New(clock_);
  EXPECT_EQ(Serialize(payload, SetupJsonContext::Default().Options()),
            R"({"InstanceId":"","TenantId":"","RuntimeVersion":"","Hostname":")" +
                ThisMachineName() +
                R"(","InstallPath":"","Platform":"Win32NT","SetupVersion":"","Environment":"",)"
                R"("Edition":"","InstallerSignature":"","CreatedAt":"2026-03-01T08:00:00+00:00"})");
  // The golden takes its host name from the same function, so it would still match if that
  // function returned nothing. These two checks rule that out and require a name with no domain
  // part.
  EXPECT_FALSE(ThisMachineName().empty());
  EXPECT_EQ(ThisMachineName().find('.'), std::string::npos);
  // The two payloads come from separate calls and are equal only because the fake clock stands
  // still between them.
  EXPECT_EQ(PendingWebhook::New(clock_).Payload, payload);
}

TEST_F(RegistrationRecordsTest, RegistrationBodyIsCamelCaseAndCompact) {
  const JsonOptionSet& body = OwnerJsonOptions::Registration();
  // The "+" of the date's offset stays plain here, although the context's defaults escape a "+"
  // inside ordinary text.
  EXPECT_EQ(Serialize(FilledPayload("org-1"), body),
            R"({"instanceId":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a","tenantId":"acme",)"
            R"("organizationKey":"org-1","runtimeVersion":"8.0.11","hostname":"SRV-BERLIN",)"
            R"("installPath":"C:\\Morvantel","platform":"Win32NT","setupVersion":"1.4.0",)"
            R"("environment":"Production","edition":"community","installerSignature":"",)"
            R"("createdAt":"2026-03-01T08:15:00.1234567+00:00"})");
  // An absent organization removes the whole member, name included, so searching for the bare name
  // is enough.
  const std::string without = Serialize(FilledPayload(std::nullopt), body);
  EXPECT_EQ(without.find("organizationKey"), std::string::npos);
  // An empty organization is still a value and is written. The search text includes the tenant
  // before it, which also fixes its place.
  EXPECT_NE(Serialize(FilledPayload(""), body).find(R"("tenantId":"acme","organizationKey":"",)"),
            std::string::npos);
  // Other absent texts are still written.
  InstanceRegistrationPayload sparse = FilledPayload(std::nullopt);
  // Resetting the edition shows that the dropping rule belongs to the organization and not to
  // absent texts in general.
  sparse.Edition.reset();
  EXPECT_NE(Serialize(sparse, body).find(R"("edition":null)"), std::string::npos);
}

TEST_F(RegistrationRecordsTest, ContextNamesStartWithInstanceIdAndEndWithCreatedAt) {
  const std::string text = Serialize(
      PendingWebhook{FilledPayload(std::nullopt), 2, DateTimeOffset{Ticks(2026, 3, 1, 9, 0, 0), 0}},
      SetupJsonContext::Default().Options());
  // The fraction is written only when there is one: CreatedAt shows seven digits, while NextAt, on
  // a whole second, shows none. The absent organization is left out under these options too.
  EXPECT_EQ(text,
            R"({"Payload":{"InstanceId":"6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a","TenantId":"acme",)"
            R"("RuntimeVersion":"8.0.11","Hostname":"SRV-BERLIN","InstallPath":"C:\\Morvantel",)"
            R"("Platform":"Win32NT","SetupVersion":"1.4.0","Environment":"Production",)"
            R"("Edition":"community","InstallerSignature":"",)"
            R"("CreatedAt":"2026-03-01T08:15:00.1234567+00:00"},"Attempt":2,)"
            R"("NextAt":"2026-03-01T09:00:00+00:00"})");
}

// The first entry uses awkward time values: one tick past the second and an offset of -330
// minutes, which is 08:00:30.0000001-05:30. A round trip that rounds the fraction or loses the
// half hour would change it. The second has an organization and the parked due date, so both forms
// of the payload are covered.
std::vector<PendingWebhook> TwoEntries() {
  return {PendingWebhook{FilledPayload(std::nullopt), 0,
                         DateTimeOffset{Ticks(2026, 3, 1, 8, 0, 30, 1), -330}},
          PendingWebhook{FilledPayload("org-1"), 5, kParkedNextAt}};
}

TEST_F(RegistrationRecordsTest, QueueListIsIndentedCamelCase) {
  const std::vector<PendingWebhook> list{
      PendingWebhook{FilledPayload(std::nullopt), 5, kParkedNextAt}};
  // Crlf turns the golden's line feeds into the line ends the writer produces. The "+" in nextAt
  // is plain here, whereas the same list inside a queue file has it escaped.
  EXPECT_EQ(SerializeList(list, OwnerJsonOptions::QueueList()), Crlf(R"([
  {
    "payload": {
      "instanceId": "6f1c2a9e-0b4d-4c1e-9a77-3d2f1e0c5b8a",
      "tenantId": "acme",
      "runtimeVersion": "8.0.11",
      "hostname": "SRV-BERLIN",
      "installPath": "C:\\Morvantel",
      "platform": "Win32NT",
      "setupVersion": "1.4.0",
      "environment": "Production",
      "edition": "community",
      "installerSignature": "",
      "createdAt": "2026-03-01T08:15:00.1234567+00:00"
    },
    "attempt": 5,
    "nextAt": "9999-12-31T23:59:59.9999999+00:00"
  }
])"));
}

TEST_F(RegistrationRecordsTest, EntriesComeBackFromTheFileAsWritten) {
  // With no earlier file text, the result holds the queue's list alone.
  const std::string file = queue::ComposeQueueFile(std::nullopt, TwoEntries(), clock_);
  // Inside the file the list is a raw value, re-escaped by the shared rules.
  EXPECT_NE(file.find(R"("nextAt": "9999-12-31T23:59:59.9999999\u002B00:00")"), std::string::npos)
      << file;
  // Searching backwards from position 0 can match only at the start, so this is a prefix check. It
  // covers the line ends and the nesting of the list within the file.
  EXPECT_EQ(file.rfind("{\r\n  \"pendingWebhooks\": [\r\n    {\r\n      \"payload\": {", 0), 0u);
  const std::vector<PendingWebhook> read = queue::ReadQueueFile(file, clock_);
  // The comparison covers both entries in order, including the offset and the single tick of the
  // first due date. Escaping in the file must therefore be undone completely on reading.
  EXPECT_EQ(read, TwoEntries());
  EXPECT_EQ(read[1].NextAt, kParkedNextAt);
  // The member was left out when written, so it must come back as absent and not as an empty text.
  EXPECT_EQ(read[0].Payload->OrganizationKey, std::nullopt);
}

TEST_F(RegistrationRecordsTest, OtherMembersOfTheFileKeepTheirPlace) {
  // The file has no queue list yet, so the list is added after the existing members. The number
  // 1.50 must keep its final zero, which it would lose if it passed through a floating-point
  // value.
  const std::string session_file =
      R"({"V":1,"Payload":"AQID+/8=","Nonce":null,"Tag":null,"n":1.50})";
  const std::string first = queue::ComposeQueueFile(session_file, {}, clock_);
  EXPECT_EQ(first, Crlf(R"({
  "V": 1,
  "Payload": "AQID\u002B/8=",
  "Nonce": null,
  "Tag": null,
  "n": 1.50,
  "pendingWebhooks": []
})"));
  // Here the list already exists as the first member. Its value is replaced where it stands, and
  // "zeta" still precedes "alpha", so members are neither moved nor sorted.
  const std::string with_list = R"({"pendingWebhooks":[],"zeta":{"a":[true]},"alpha":"x"})";
  const std::string second = queue::ComposeQueueFile(with_list, {TwoEntries()[0]}, clock_);
  EXPECT_EQ(second.rfind("{\r\n  \"pendingWebhooks\": [\r\n    {", 0), 0u) << second;
  EXPECT_NE(second.find(Crlf(R"(  ],
  "zeta": {
    "a": [
      true
    ]
  },
  "alpha": "x"
})")),
            std::string::npos)
      << second;
}

// One earlier file content that cannot be carried over. No text stands for a file that does not
// exist, which is distinct from an empty file. PrintTo makes a failure show the case's name.
struct DroppedFile {
  const char* name;
  std::optional<std::string_view> text;

  friend void PrintTo(const DroppedFile& c, std::ostream* out) { *out << c.name; }
};

class DroppedQueueFileTest : public ::testing::TestWithParam<DroppedFile> {};

TEST_P(DroppedQueueFileTest, IsReplacedByTheQueueAlone) {
  // Nothing of the old text survives and nothing is thrown: the result is the same as for a
  // missing file.
  EXPECT_EQ(queue::ComposeQueueFile(GetParam().text, {}, FixedReadClock()),
            "{\r\n  \"pendingWebhooks\": []\r\n}");
}

// The texts "null" and "[1]" are valid JSON but not objects, so they have no members to keep. A
// comment makes the whole text unreadable, and its "V" member is lost with it.
INSTANTIATE_TEST_SUITE_P(Files, DroppedQueueFileTest,
                         ::testing::Values(DroppedFile{"missing", std::nullopt},
                                           DroppedFile{"not_json", "{\"V\":1"},
                                           DroppedFile{"null", "null"}, DroppedFile{"array", "[1]"},
                                           DroppedFile{"empty", ""},
                                           DroppedFile{"comment", "{/*c*/\"V\":1}"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two suites share this type and use the text differently: for EmptyQueueTest it is a whole file,
// for UnreadEntryTest a single list element.
struct QueueText {
  const char* name;
  const char* text;

  friend void PrintTo(const QueueText& c, std::ostream* out) { *out << c.name; }
};

class EmptyQueueTest : public RegistrationRecordsTest,
                       public ::testing::WithParamInterface<QueueText> {};

TEST_P(EmptyQueueTest, ReadsAsNoEntries) {
  // Reading reports no error for these files, so a caller sees the same empty list for a broken
  // file as for one without a queue.
  EXPECT_TRUE(queue::ReadQueueFile(GetParam().text, clock_).empty());
}

// The member's name is matched by exact case, so the filled list under "PendingWebhooks" is not
// found. A value of the wrong kind, such as an object, counts as no list.
INSTANTIATE_TEST_SUITE_P(Files, EmptyQueueTest,
                         ::testing::Values(QueueText{"no_member", R"({"V":1,"Payload":"x"})"},
                                           QueueText{"pascal_member",
                                                     R"({"PendingWebhooks":[{"attempt":1}]})"},
                                           QueueText{"null_member", R"({"pendingWebhooks":null})"},
                                           QueueText{"not_json", R"({"pendingWebhooks":[)"},
                                           QueueText{"array_root", R"([[]])"},
                                           QueueText{"object_list", R"({"pendingWebhooks":{}})"}),
                         [](const auto& info) { return std::string(info.param.name); });

class UnreadEntryTest : public RegistrationRecordsTest,
                        public ::testing::WithParamInterface<QueueText> {};

// An element that does not read as an entry stays in its place as it stood, and the
// entries around it read as usual.
TEST_P(UnreadEntryTest, IsKeptRawBetweenTheEntriesThatRead) {
  // The element under test is spliced between attempts 1 and 2, so losing it or stopping at it
  // would show in the count or in the last entry.
  const std::string text = std::string(R"({"pendingWebhooks":[{"attempt":1},)") + GetParam().text +
                           R"(,{"attempt":2}]})";

  const std::vector<PendingWebhook> entries = queue::ReadQueueFile(text, clock_);

  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Attempt, 1);
  EXPECT_FALSE(entries[0].IsUnread());
  ASSERT_TRUE(entries[1].IsUnread());
  // The raw element is compared as parsed JSON, so spacing and escaping do not matter.
  EXPECT_EQ(*entries[1].Unread, common::json::Parse(GetParam().text));
  EXPECT_EQ(entries[2].Attempt, 2);
  // Writing the entries back must put the raw element in its old place. Otherwise rewriting the
  // file would discard data that could not be read.
  EXPECT_EQ(queue::ReadQueueFile(queue::ComposeQueueFile(text, entries, clock_), clock_), entries);
}

// An explicit null is refused for the attempt and the due date, although leaving either out gives
// a default. A quoted "1" is not taken as a number.
INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadEntryTest,
    ::testing::Values(QueueText{"null_attempt", R"({"attempt":null})"},
                      QueueText{"quoted_attempt", R"({"attempt":"1"})"},
                      QueueText{"bad_date", R"({"nextAt":"soon"})"},
                      QueueText{"null_next", R"({"nextAt":null})"}, QueueText{"null_entry", "null"},
                      QueueText{"number", "7"},
                      QueueText{"payload_not_an_object", R"({"payload":[1]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationRecordsTest, DueDateBeyondTheLastMomentReadsAsTheLastMoment) {
  // At -05:00 the first time is 04:59:59 UTC on the following day, past the last representable
  // moment, so it is replaced by the parked date. At +05:00 the second is 18:59:59 UTC on the same
  // day and fits.
  const auto entries =
      queue::ReadQueueFile(R"({"pendingWebhooks":[{"nextAt":"9999-12-31T23:59:59-05:00"},)"
                           R"({"nextAt":"9999-12-31T23:59:59+05:00"}]})",
                           clock_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].NextAt, kParkedNextAt);
  // Within range at its own offset: read as written.
  EXPECT_EQ(entries[1].NextAt.offset_minutes, 300);
  // The second entry is not parked: its UTC moment lies about five hours before the limit.
  EXPECT_LT(entries[1].NextAt.UtcTicks(), common::time::kMaxTicks);
}

TEST_F(RegistrationRecordsTest, SparseEntriesGetTheirDefaultsFromTheReading) {
  // The second list replaces the first completely; the two are not merged. Its first entry has no
  // payload and its second only part of one, so defaults are needed at both levels.
  const auto entries = queue::ReadQueueFile(
      R"({"pendingWebhooks":[{"attempt":1,"Attempt":4,"x":{}},{"payload":{"instanceId":"i"}}],)"
      R"("pendingWebhooks":[{"attempt":2},{"payload":{"instanceId":"i","organizationKey":"o"}}]})",
      clock_);
  ASSERT_EQ(entries.size(), 2u);
  // The last "pendingWebhooks" counts; names are camelCase only.
  EXPECT_EQ(entries[0].Attempt, 2);
  EXPECT_EQ(entries[0].Payload, InstanceRegistrationPayload::New(clock_));
  // A missing due date becomes the zero time, not the clock's time, unlike the missing creation
  // time of a payload.
  EXPECT_EQ(entries[0].NextAt, DateTimeOffset{});
  EXPECT_EQ(entries[1].Payload->InstanceId, "i");
  EXPECT_EQ(entries[1].Payload->OrganizationKey, "o");
  // A partial payload keeps what it gives and takes the rest, such as the host name and creation
  // time, from a newly made one.
  EXPECT_EQ(entries[1].Payload->Hostname, ThisMachineName());
  EXPECT_EQ(entries[1].Payload->CreatedAt, (DateTimeOffset{kNow, 0}));
}

}  // namespace
}  // namespace morvantel::core::serialization
