/*
 * Covers how the session file's two records, the envelope and the session data, are read, and what
 * they look like when written. The fixture's Read helper applies the session reading options and a
 * fixed clock, which supplies a missing creation time and the local offset of times without a
 * zone. Unlike the queue's reader, a value of the wrong kind ends the whole read with
 * JsonReadError. The last test runs an envelope through the raw rewriting that the retry queue
 * applies to a shared file and reads it again.
 */
#include "core/serialization/session_records.h"

#include <gtest/gtest.h>

#include "common/time/fake_clock.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"
#include "record_test_support.h"
#include "tests/support/civil_ticks.h"

namespace morvantel::core::serialization {
namespace {

using common::time::DateTimeOffset;
using testing_support::Crlf;

using ::morvantel::testing::Ticks;

// The moment that stands in for a missing creation time. The texts below give dates in February,
// so the two cannot be confused.
const std::int64_t kReadAt = Ticks(2026, 3, 1, 8, 0, 0);

class SessionRecordsTest : public ::testing::Test {
 protected:
  // The result is empty only for a document that is the literal null; malformed text and wrong
  // kinds throw instead.
  template <class T>
  std::optional<T> Read(std::string_view text) {
    return Deserialize<T>(text, OwnerJsonOptions::SessionRead(), clock_);
  }
  // The offset of 60 minutes matters only for times written without a zone. Times taken from the
  // clock itself have offset zero.
  common::time::FakeClock clock_{kReadAt, 60};
};

// The product never writes either record; the context still gives their tables in order.
TEST_F(SessionRecordsTest, RecordsWriteTheirTablesUnderTheContextDefaults) {
  const JsonOptionSet& defaults = SetupJsonContext::Default().Options();
  // The payload's default is an empty text, while the nonce and tag default to absent, which is
  // written as null and not left out.
  EXPECT_EQ(Serialize(SessionEnvelope{}, defaults),
            R"({"V":0,"Payload":"","Nonce":null,"Tag":null})");
  EXPECT_EQ(Serialize(SessionEnvelope{1, "AQID+/8=", "n", std::nullopt}, defaults),
            R"({"V":1,"Payload":"AQID\u002B/8=","Nonce":"n","Tag":null})");
  EXPECT_EQ(Serialize(SessionData::New(clock_), defaults),
            R"({"AccessToken":"","UserName":"","CreatedAt":"2026-03-01T08:00:00+00:00"})");
  // The 1'250'000 ticks are 0.125 s. The writer drops trailing zeros, so the text reads .125 and
  // not .1250000, and the two-hour offset is kept as given.
  const SessionData filled{"eyJhbGciOi.x.y", "ops@acme",
                           DateTimeOffset{Ticks(2026, 2, 27, 17, 30, 0, 1'250'000), 120}};
  EXPECT_EQ(Serialize(filled, defaults), R"({"AccessToken":"eyJhbGciOi.x.y","UserName":"ops@acme",)"
                                         R"("CreatedAt":"2026-02-27T17:30:00.125+02:00"})");
}

TEST_F(SessionRecordsTest, EnvelopeReadsOnlyItsExactNames) {
  EXPECT_EQ(Read<SessionEnvelope>(R"({"V":1,"Payload":"AQID","Nonce":null,"Tag":"t"})"),
            (SessionEnvelope{1, "AQID", std::nullopt, "t"}));
  // Lower-case names do not match: the version stays 0, which the reader rejects.
  EXPECT_EQ(Read<SessionEnvelope>(R"({"v":1,"payload":"AQID"})"), SessionEnvelope{});
  // The retry queue's legacy list may share the file.
  EXPECT_EQ(Read<SessionEnvelope>(
                R"({"V":1,"Payload":"AQID","pendingWebhooks":[{"payload":{"a":[1]}}],"V":1})"),
            (SessionEnvelope{1, "AQID", std::nullopt, std::nullopt}));
  // An explicit null makes the payload absent, while a missing member leaves the default empty
  // text. Code that reads the envelope can tell the two apart.
  EXPECT_EQ(Read<SessionEnvelope>(R"({"V":1,"Payload":null})")->Payload, std::nullopt);
  EXPECT_EQ(Read<SessionEnvelope>(R"({"V":1})")->Payload, "");
  EXPECT_EQ(Read<SessionEnvelope>("null"), std::nullopt);
}

TEST_F(SessionRecordsTest, DataTakesItsCreationTimeFromTheReadingWhenMissing) {
  // The explicit null user name stays absent and does not fall back to the empty default. Only the
  // creation time, which the text lacks, comes from the clock.
  const auto data = Read<SessionData>(R"({"AccessToken":"t","UserName":null})");
  EXPECT_EQ(data, (SessionData{"t", std::nullopt, DateTimeOffset{kReadAt, 0}}));
  EXPECT_EQ(Read<SessionData>("{}"), SessionData::New(clock_));
  // "Z" and +00:00 name the same instant and the same offset.
  EXPECT_EQ(Read<SessionData>(R"({"CreatedAt":"2026-02-27T17:30:00Z"})")->CreatedAt,
            Read<SessionData>(R"({"CreatedAt":"2026-02-27T17:30:00+00:00"})")->CreatedAt);
  // Without a zone the reading is local time, at the local offset of that moment.
  EXPECT_EQ(Read<SessionData>(R"({"CreatedAt":"2026-02-27T17:30:00"})")->CreatedAt,
            (DateTimeOffset{Ticks(2026, 2, 27, 17, 30, 0), 60}));
}

// One text that must not be read. The flag says which record it is meant for, since Read needs the
// type at compile time and the test has to branch on it.
struct RefusedSession {
  const char* name;
  const char* envelope_or_data;
  bool is_envelope;

