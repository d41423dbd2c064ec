/*
 * Runs IdmDeviceLogin through whole device sign-ins against a scripted HTTP peer, a fake clock and
 * a sink that captures the lines shown. The device endpoint is asked first; its answer sets the
 * code, the poll interval and the lifetime, and then the token endpoint is polled, one wait before
 * each poll, until a token, an error, the deadline or a cancellation ends it. The expected sleeps,
 * recorded requests and captured lines together pin that order, so a change in timing shows up
 * even when the final result stays the same. The last tests call the static helpers and the
 * result's text form directly, with no peer.
 */
#include "core/registration/idm_device_login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "common/json/json_reader.h"
#include "common/time/fake_clock.h"
#include "tests/core/registration/idm_test_support.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/loopback_port.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::registration {
namespace {

using common::time::FakeClock;
using common::time::kTicksPerSecond;
using idm_test::FakePeer;
using idm_test::Json;
using idm_test::Jwt;
using idm_test::PeerAnswer;
using idm_test::RequestsTo;
using idm_test::Script;
using morvantel::testing::CapturingSink;
using morvantel::testing::ThrownMessage;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The start is a whole second, so the deadline tests can compare the clock with kStart plus a
// number of seconds exactly.
constexpr std::int64_t kStart = 639'079'497'000'000'000;  // 2026-03-01T08:15:00Z
constexpr std::string_view kClientId = "morvantel-setup";
// The two scopes are parted by a space, which the form encoding in kDeviceForm turns into "+".
constexpr std::string_view kScope = "store.register offline_access";

// Bodies are compared as whole strings, so the order of the fields and their encoding are part of
// what is checked.
const std::string kDeviceForm = "client_id=morvantel-setup&scope=store.register+offline_access";
// The colons of the grant type must travel as %3A. The device code here has to stay equal to the
// one in DeviceAnswer, and the scope is sent with the device request alone, not with the polls.
const std::string kTokenForm =
    "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
    "&device_code=GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS&client_id=morvantel-setup";

// Builds a valid device answer from the three members the sign-in cannot do without. The extra
// members are spliced in just before the closing brace, so a non-empty argument must begin with a
// comma, as in ,"interval":7. An empty one leaves interval and lifetime to their defaults of 5
// seconds and 10 minutes.
std::string DeviceAnswer(const std::string& extra_members) {
  return R"({"device_code":"GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS","user_code":"WDJB-MJHT",)"
         R"("verification_uri":"https://idm.example/device")" +
         extra_members + "}";
}

// The protocol reports "not approved yet" as an error with status 400, so the status alone cannot
// end the sign-in; the error code has to be read first.
PeerAnswer Pending() {
  return Json(R"({"error":"authorization_pending"})", 400);
}

// The clock records its sleeps in milliseconds. Converting here lets the tests write whole seconds
// and still compare the vectors directly, so 7 becomes 7000 ms.
std::vector<milliseconds> LoginSeconds(std::initializer_list<int> values) {
  std::vector<milliseconds> waits;
  for (int value : values) waits.push_back(seconds(value));
  return waits;
}

// The start value is milliseconds(0) and not a plain 0, because std::accumulate takes its sum type
// from that argument.
milliseconds TotalWait(const FakeClock& clock) {
  const std::vector<milliseconds> sleeps = clock.Sleeps();
  return std::accumulate(sleeps.begin(), sleeps.end(), milliseconds(0));
}

// Shared ground for the sign-in tests. GoogleTest builds a new fixture for each test, so recorded
// requests, sleeps and lines start empty, but they add up when one test signs in several times.
class IdmDeviceLoginTest : public ::testing::Test {
 protected:
  // A default stop_token has no stop state and can never report a stop, so tests that pass none
  // run without cancellation.
  IdmLoginResult Login(std::string_view base_url, std::stop_token cancellation = {}) {
    return IdmDeviceLogin(clock_).LoginAsync(base_url, kClientId, kScope, &sink_,
                                             std::move(cancellation));
  }
  IdmLoginResult Login() { return Login(peer_.Url("")); }

