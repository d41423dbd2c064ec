/*
 * Checks what InstanceRegisterWebhook posts to the store, how it turns the answer into a
 * RegisterOutcome, and which failures it throws instead. An HTTP answer, even a refusal or an
 * unreadable body, becomes an outcome, while connection, timeout, cancellation, pin and
 * certificate failures escape as exceptions. The first fixture talks to a FakePeer without a pin,
 * and the table of answers reuses it. PinnedStoreTest puts the peer behind a certificate from a
 * test CA to show which check lets the store through or stops it.
 */
#include "core/registration/instance_register_webhook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "core/net/credential_transport.h"
#include "core/net/http_errors.h"
#include "tests/core/registration/store_registration_test_support.h"
#include "tests/support/loopback_port.h"
#include "tests/support/test_ca.h"

namespace morvantel::core::registration {
namespace {

using namespace store_test;
using std::chrono::milliseconds;

constexpr std::string_view kWebhookToken = "eyJhbGciOi.store-token.sig";
// The limit is an eighth of the 2000 ms the slow answer takes, so the timeout comes first even on
// a busy machine.
constexpr milliseconds kWebhookTimeLimit{250};
constexpr milliseconds kSlowWebhookAnswer{2000};

// An empty pin is not 32 bytes long, so it selects the ordinary client.
const std::vector<std::uint8_t> kNoPin;

class InstanceRegisterWebhookTest : public ::testing::Test {
 protected:
  // URL, token and pin are fixed when a webhook is constructed and only the payload belongs to the
  // call, so each notification here gets a webhook of its own.
  RegisterOutcome Notify(const InstanceRegistrationPayload& payload = Payload(),
                         std::string token = std::string(kWebhookToken)) {
    const InstanceRegisterWebhook webhook(peer_.Url(kRegisterPath), std::move(token), kNoPin);
    return webhook.NotifyAsync(payload);
  }
  RecordedRequest OnlyRequest() const {
    // A failed EXPECT does not stop the function. With no request recorded, at(0) then throws
    // instead of reading past the end.
    EXPECT_EQ(peer_.RequestCount(), 1u);
    return peer_.Requests().at(0);
  }

  FakePeer peer_;
};

TEST_F(InstanceRegisterWebhookTest, PostsThePayloadAsCompactCamelCaseJsonWithTheBearerToken) {
  peer_.On("POST", std::string(kRegisterPath), Ready("inst.jwt.sig"));

  EXPECT_EQ(Notify(Payload("6f1c2a9e-0b4d", "org-7")), (RegisterOutcome{true, "inst.jwt.sig"}));

  const RecordedRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kRegisterPath);
  EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(kWebhookToken));
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
  // Comparing the whole string fixes the member order and the absence of spaces. It also shows
  // that empty strings such as edition are written, not dropped, that the backslash in the path is
  // escaped, and that the time carries "+00:00" and not "Z".
  EXPECT_EQ(request.body,
            R"({"instanceId":"6f1c2a9e-0b4d","tenantId":"acme","organizationKey":"org-7",)"
            R"("runtimeVersion":".NET 10.0.12","hostname":"SRV-BERLIN",)"
            R"("installPath":"C:\\Morvantel","platform":"Win32NT","setupVersion":"1.4.0.0",)"
            R"("environment":"Production","edition":"","installerSignature":"",)"
            R"("createdAt":"2026-03-01T08:15:00+00:00"})");
}

TEST_F(InstanceRegisterWebhookTest, OrganizationKeyIsLeftOutOnlyWhenItHasNoValue) {
  peer_.On("POST", std::string(kRegisterPath), Ready());
  Notify(Payload("i", std::nullopt));
  Notify(Payload("i", ""));

  const std::vector<RecordedRequest> requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body.find("organizationKey"), std::string::npos);
  // The neighbouring members are part of the search text, so this proves the position of the empty
  // key as well as its presence.
  EXPECT_NE(requests[1].body.find(R"("tenantId":"acme","organizationKey":"","runtimeVersion")"),
            std::string::npos)
      << requests[1].body;
}