  friend void PrintTo(const RefusedSession& c, std::ostream* out) { *out << c.name; }
};

class RefusedSessionTest : public SessionRecordsTest,
                           public ::testing::WithParamInterface<RefusedSession> {};

// The exception is raised even when other members are well formed, so no partly filled record
// comes back.
TEST_P(RefusedSessionTest, EndsTheRead) {
  const RefusedSession& c = GetParam();
  if (c.is_envelope) {
    EXPECT_THROW(Read<SessionEnvelope>(c.envelope_or_data), JsonReadError);
  } else {
    EXPECT_THROW(Read<SessionData>(c.envelope_or_data), JsonReadError);
  }
}

// A version must be a whole number written as a number: null, "1" and 1.5 all fail. Comments and
// trailing commas are not tolerated. A null creation time is refused, although leaving the member
// out is allowed.
INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedSessionTest,
    ::testing::Values(RefusedSession{"null_version", R"({"V":null})", true},
                      RefusedSession{"quoted_version", R"({"V":"1"})", true},
                      RefusedSession{"fraction_version", R"({"V":1.5})", true},
                      RefusedSession{"number_payload", R"({"V":1,"Payload":5})", true},
                      RefusedSession{"comment", "{\"V\":1 /* c */}", true},
                      RefusedSession{"trailing_comma", R"({"V":1,})", true},
                      RefusedSession{"array", "[]", true},
                      RefusedSession{"null_created", R"({"CreatedAt":null})", false},
                      RefusedSession{"prose_created", R"({"CreatedAt":"yesterday"})", false},
                      RefusedSession{"number_created", R"({"CreatedAt":20260301})", false},
                      RefusedSession{"object_token", R"({"AccessToken":{}})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// When the retry queue has kept its list in the session file, it rewrites the whole file
// as raw values: the payload's "+" comes back escaped and the file indented, and the
// envelope still reads the same.
TEST_F(SessionRecordsTest, EnvelopeSurvivesTheQueueRewritingItsFile) {
  // The payload contains "+", the character whose spelling changes when the file is rewritten.
  const std::string file = R"({"V":1,"Payload":"AQID+/8=","Nonce":null,"Tag":null})";
  auto map = DeserializeRawMap(file, OwnerJsonOptions::QueueFile(), clock_);
  // The map is empty when the document has no object to give, so it must be checked before it is
  // used.
  ASSERT_TRUE(map);
  // The name is new to the map, so it goes to the end and the envelope's own members keep their
  // order.
  map->Set("pendingWebhooks", common::json::Value::Array());
  const std::string rewritten = SerializeRawMap(*map, OwnerJsonOptions::QueueFileWrite());
  EXPECT_EQ(rewritten, Crlf(R"({
  "V": 1,
  "Payload": "AQID\u002B/8=",
  "Nonce": null,
  "Tag": null,
  "pendingWebhooks": []
})"));
  EXPECT_EQ(Read<SessionEnvelope>(rewritten), Read<SessionEnvelope>(file));
}

}  // namespace
}  // namespace morvantel::core::serialization