  FakePeer peer_;
  FakeClock clock_{kStart};
  CapturingSink sink_;
};

TEST_F(IdmDeviceLoginTest, ShowsTheCodePollsAtTheGivenIntervalAndSignsInOnApproval) {
  // An interval of 7 differs from the default of 5, so the sleeps below prove that the service's
  // value was used. The lifetime of 900 s is shown as 15:00.
  peer_.On("POST", "/connect/device",
           Json(DeviceAnswer(
               R"(,"verification_uri_complete":"https://idm.example/device?user_code=WDJB-MJHT",)"
               R"("interval":7,"expires_in":900)")));
  // The payload holds both a subject and an email; the expected account below shows that the email
  // wins.
  const std::string access_token = Jwt(R"({"sub":"u-17","email":"ops@example.com"})");
  // Script hands out the answers in order, one per poll, and goes on giving the last one when they
  // run out. Tests with a single Pending() and many polls rely on that.
  Script(peer_, "/connect/token",
         {Pending(), Json(R"({"error":"slow_down"})", 400), Pending(),
          Json(R"({"access_token":")" + access_token +
               R"(","refresh_token":"rt-88","token_type":"Bearer","expires_in":3600})")});

  const IdmLoginResult result = Login();

  // The result's fields are, in order, success, access token, refresh token, account and error.
  EXPECT_EQ(result, (IdmLoginResult{true, access_token, "rt-88", "ops@example.com", std::nullopt}));
  EXPECT_EQ(sink_.lines,
            (std::vector<std::string>{
                "Sign in to continue:", "  1) Open  https://idm.example/device",
                "  2) Enter code  WDJB-MJHT",
                "     (or open directly: https://idm.example/device?user_code=WDJB-MJHT)",
                "  Waiting for approval... (code expires in 15:00)"}));
  // The wait comes before each poll; "slow_down" lengthens every later one.
  EXPECT_EQ(clock_.Sleeps(), LoginSeconds({7, 7, 12, 12}));

  // The device code must be asked for once; a second request would hand out a new code while the
  // operator types the old one.
  const auto device = RequestsTo(peer_, "/connect/device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].body, kDeviceForm);
  EXPECT_EQ(device[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  const auto polls = RequestsTo(peer_, "/connect/token");
  ASSERT_EQ(polls.size(), 4u);
  // The form is the same for all four polls: a "slow_down" changes the waiting time, not what is
  // sent.
  for (const auto& poll : polls) {
    EXPECT_EQ(poll.body, kTokenForm);
    EXPECT_EQ(poll.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
}

// What the identity service hands out to be shown is shown as an operator's text is: a line
// break, a clear-screen or a colour sequence in it is escaped, never acted on.
TEST_F(IdmDeviceLoginTest, TheServicesAddressAndCodeAreShownWithTheirControlCharactersEscaped) {
  // The three texts carry an escape character, a line feed and U+009B, a control character above
  // the ASCII range. The last takes two bytes in UTF-8 but is shown by its code point, as \x9B.
  // With no "expires_in" in the answer, the waiting line names no expiry.
  peer_.On("POST", "/connect/device",
           Json(R"({"device_code":"dc","user_code":"AB\u001b[2JCD",)"
                R"("verification_uri":"https://idm.example/dev\nFAKE: line",)"
                R"("verification_uri_complete":"https://idm.example/dev?c=\u009b1m"})"));
  Script(peer_, "/connect/token", {Json(R"({"access_token":"opaque"})")});

  EXPECT_TRUE(Login().Success);
  // The doubled backslashes stand for one real backslash in the output. The line count matters
  // too: an unescaped line feed could pass "FAKE: line" off as a line of its own.
  EXPECT_EQ(sink_.lines,
            (std::vector<std::string>{
                "Sign in to continue:", "  1) Open  https://idm.example/dev\\x0AFAKE: line",
                "  2) Enter code  AB\\x1B[2JCD",
                "     (or open directly: https://idm.example/dev?c=\\x9B1m)",
                "  Waiting for approval..."}));
  // The code the service gave is polled with exactly as it was given.
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").at(0).body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc"
            "&client_id=morvantel-setup");
}

// With no interval in the answer the wait starts at 5 s. The first poll follows 5 s and is told to
// slow down, the second follows 10 s and is told so again, and the third follows 15 s and gets the
// token.
TEST_F(IdmDeviceLoginTest, EachSlowDownAddsFiveSecondsToTheInterval) {
  peer_.On("POST", "/connect/device", Json(DeviceAnswer("")));
  Script(peer_, "/connect/token",
         {Json(R"({"error":"slow_down"})", 400), Json(R"({"error":"slow_down"})", 400),
          Json(R"({"access_token":"opaque"})")});

  EXPECT_TRUE(Login().Success);
  EXPECT_EQ(clock_.Sleeps(), LoginSeconds({5, 10, 15}));
}

// A null sink means that the instructions are not shown, while the sign-in runs on as usual. An
// empty scope is still sent, as "scope=" with no value, and is not left out of the form.
TEST_F(IdmDeviceLoginTest, WorksWithoutASinkForTheInstructions) {
  peer_.On("POST", "/connect/device", Json(DeviceAnswer("")));
  Script(peer_, "/connect/token", {Json(R"({"access_token":"opaque"})")});

  const IdmLoginResult result =
      IdmDeviceLogin(clock_).LoginAsync(peer_.Url("/"), kClientId, "", nullptr);

  EXPECT_TRUE(result.Success) << result;
  EXPECT_EQ(RequestsTo(peer_, "/connect/device").at(0).body, "client_id=morvantel-setup&scope=");
}

// One approval body and the full result it must give. PrintTo makes GoogleTest print the case's
// name in its messages in place of the raw bytes of the struct.
struct SuccessCase {
  std::string name;
  std::string token_body;
  IdmLoginResult expected;
  friend void PrintTo(const SuccessCase& c, std::ostream* out) { *out << c.name; }
};

class IdmDeviceLoginSuccessTest : public IdmDeviceLoginTest,
                                  public ::testing::WithParamInterface<SuccessCase> {};

// The first poll is answered with the approval, so the outcome depends on how that one body is
// read.
TEST_P(IdmDeviceLoginSuccessTest, TakesTheTokensAndTheAccountFromTheApproval) {
  peer_.On("POST", "/connect/device", Json(DeviceAnswer("")));
  Script(peer_, "/connect/token", {Json(GetParam().token_body)});

  EXPECT_EQ(Login(), GetParam().expected);
}

// Used both inside the token body and as the expected access token, which must come back unchanged
// after its payload has been read.
const std::string kSubjectOnly = Jwt(R"({"sub":"svc-account-4"})");

// Member names of the approval match in any letter case, unlike those of the device answer and of
// errors. An empty or non-string refresh token counts as absent and does not fail the sign-in. The
// names become parts of test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdmDeviceLoginSuccessTest,
    ::testing::Values(
        SuccessCase{"SubjectWhenNoEmail",
                    R"({"access_token":")" + kSubjectOnly + R"("})",
                    {true, kSubjectOnly, std::nullopt, "svc-account-4", std::nullopt}},
        SuccessCase{"OpaqueTokenHasNoAccount",
                    R"({"access_token":"2YotnFZFEjr1zCsicMWpAA","refresh_token":""})",
                    {true, "2YotnFZFEjr1zCsicMWpAA", std::nullopt, std::nullopt, std::nullopt}},
        SuccessCase{"OptionalMembersFoundIgnoringCase",
                    R"({"Access_Token":"opaque","Refresh_Token":"rt-1"})",
                    {true, "opaque", "rt-1", std::nullopt, std::nullopt}},
        SuccessCase{"RefreshTokenOfTheWrongKindIsAbsent",
                    R"({"access_token":"opaque","refresh_token":42})",
                    {true, "opaque", std::nullopt, std::nullopt, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

// A token answer that must end the polling, with the exact error text the operator gets.
struct EndingCase {
  std::string name;
  PeerAnswer answer;
  std::string error;
  friend void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }
};

class IdmDeviceLoginEndingTest : public IdmDeviceLoginTest,
                                 public ::testing::WithParamInterface<EndingCase> {};

// One pending answer comes first, so the ending is met in the middle of polling. Since the script
// would repeat its last answer, a count of exactly 2 proves that no further poll followed it.
TEST_P(IdmDeviceLoginEndingTest, EndsTheSignInWithTheReason) {
  peer_.On("POST", "/connect/device", Json(DeviceAnswer("")));
  Script(peer_, "/connect/token", {Pending(), GetParam().answer});

  EXPECT_EQ(Login(), IdmLoginResult::Failure(GetParam().error));
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(), 2u);
}

// A token counts only with a success status: the 401 that carries one is still a failure, and a
// 200 without one is reported by its status. Error codes and the member name "error" are matched
// in exact case, so "Error" is not seen and its 400 is not taken as pending. For a body that is
// not JSON the parser's own message is the reason, which ThrownMessage fetches so that its wording
// is not copied here.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdmDeviceLoginEndingTest,
    ::testing::Values(
        EndingCase{"Declined", Json(R"({"error":"access_denied"})", 400), "sign-in was declined"},
        EndingCase{"CodeExpired", Json(R"({"error":"expired_token"})", 400),
                   "the code expired before it was approved; re-run to get a new one"},
        EndingCase{"CaseOfTheCodeCounts", Json(R"({"error":"Access_Denied"})", 400),
                   "Access_Denied"},
        EndingCase{"OtherCodeAsSent",
                   Json(R"({"error":"invalid_grant","error_description":"no"})", 400),
                   "invalid_grant"},
        EndingCase{"ErrorMemberNameIsExact", Json(R"({"Error":"authorization_pending"})", 400),
                   "token endpoint returned HTTP 400"},
        EndingCase{"NoCode", Json("{}", 400), "token endpoint returned HTTP 400"},
        EndingCase{"SuccessWithoutToken", Json(R"({"token_type":"Bearer"})"),
                   "token endpoint returned HTTP 200"},
        EndingCase{"SuccessWithEmptyToken", Json(R"({"access_token":""})"),
                   "token endpoint returned HTTP 200"},
        EndingCase{"TokenInAnErrorAnswerIsNotASignIn", Json(R"({"access_token":"opaque"})", 401),
                   "token endpoint returned HTTP 401"},
        EndingCase{"BodyNotJson", PeerAnswer{.status = 502, .body = "Bad gateway"},
                   ThrownMessage([] { common::json::Parse("Bad gateway"); })},
        EndingCase{"RootNotAnObject", Json(R"(["authorization_pending"])", 400),
                   "token endpoint returned HTTP 400"},
        // The service's code is shown as an operator's text is: no line of its own, no
        // colour or cursor sequence.
        EndingCase{"CodeWithControlCharactersIsShownEscaped",
                   Json(R"({"error":"bad\u001b[31mcode\r\nInstallation successful"})", 400),
                   "bad\\x1B[31mcode\\x0D\\x0AInstallation successful"}),
    [](const auto& info) { return info.param.name; });

// A lifetime member for the device answer, the waiting line it leads to, and the time after which
// the sign-in gives up. The shown expiry and the deadline are separate because they can differ.
struct DeadlineCase {
  std::string name;
  std::string lifetime_member;
  std::string waiting_line;
  seconds deadline;
  friend void PrintTo(const DeadlineCase& c, std::ostream* out) { *out << c.name; }
};

class IdmDeviceLoginDeadlineTest : public IdmDeviceLoginTest,
                                   public ::testing::WithParamInterface<DeadlineCase> {};

// The operator never approves: the sign-in gives up at the deadline, which the fake clock's
// waits reach without any real waiting.
TEST_P(IdmDeviceLoginDeadlineTest, GivesUpAtTheDeadline) {
  // The one pending answer is repeated for all polls, so nothing but the deadline can end this
  // sign-in.
  peer_.On("POST", "/connect/device", Json(DeviceAnswer(GetParam().lifetime_member)));
  Script(peer_, "/connect/token", {Pending()});

  EXPECT_EQ(Login(),
            IdmLoginResult::Failure("timed out waiting for approval; re-run to get a new code"));
  // The waiting line must also be the last one: the time-out is told through the result, not
  // through the sink.
  EXPECT_EQ(sink_.lines.back(), GetParam().waiting_line);
  // The sum of the waits equals the deadline exactly, so the last wait neither stops short of it
  // nor runs past it.
  EXPECT_EQ(TotalWait(clock_), GetParam().deadline);
  EXPECT_EQ(clock_.UtcNowTicks(), kStart + GetParam().deadline.count() * kTicksPerSecond);
  // The interval is the default 5 s and the deadlines are multiples of it, so the last poll falls
  // on the deadline itself: 120 s gives 24 polls, 75 s gives 15 and 600 s gives 120.
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(),
            static_cast<std::size_t>(GetParam().deadline / seconds(5)));
}

// A lifetime of 3600 s is shown in full as 60:00, in minutes and without hours, though waiting
// stops after 600 s. A lifetime of 0 is treated like a missing one: no expiry is shown and the
// ten-minute limit applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdmDeviceLoginDeadlineTest,
    ::testing::Values(
        DeadlineCase{"CodeLifetime", R"(,"expires_in":120)",
                     "  Waiting for approval... (code expires in 02:00)", seconds(120)},
        DeadlineCase{"ShortLifetimeWithSeconds", R"(,"expires_in":75)",
                     "  Waiting for approval... (code expires in 01:15)", seconds(75)},
        DeadlineCase{"LongLifetimeCappedAtTenMinutes", R"(,"expires_in":3600)",
                     "  Waiting for approval... (code expires in 60:00)", seconds(600)},
        DeadlineCase{"NoLifetime", "", "  Waiting for approval...", seconds(600)},
        DeadlineCase{"ZeroLifetimeIsUnknown", R"(,"expires_in":0)", "  Waiting for approval...",
                     seconds(600)}),
    [](const auto& info) { return info.param.name; });

// A device answer with its poll answers, and the exact waits they must lead to. An empty
// capped_line means that no warning may appear at all.
struct PollWaitCase {
  std::string name;
  std::string device_members;
  std::vector<PeerAnswer> polls;
  std::vector<milliseconds> sleeps;
  std::optional<std::string> capped_line;
  IdmLoginResult result;
  friend void PrintTo(const PollWaitCase& c, std::ostream* out) { *out << c.name; }
};

class IdmDeviceLoginPollWaitTest : public IdmDeviceLoginTest,
                                   public ::testing::WithParamInterface<PollWaitCase> {};

// No wait before a poll is longer than the longest interval, nor than the time the code has
// left: a service that asks for polls a billion seconds apart is polled every minute, and a
// code that expires first is polled once more at its expiry, where the sign-in ends.
TEST_P(IdmDeviceLoginPollWaitTest, EachWaitIsTheIntervalCappedAtTheLongestAndAtTheTimeLeft) {
  peer_.On("POST", "/connect/device", Json(DeviceAnswer(GetParam().device_members)));
  Script(peer_, "/connect/token", GetParam().polls);

  EXPECT_EQ(Login(), GetParam().result);
  EXPECT_EQ(clock_.Sleeps(), GetParam().sleeps);
  // Each wait is followed by exactly one poll, including the shortened wait that ends at the
  // expiry.
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(), GetParam().sleeps.size());
  // Warnings are counted over all lines, so one that is repeated at each capped wait fails the
  // test even if the last line is right.
  const auto warnings = std::ranges::count_if(
      sink_.lines, [](const std::string& line) { return line.starts_with("[warn] "); });
  if (GetParam().capped_line) {
    EXPECT_EQ(warnings, 1) << ::testing::PrintToString(sink_.lines);
    // The warning follows the instructions and the waiting line, so it is looked for at the end.
    EXPECT_EQ(sink_.lines.back(), *GetParam().capped_line);
  } else {
    EXPECT_EQ(warnings, 0) << ::testing::PrintToString(sink_.lines);
  }
}

// The same wording as in the deadline test: running out of time gives one message, whether the
// code's lifetime or the ten-minute limit was reached.
const IdmLoginResult kTimedOutResult =
    IdmLoginResult::Failure("timed out waiting for approval; re-run to get a new code");

// The parentheses pick the constructor that takes a count and a value, which gives that many equal
// waits.
std::vector<milliseconds> Repeated(milliseconds wait, std::size_t times) {
  return std::vector<milliseconds>(times, wait);
}

// A wait is the smallest of the interval, 60 s and the time left. With interval 7 and lifetime 10
// the waits are 7 and then 3, and an approval found by that last poll still counts. From 58, a
// "slow_down" asks for 63, so the wait becomes 60 and the warning quotes 63; the second one
// changes nothing and adds no warning. Exactly 60 is within the limit and gives none. A huge
// interval is warned about even when a lifetime of 5 s makes the real wait shorter.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdmDeviceLoginPollWaitTest,
    ::testing::Values(
        PollWaitCase{"HugeIntervalEndsAtTheCodesExpiry",
                     R"(,"interval":1000000000,"expires_in":5)",
                     {Pending()},
                     LoginSeconds({5}),
                     "[warn] the identity service asked to be polled every 1000000000 s; "
                     "polling every 60 s instead",
                     kTimedOutResult},
        PollWaitCase{"HugeIntervalWithoutLifetimeIsPolledEveryMinute",
                     R"(,"interval":1000000000)",
                     {Pending()},
                     Repeated(seconds(60), 10),
                     "[warn] the identity service asked to be polled every 1000000000 s; "
                     "polling every 60 s instead",
                     kTimedOutResult},
        PollWaitCase{"LastWaitIsTheTimeTheCodeHasLeft",
                     R"(,"interval":7,"expires_in":10)",
                     {Pending()},
                     LoginSeconds({7, 3}),
                     std::nullopt,
                     kTimedOutResult},
        PollWaitCase{"ApprovalAtTheExpiryIsTaken",
                     R"(,"interval":7,"expires_in":10)",
                     {Pending(), Json(R"({"access_token":"opaque"})")},
                     LoginSeconds({7, 3}),
                     std::nullopt,
                     {true, "opaque", std::nullopt, std::nullopt, std::nullopt}},
        PollWaitCase{"TheLongestIntervalItselfIsKept",
                     R"(,"interval":60,"expires_in":120)",
                     {Pending()},
                     LoginSeconds({60, 60}),
                     std::nullopt,
                     kTimedOutResult},
        PollWaitCase{"SlowDownPastTheLongestIsCapped",
                     R"(,"interval":58)",
                     {Json(R"({"error":"slow_down"})", 400), Json(R"({"error":"slow_down"})", 400),
                      Json(R"({"access_token":"opaque"})")},
                     LoginSeconds({58, 60, 60}),
                     "[warn] the identity service asked to be polled every 63 s; polling every "
                     "60 s instead",
                     {true, "opaque", std::nullopt, std::nullopt, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

// These values are valid JSON numbers that cannot serve as an interval, and they fall back to 5 s
// without an error. "1e1" equals ten but is not written as plain digits. The last is too large to
// be taken, whereas the 1000000000 used above is accepted and then capped.
TEST_F(IdmDeviceLoginTest, AnIntervalThatIsNotAWholePositiveNumberKeepsFiveSeconds) {
  for (const std::string interval : {"0", "-3", "2.5", "1e1", "9999999999999"}) {
    SCOPED_TRACE(interval);
    // A new peer and clock for each value keep the recorded sleeps down to those of one sign-in.
    FakePeer peer;
    FakeClock clock(kStart);
    peer.On("POST", "/connect/device", Json(DeviceAnswer(R"(,"interval":)" + interval)));
    Script(peer, "/connect/token", {Json(R"({"access_token":"opaque"})")});

    EXPECT_TRUE(IdmDeviceLogin(clock).LoginAsync(peer.Url(""), kClientId, kScope, nullptr).Success);
    EXPECT_EQ(clock.Sleeps(), LoginSeconds({5}));
  }
}

// A device answer that cannot be used, with the error it must lead to.
struct MalformedCase {
  std::string name;
  std::string body;
  std::string error;
  friend void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }
};

class IdmDeviceLoginMalformedTest : public IdmDeviceLoginTest,
                                    public ::testing::WithParamInterface<MalformedCase> {};

// The peer answers the device request with success here, so it is the content of the body that
// stops the sign-in. Nothing may be shown, because the operator could not finish with half of the
// instructions.
TEST_P(IdmDeviceLoginMalformedTest, EndsBeforeShowingACodeOrPolling) {
  peer_.On("POST", "/connect/device", Json(GetParam().body));

  EXPECT_EQ(Login(), IdmLoginResult::Failure(GetParam().error));
  EXPECT_TRUE(sink_.lines.empty());
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(), 0u);
}

// One message covers the three required members, whichever of them is missing, empty or of the
// wrong kind.
const std::string kIncompleteAnswer =
    "device authorization response was missing device_code/user_code/verification_uri.";

// A member that is present but not a number ends the sign-in, unlike the unusable numbers above,
// which fall back to the default. A null lifetime is such a case and is not the same as a missing
// one. The expected texts are those that number_text and Parse throw, fetched from the calls
// themselves so that they follow any rewording.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdmDeviceLoginMalformedTest,
    ::testing::Values(
        MalformedCase{"NoDeviceCode",
                      R"({"user_code":"WDJB-MJHT","verification_uri":"https://idm.example/d"})",
                      kIncompleteAnswer},
        MalformedCase{"EmptyUserCode",
                      R"({"device_code":"d","user_code":"","verification_uri":"https://x/d"})",
                      kIncompleteAnswer},
        MalformedCase{"VerificationUriNotAString",
                      R"({"device_code":"d","user_code":"u","verification_uri":7})",
                      kIncompleteAnswer},
        MalformedCase{"MemberNamesAreExact",
                      R"({"Device_Code":"d","user_code":"u","verification_uri":"https://x/d"})",
                      kIncompleteAnswer},
        MalformedCase{"RootNotAnObject", R"(["d","u","https://x/d"])", kIncompleteAnswer},
        MalformedCase{"IntervalAsText", DeviceAnswer(R"(,"interval":"5")"),
                      ThrownMessage([] { (void)common::json::Value::String("5").number_text(); })},
        MalformedCase{"LifetimeAsNull", DeviceAnswer(R"(,"expires_in":null)"),
                      ThrownMessage([] { (void)common::json::Value::Null().number_text(); })},
        MalformedCase{"NotJson", "<html>sign-in</html>",
                      ThrownMessage([] { common::json::Parse("<html>sign-in</html>"); })}),
    [](const auto& info) { return info.param.name; });

// The service's body may hold codes and tokens: a refusal shows its status and OAuth error
// alone, never the body or a piece of it.
TEST_F(IdmDeviceLoginTest, RefusedDeviceAuthorizationShowsStatusAndOAuthErrorOnly) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // The bodies hold made-up tokens and codes that must not turn up in the error. Carriage return
  // and line feed each become a space, hence the two spaces in "Unknown  client". A body that is
  // not JSON leaves just the status, while at the token endpoint the parser's message is given.
  const std::vector<Case> cases = {
      {"error and description",
       R"({"error":"invalid_client","error_description":"Unknown\r\nclient","refresh_token":"RT-1"})",
       "device authorization request returned HTTP 400: invalid_client (Unknown  client)"},
      {"error alone", R"({"error":"invalid_scope","device_code":"DC-1"})",
       "device authorization request returned HTTP 400: invalid_scope"},
      {"no error code", R"({"refresh_token":"RT-1","assertion":"jwt.a.b"})",
       "device authorization request returned HTTP 400"},
      {"not JSON", std::string(100, 'a') + "\r\n" + std::string(100, 'b'),
       "device authorization request returned HTTP 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registering the same path again replaces the earlier answer, so each round gets its own
    // body.
    peer_.On("POST", "/connect/device", PeerAnswer{.status = 400, .body = c.body});
    EXPECT_EQ(Login(), IdmLoginResult::Failure(c.error));
  }
}

// The device code that the first answer hands out would have to travel back in clear, so
// nothing is asked of the operator or sent at all.
TEST_F(IdmDeviceLoginTest, PlainHttpServiceOnAnotherMachineIsRefusedBeforeAnyRequest) {
  // The host is never contacted, since the check on scheme and address comes before the first
  // request. A loopback peer over plain HTTP passes the same check, which is what lets the other
  // tests run.
  const IdmLoginResult result = Login("http://idm.example/");

  // The message quotes the base URL after its trailing slash has been removed.
  EXPECT_EQ(result, IdmLoginResult::Failure(
                        "IDM base URL http://idm.example is plain HTTP on another machine: the "
                        "sign-in's codes and tokens travel only over HTTPS or to a loopback "
                        "address."));
  EXPECT_TRUE(sink_.lines.empty());
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(IdmDeviceLoginTest, BaseUrlWithOrWithoutTrailingSlashesReachesTheSameEndpoints) {
  peer_.On("POST", "/connect/device", Json(DeviceAnswer("")));
  Script(peer_, "/connect/token", {Json(R"({"access_token":"opaque"})")});

  // Slashes at the end are stripped before the path is appended; otherwise "///" would ask for
  // ////connect/device, which has no answer set up. The single scripted approval serves all three
  // sign-ins.
  for (const std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE("base URL ending \"" + suffix + "\"");
    EXPECT_TRUE(Login(peer_.Url("") + suffix).Success);
  }
  EXPECT_EQ(RequestsTo(peer_, "/connect/device").size(), 3u);
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(), 3u);
}

TEST_F(IdmDeviceLoginTest, MissingSettingsEndTheSignInBeforeAnyRequest) {
  struct Case {
    std::string base_url;
    std::string client_id;
    std::string error;
  };
  const std::string base = peer_.Url("");
  // A base URL of slashes alone is empty once they are stripped. The bytes C2 A0 are a no-break
  // space in UTF-8, so a client id of blanks counts as missing even when they are not ASCII. With
  // both settings missing, the base URL is reported first.
  const std::vector<Case> cases = {
      {"", "morvantel-setup", "IDM base URL is not configured."},
      {"///", "morvantel-setup", "IDM base URL is not configured."},
      {base, "", "Device client id is not configured."},
      {base, " \t\xC2\xA0", "Device client id is not configured."},
      {"", "", "IDM base URL is not configured."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url + " / " + c.client_id);
    EXPECT_EQ(IdmDeviceLogin(clock_).LoginAsync(c.base_url, c.client_id, kScope, &sink_),
              IdmLoginResult::Failure(c.error));
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(IdmDeviceLoginTest, UnreachableServiceIsAFailureWithTheTransportMessage) {
  // A port with no listener makes the connection fail at once, with no need to wait for the
  // request's time limit.
  const std::string base =
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort());

  const IdmLoginResult result = Login(base);

  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.AccessToken, "");
  // An assertion that stops the test is needed here, because the lines below dereference the
  // optional.
  ASSERT_TRUE(result.Error.has_value());
  // The wording comes from the transport and may differ between systems, so the test asks only for
  // some text that is not the cancellation message.
  EXPECT_NE(*result.Error, "");
  EXPECT_NE(*result.Error, "sign-in cancelled");
}

TEST_F(IdmDeviceLoginTest, CancellationDuringTheWaitEndsTheSignIn) {
  std::stop_source cancel;
  peer_.On("POST", "/connect/device", Json(DeviceAnswer("")));
  // Stopping from inside the handler fixes the moment: the first wait is over and its poll is
  // under way. The answer is still "pending", so without the stop the sign-in would go on to a
  // second wait.
  peer_.On("POST", "/connect/token", [&cancel](const idm_test::RecordedRequest&) {
    cancel.request_stop();  // the operator gives up while the first poll is answered
    return Pending();
  });

  EXPECT_EQ(Login(peer_.Url(""), cancel.get_token()), IdmLoginResult::Failure("sign-in cancelled"));
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(), 1u);
  // The second wait is not recorded, so the stop is noticed before the clock sleeps again.
  EXPECT_EQ(clock_.Sleeps(), LoginSeconds({5}));
}

TEST_F(IdmDeviceLoginTest, CancellationBeforeTheStartSendsNothing) {
  std::stop_source cancel;
  // The stop is requested before the call, so the token must be looked at ahead of the device
  // request and not just between polls.
  cancel.request_stop();

  EXPECT_EQ(Login(peer_.Url(""), cancel.get_token()), IdmLoginResult::Failure("sign-in cancelled"));
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// Only the operator cancels: a service that does not answer in time is a time-out.
TEST_F(IdmDeviceLoginTest, RequestOutlivingItsTimeLimitIsATimeOutNotACancellation) {
  // The answer would be a valid one, but it comes after 3 s against a limit of 250 ms, so lateness
  // is the sole reason for the failure.
  peer_.On("POST", "/connect/device",
           PeerAnswer{.body = DeviceAnswer(""), .delay = std::chrono::seconds(3)});
  // The second argument limits a single request. It is apart from the deadline for the approval,
  // and the message quotes it in milliseconds.
  const IdmDeviceLogin login(clock_, milliseconds(250));

  EXPECT_EQ(login.LoginAsync(peer_.Url(""), kClientId, kScope, &sink_),
            IdmLoginResult::Failure(
                "the identity service did not answer within 250 ms; re-run to try again"));
}

TEST(IdmDeviceLoginDefaults, RequestsGetThirtySeconds) {
  FakeClock clock;
  EXPECT_EQ(IdmDeviceLogin(clock).request_timeout(), std::chrono::seconds(30));
}

// Covers a lookup that must not throw for a missing member, a value of another kind or a root that
// is not an object. Of two members with the same name the first one counts.
TEST(IdmDeviceLoginTryGetString, OnlyANonEmptyStringUnderTheExactNameCounts) {
  struct Case {
    std::string document;
    bool found;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"({"user_code":"WDJB"})", true, "WDJB"},
      {R"({"user_code":"first","user_code":"second"})", true, "first"},
      {R"({"User_Code":"WDJB"})", false, ""},
      {R"({"user_code":""})", false, ""},
      {R"({"user_code":12})", false, ""},
      {R"({"user_code":null})", false, ""},
      {R"({})", false, ""},
      {R"(["user_code"])", false, ""},
      {R"("user_code")", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // Starting from a non-empty value shows that a failed lookup clears the output, so a caller
    // cannot go on with text from an earlier call.
    std::string value = "left over";
    EXPECT_EQ(IdmDeviceLogin::TryGetString(common::json::Parse(c.document), "user_code", value),
              c.found);
    EXPECT_EQ(value, c.value);
  }
}

// The limit of 160 applies to the text before control characters are escaped and before "..." is
// added, so the result itself can be longer.
TEST(IdmDeviceLoginCompact, MakesOneTrimmedLineOfAtMost160Characters) {
  struct Case {
    std::string text;
    std::string compacted;
  };
  // This makes 100 + 1 + 99 = 200 characters. The cut keeps 100 x, the line feed as a space and 59
  // y, which is 160, and then adds the dots.
  const std::string long_line = std::string(100, 'x') + "\n" + std::string(99, 'y');
  // Trimming turns a text of blanks and line breaks into an empty one. Exactly 160 characters stay
  // whole, without dots. In the case of 159 z, an escape character and "!", the cut keeps the
  // escape character as number 160, and it then grows to the four characters \x1B; escaping first
  // would let the cut split it.
  const std::vector<Case> cases = {
      {"", ""},
      {"  \r\n ", ""},
      {"  invalid_client\r\n", "invalid_client"},
      {"line one\r\nline two\nthree", "line one  line two three"},
      {std::string(160, 'z'), std::string(160, 'z')},
      // Every other control character is shown escaped, after the cut.
      {"bad\x1b[31mcode\x07", "bad\\x1B[31mcode\\x07"},
      {std::string(159, 'z') + "\x1b!", std::string(159, 'z') + "\\x1B..."},
      {long_line, std::string(100, 'x') + " " + std::string(59, 'y') + "..."},
      // Characters, not bytes: 161 two-byte letters are cut to 160.
      {[] {
         std::string text;
         for (int i = 0; i < 161; ++i) text += "\xC3\xA9";
         return text;
       }(),
       [] {
         std::string text;
         for (int i = 0; i < 160; ++i) text += "\xC3\xA9";
         return text + "...";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IdmDeviceLogin::Compact(c.text), c.compacted);
  }
}

// The account is the email claim if it is a non-empty string, otherwise the subject, otherwise
// nothing. A token that cannot be read gives no account and no exception, because access tokens
// may be opaque and the sign-in succeeds all the same.
TEST(IdmDeviceLoginTryReadEmail, ReadsTheAccountFromAJwtPayload) {
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> account;
  };
  // Claim names match in any letter case. "abcde" has five characters, and a length that leaves 1
  // when divided by 4 cannot come from Base64. A token without a dot has no payload to read, while
  // two parts are enough because the signature is not needed to find the payload.
  const std::vector<Case> cases = {
      {"email", Jwt(R"({"sub":"u-1","email":"ops@example.com"})"), "ops@example.com"},
      {"subject only", Jwt(R"({"sub":"u-1"})"), "u-1"},
      {"empty email falls back", Jwt(R"({"email":"","sub":"u-1"})"), "u-1"},
      {"email of the wrong kind falls back", Jwt(R"({"email":["a@b"],"sub":"u-1"})"), "u-1"},
      {"claim name ignoring case", Jwt(R"({"Email":"ops@example.com"})"), "ops@example.com"},
      {"neither", Jwt(R"({"name":"Ops"})"), std::nullopt},
      {"two parts are enough",
       idm_test::Base64Url("{}") + "." + idm_test::Base64Url(R"({"email":"a@b.example"})"),
       "a@b.example"},
      {"opaque", "2YotnFZFEjr1zCsicMWpAA", std::nullopt},
      {"empty", "", std::nullopt},
      {"payload not Base64", "eyJhbGciOiJub25lIn0.%%%%.sig", std::nullopt},
      {"payload of impossible length", "h.abcde.sig", std::nullopt},
      {"payload not JSON", "h." + idm_test::Base64Url("not json") + ".s", std::nullopt},
      {"payload not an object", "h." + idm_test::Base64Url(R"(["a@b"])") + ".s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdmDeviceLogin::TryReadEmail(c.token), c.account);
  }
}

// Base64url payloads come without padding and with "-" and "_"; both paddings and both
// letters must read.
TEST(IdmDeviceLoginTryReadEmail, RestoresPaddingAndTheStandardAlphabet) {
  for (const std::string email : {"a@b.example", "ab@b.example", "abc@b.example"}) {
    // The "n" value is there for its encoding. It starts at byte 6, on a group boundary, so "x>?"
    // becomes "eD4_" and "x>>" becomes "eD4-", which brings in both letters that differ from the
    // standard alphabet.
    const std::string claims = R"({"n":"x>?x>>","email":")" + email + R"("})";
    const std::string payload = idm_test::Base64Url(claims);
    SCOPED_TRACE(payload);
    // These two checks guard the test data: if an edit to the claims shifted the groups, the test
    // could pass without meeting either letter.
    ASSERT_NE(payload.find('-'), std::string::npos);
    ASSERT_NE(payload.find('_'), std::string::npos);
    // Neither "h" nor "s" is a real JWT part, so the account depends on the middle part alone.
    EXPECT_EQ(IdmDeviceLogin::TryReadEmail("h." + payload + ".s"), email);
  }
  // Proves that the three emails cover the possible payload lengths. The claims take 36, 37 and 38
  // bytes and encode to 48, 50 and 51 characters, with remainders 0, 2 and 3 that need no padding,
  // "==" and "=".
  std::vector<std::size_t> remainders;
  for (const std::string email : {"a@b.example", "ab@b.example", "abc@b.example"}) {
    remainders.push_back(
        idm_test::Base64Url(R"({"n":"x>?x>>","email":")" + email + R"("})").size() % 4);
  }
  std::sort(remainders.begin(), remainders.end());
  EXPECT_EQ(remainders, (std::vector<std::size_t>{0, 2, 3}));
}

// Results end up in logs and in test messages, so a token that is present is printed as ***. An
// empty access token and an absent refresh token are shown as such, which tells a failure from a
// success without giving a secret away.
TEST(IdmLoginResultText, NamesTheOutcomeButNeverTheTokens) {
  const IdmLoginResult success{true, "eyJ.secret-access.sig", "secret-refresh", "ops@example.com",
                               std::nullopt};
  const std::string text = ToString(success);

  EXPECT_EQ(text,
            "IdmLoginResult { Success = true, AccessToken = ***, RefreshToken = ***, "
            "Email = \"ops@example.com\", Error = null }");
  EXPECT_EQ(ToString(IdmLoginResult::Failure("sign-in was declined")),
            "IdmLoginResult { Success = false, AccessToken = \"\", RefreshToken = null, "
            "Email = null, Error = \"sign-in was declined\" }");
  // The stream operator must give the same masked text, since it is what prints a result in a
  // failed expectation.
  std::ostringstream streamed;
  streamed << success;
  EXPECT_EQ(streamed.str(), text);
}

// Callers can rely on a failure holding an empty access token and no refresh token or account,
// with the reason in Error alone.
TEST(IdmLoginResultText, FailureCarriesNoTokensAndNoAccount) {
  const IdmLoginResult failure = IdmLoginResult::Failure("sign-in cancelled");
  EXPECT_FALSE(failure.Success);
  EXPECT_EQ(failure.AccessToken, "");
  EXPECT_EQ(failure.RefreshToken, std::nullopt);
  EXPECT_EQ(failure.Email, std::nullopt);
  EXPECT_EQ(failure.Error, "sign-in cancelled");
}

}  // namespace
}  // namespace morvantel::core::registration