// Without an identity the attempt is still made, anonymously and without an
// "Authorization" header: it carries no credential. The store's refusal is what the caller
// records.
TEST_F(InstanceRegisterWebhookTest, EmptyTokenSendsNoAuthorizationHeader) {
  peer_.On("POST", std::string(kRegisterPath), Json(R"({"error":"unauthorized"})", 401));

  EXPECT_EQ(Notify(Payload(), ""), RegisterOutcome{});
  EXPECT_FALSE(OnlyRequest().HasHeader("Authorization"));
}

// One row of the answer table. The name becomes part of the test's name, where GoogleTest accepts
// only letters, digits and underscores.
struct StoreAnswer {
  const char* name;
  // A status outside 2xx outweighs the body: 302, 401 and 500 with "ready" in the body are still
  // refusals.
  int status;
  std::string body;
  RegisterOutcome expected;

  // GoogleTest finds this by argument-dependent lookup and shows the row's name in its output in
  // place of the raw bytes of the struct.
  friend void PrintTo(const StoreAnswer& c, std::ostream* out) { *out << c.name; }
};

class StoreAnswerTest : public InstanceRegisterWebhookTest,
                        public ::testing::WithParamInterface<StoreAnswer> {};

// Bodies that are empty or not strict JSON, such as one with a trailing comma or a comment, must
// end here as a refusal too. A parse error that escaped NotifyAsync would fail the row.
TEST_P(StoreAnswerTest, GivesItsOutcomeWithoutAnError) {
  peer_.On("POST", std::string(kRegisterPath), Json(GetParam().body, GetParam().status));
  EXPECT_EQ(Notify(), GetParam().expected);
}

// This one value is expected for answers with 200, 302, 401 and 500, so comparing outcomes cannot
// take StatusCode into account. A separate test below checks the status.
const RegisterOutcome kRefused{};
// "ready" alone decides success. A token that is absent or not a string leaves the outcome
// successful with no token.
const RegisterOutcome kReadyWithoutToken{true, std::nullopt};

// Member names match in any letter case, and the first member of the right kind wins. In
// first_object_data_counts, "data":1 is passed over, "Data" is an object and is used, and the
// later "data":{} is ignored, which gives "b". In empty_data_is_the_result, {} is already an
// object, so the outer "ready" is not consulted and the answer is a refusal. In
// non_string_members_are_passed_over, the 1 and the null are skipped in favour of "ready" and "c".
// The value "ready" itself must match exactly, and a leading byte order mark is tolerated.
INSTANTIATE_TEST_SUITE_P(
    Answers, StoreAnswerTest,
    ::testing::Values(
        StoreAnswer{
            "enveloped", 200, R"({"data":{"status":"ready","instanceJwt":"abc"}})", {true, "abc"}},
        StoreAnswer{"bare", 201, R"({"status":"ready","instanceJwt":"abc"})", {true, "abc"}},
        StoreAnswer{"names_in_any_case", 200, R"({"Status":"ready"})", kReadyWithoutToken},
        StoreAnswer{"envelope_in_any_case",
                    200,
                    R"({"DATA":{"STATUS":"ready","InstanceJWT":"abc"}})",
                    {true, "abc"}},
        StoreAnswer{"status_value_is_exact", 200, R"({"status":"Ready"})", kRefused},
        StoreAnswer{"pending", 200, R"({"data":{"status":"pending"}})", kRefused},
        StoreAnswer{"no_status", 200, R"({"instanceJwt":"abc"})", kRefused},
        StoreAnswer{"data_not_an_object_is_ignored", 200, R"({"data":"x","status":"ready"})",
                    kReadyWithoutToken},
        StoreAnswer{"empty_data_is_the_result", 200, R"({"data":{},"status":"ready"})", kRefused},
        StoreAnswer{"first_object_data_counts",
                    200,
                    R"({"data":1,"Data":{"status":"ready","instanceJwt":"b"},"data":{}})",
                    {true, "b"}},
        StoreAnswer{"numeric_status", 200, R"({"status":1})", kRefused},
        StoreAnswer{"non_string_members_are_passed_over",
                    200,
                    R"({"status":1,"Status":"ready","instanceJwt":null,"InstanceJwt":"c"})",
                    {true, "c"}},
        StoreAnswer{"token_not_a_string", 200, R"({"status":"ready","instanceJwt":7})",
                    kReadyWithoutToken},
        StoreAnswer{"empty_body", 200, "", kRefused},
        StoreAnswer{"not_json", 200, "ready", kRefused},
        StoreAnswer{"trailing_comma", 200, R"({"status":"ready",})", kRefused},
        StoreAnswer{"comment", 200, R"({"status":"ready"/*c*/})", kRefused},
        StoreAnswer{"array_root", 200, R"([{"status":"ready"}])", kRefused},
        StoreAnswer{"byte_order_mark", 200, "\xEF\xBB\xBF{\"status\":\"ready\"}",
                    kReadyWithoutToken},
        StoreAnswer{"server_error_with_ready_body", 500, R"({"status":"ready"})", kRefused},
        StoreAnswer{"unauthorized", 401, R"({"status":"ready"})", kRefused},
        StoreAnswer{"redirect_is_not_followed", 302, R"({"status":"ready"})", kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// The status travels with the outcome, so the caller can tell a refused identity (401)
// from the store's other refusals.
TEST_F(InstanceRegisterWebhookTest, OutcomeCarriesTheStatusOfTheAnswer) {
  // Queued answers are handed out in order, one per Notify, so the checks below must keep the
  // order of these four lines.
  peer_.Enqueue(Json(R"({"error":"unauthorized"})", 401));
  peer_.Enqueue(Json(R"({"error":"forbidden"})", 403));
  peer_.Enqueue(Json(R"({"status":"pending"})", 202));
  peer_.Enqueue(Ready());

  EXPECT_EQ(Notify().StatusCode, 401);
  EXPECT_EQ(Notify().StatusCode, 403);
  const RegisterOutcome pending = Notify();
  // 202 is a 2xx status, yet the registration is only pending: the status alone does not tell
  // success.
  EXPECT_FALSE(pending.Success);
  EXPECT_EQ(pending.StatusCode, 202);
  EXPECT_EQ(Notify().StatusCode, 200);
}

TEST(InstanceRegisterWebhookGetStringTest, ReadsOnlyObjects) {
  const auto get = [](std::string_view json, std::string_view name) {
    return InstanceRegisterWebhook::GetString(common::json::Parse(json), name);
  };
  // Both names match without regard to case, so the first in document order gives "1".
  EXPECT_EQ(get(R"({"a":"1","A":"2"})", "a"), "1");
  // Only the object's own members are searched, so the nested "b" is not found. Arrays and plain
  // strings give no value instead of throwing.
  EXPECT_EQ(get(R"({"a":{"b":"1"}})", "b"), std::nullopt);
  EXPECT_EQ(get(R"(["a"])", "a"), std::nullopt);
  EXPECT_EQ(get(R"("a")", "a"), std::nullopt);
  // An empty string is a value and differs from nullopt.
  EXPECT_EQ(get(R"({"a":""})", "A"), "");
}

// Failures of the exchange itself are the caller's to tell apart (an unreachable store is
// recorded as a time-out, not a refusal), so they escape as the client's errors.
TEST(InstanceRegisterWebhookFailureTest, RefusedConnectionEscapesAsATransportError) {
  // Construction does not contact the store, so the refused connection shows only in NotifyAsync.
  const InstanceRegisterWebhook webhook(
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort()) +
          std::string(kRegisterPath),
      std::string(kWebhookToken), kNoPin);
  EXPECT_THROW(webhook.NotifyAsync(Payload()), net::HttpTransportError);
}

// The bearer token never travels in clear to another machine; the refusal names the store.
TEST(InstanceRegisterWebhookFailureTest, PlainHttpStoreElsewhereGetsNoTokenAndIsNamed) {
  // The address lies in a range reserved for documentation, so it belongs to no real store.
  const InstanceRegisterWebhook webhook("http://203.0.113.7/api/instance/register",
                                        std::string(kWebhookToken), kNoPin);
  try {
    webhook.NotifyAsync(Payload());
    FAIL() << "the registration token went to a plain-HTTP store";
  } catch (const net::CredentialTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("http://203.0.113.7"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find(kWebhookToken), std::string::npos);
  }
}

TEST(InstanceRegisterWebhookFailureTest, SlowStoreEndsInTheClientTimeout) {
  FakePeer peer;
  peer.On("POST", std::string(kRegisterPath),
          PeerAnswer{.status = 200, .delay = kSlowWebhookAnswer});
  const InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), std::string(kWebhookToken), kNoPin,
                                        kWebhookTimeLimit);
  EXPECT_THROW(webhook.NotifyAsync(Payload()), net::HttpTimeoutError);
}

TEST(InstanceRegisterWebhookFailureTest, CancellationEscapesAsCancellation) {
  FakePeer peer;
  std::stop_source cancel;
  // Stopping from inside the handler means the request has already reached the peer, so this
  // covers cancelling an exchange under way. The delay holds back the "ready" answer, which could
  // otherwise arrive before the stop is noticed.
  peer.On("POST", std::string(kRegisterPath), [&cancel](const RecordedRequest&) {
    cancel.request_stop();
    return PeerAnswer{.status = 200, .body = R"({"status":"ready"})", .delay = kSlowWebhookAnswer};
  });
  const InstanceRegisterWebhook webhook(peer.Url(kRegisterPath), std::string(kWebhookToken),
                                        kNoPin);
  EXPECT_THROW(webhook.NotifyAsync(Payload(), cancel.get_token()), net::HttpCancelledError);
}

// The pin decides the client: 32 bytes pin the store's key (the certificate's issuer is then
// not consulted), anything else gives the ordinary client, which does not trust a test CA.
class PinnedStoreTest : public ::testing::Test {
 protected:
  RegisterOutcome Notify(const std::vector<std::uint8_t>& pin) {
    const InstanceRegisterWebhook webhook(peer_.Url(kRegisterPath), std::string(kWebhookToken),
                                          pin);
    return webhook.NotifyAsync(Payload());
  }
  // Which check refused the store, or "sent" when the attempt went through.
  std::string Refusal(const std::vector<std::uint8_t>& pin) {
    // Only the two certificate checks are translated. Another exception escapes and fails the
    // test, and "sent" says nothing about the outcome the store gave.
    try {
      Notify(pin);
    } catch (const net::HttpPinMismatchError&) {
      return "pin";
    } catch (const net::HttpCertificateError&) {
      return "ca";
    }
    return "sent";
  }
  std::vector<std::uint8_t> StorePin() const {
    // The pin is the SHA-256 digest of the certificate's public key info, hence 32 bytes.
    const auto& digest = ca_.localhost().spki_sha256;
    return {digest.begin(), digest.end()};
  }

  // Must stay above peer_: members are initialised in the order of declaration, and the peer's
  // initialiser reads its certificate from this CA.
  morvantel::testing::TestCa ca_;
  FakePeer peer_{ca_.localhost()};
};

TEST_F(PinnedStoreTest, MatchingPinIsTheOnlyCheck) {
  peer_.On("POST", std::string(kRegisterPath), Ready("pinned.jwt"));
  // The ordinary client refuses this same store with "ca", as the last test shows, so success here
  // rests on the pin alone.
  EXPECT_EQ(Notify(StorePin()), (RegisterOutcome{true, "pinned.jwt"}));
  EXPECT_EQ(peer_.Requests().at(0).Header("Authorization"), "Bearer " + std::string(kWebhookToken));
}

TEST_F(PinnedStoreTest, OtherKeyIsRefusedBeforeAnythingIsSent) {
  std::vector<std::uint8_t> other = StorePin();
  // Flipping every bit of the first byte is certain to change it and keeps the length at 32, so
  // the value still counts as a pin and the refusal is "pin", not "ca".
  other[0] ^= 0xFF;
  EXPECT_EQ(Refusal(other), "pin");
  // No request was recorded, so the key is checked before the bearer token leaves the client.
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

TEST_F(PinnedStoreTest, PinOfAnotherLengthGivesTheOrdinaryClient) {
  std::vector<std::uint8_t> short_pin = StorePin();
  // The 31 bytes left all agree with the store's digest, but the length rules them out as a pin,
  // and the answer is the same as for no pin at all.
  short_pin.pop_back();
  EXPECT_EQ(Refusal(short_pin), "ca");
  EXPECT_EQ(Refusal(kNoPin), "ca");
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

}  // namespace
}  // namespace morvantel::core::registration
