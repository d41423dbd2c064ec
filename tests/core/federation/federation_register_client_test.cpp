/*
 * Follows a node registration from end to end: unusable input is refused, the gate URL is built,
 * the node is posted as JSON and the answer is turned into a result. The cases talk to a FakePeer
 * playing MAIN, or to a scripted HTTP client supplied through a factory. Failures are expected
 * back as a FederationRegisterResult with a message, not as an exception, so many tests compare
 * the whole result with one made by Accepted or Failed. Request counts show whether anything was
 * sent or repeated. The end covers ResolveLocalIPv4, which is fed by a scripted route lookup.
 */
#include "core/federation/federation_register_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/net/http_errors.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"
#include "tests/support/test_ca.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::federation {
namespace {

using morvantel::testing::CapturingSink;
using testing::FakePeer;
using testing::PeerAnswer;

constexpr std::string_view kGate = "/gate/runtimeservice/Federation.Register";
// Begins with the unit so that a test can put the bare number of seconds straight in front of it.
constexpr std::string_view kTimeoutAdvice = " s. Is the management port open on that machine?";

PeerAnswer Json(std::string body, int status = 200) {
  return PeerAnswer{status, {}, std::move(body), "application/json"};
}

// The expected result of a registration that MAIN took. The error fields keep their defaults, so a
// comparison with it also expects no error.
FederationRegisterResult Accepted(std::string node_id, std::string status) {
  FederationRegisterResult result;
  result.Success = true;
  result.NodeId = std::move(node_id);
  result.Status = std::move(status);
  return result;
}

// The expected result of a failure. The error code is the same for all the failures compared
// through this helper, so the message alone tells one cause from another.
FederationRegisterResult Failed(std::string message) {
  FederationRegisterResult result;
  result.ErrorCode = "FEDERATION_REGISTER_FAILED";
  result.ErrorMessage = std::move(message);
  return result;
}

// A secondary named "Branch" with its two hosts, as an install would describe it; the
// folders use the Windows form so that the body shows the escaping of backslashes.
FederationRegisterRequest BranchRequest() {
  FederationRegisterRequest request;
  request.NodeFingerprint = "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b";
  request.ServerName = "BRANCH-SRV01";
  request.ServerIp = "10.0.0.7";
  request.InstanceName = "Branch";
  request.InstancePath = R"(C:\Morvantel\Apps\Instance\Branch)";
  request.BaseUrl = "http://10.0.0.7:5005";
  request.InstanceType = "Production";
  request.FrameworkVersion = "8.1.0";
  FederationServiceInfo application;
  application.Name = "MorvantelAppSvc_Branch";
  application.Title = "Application Service (Köln)";
  application.Port = 5005;
  application.Url = "http://10.0.0.7:5005";
  application.Path = R"(C:\Morvantel\Services\Branch\Application)";
  application.ServiceType = "Application";
  FederationServiceInfo workflow = application;
  workflow.Name = "MorvantelWfSvc_Branch";
  workflow.Title = "Workflow Service (Köln)";
  workflow.Port = 5006;
  workflow.Url = "http://10.0.0.7:5006";
  workflow.Path = R"(C:\Morvantel\Services\Branch\Workflow)";
  workflow.ServiceType = "Workflow";
  request.Services = std::vector<FederationServiceInfo>{application, workflow};
  return request;
}

constexpr std::string_view kBranchBody =
    R"json({"NodeFingerprint":"3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b","ServerName":"BRANCH-SRV01",)json"
    R"json("ServerIp":"10.0.0.7","InstanceName":"Branch",)json"
    R"json("InstancePath":"C:\\Morvantel\\Apps\\Instance\\Branch","BaseUrl":"http://10.0.0.7:5005",)json"
    R"json("InstanceType":"Production","FrameworkVersion":"8.1.0","Services":[)json"
    R"json({"Name":"MorvantelAppSvc_Branch","Title":"Application Service (K\u00F6ln)","Port":5005,)json"
    R"json("Url":"http://10.0.0.7:5005","Path":"C:\\Morvantel\\Services\\Branch\\Application",)json"
    R"json("ServiceType":"Application"},)json"
    R"json({"Name":"MorvantelWfSvc_Branch","Title":"Workflow Service (K\u00F6ln)","Port":5006,)json"
    R"json("Url":"http://10.0.0.7:5006","Path":"C:\\Morvantel\\Services\\Branch\\Workflow",)json"
    R"json("ServiceType":"Workflow"}]})json";

// Short limits keep the slow-gate cases quick; one second still names a whole second.
FederationRegisterClient ShortClient() {
  return FederationRegisterClient(std::chrono::seconds(1));
}

// The transport failures are told apart from a slow gate, so their limit is one the test
// peer's answer (a TLS handshake included) always beats, stretched on a slow build.
FederationRegisterClient TransportClient() {
  return FederationRegisterClient(testing::Scaled(std::chrono::seconds(5)));
}

TEST(FederationRegisterClientTest, PostsTheNodeToTheGateAndReadsTheAssignedId) {
  FakePeer main;
  main.On("POST", std::string(kGate),
          Json(R"({"Status":true,"Data":{"NodeId":"node-42","Status":"Pending"}})"));
  const FederationRegisterRequest request = BranchRequest();
  CapturingSink log;

  // The service URL ends in a slash here, and the path check below shows that it does not turn
  // into a double slash before the gate.
  const FederationRegisterResult result =
      FederationRegisterClient().RegisterAsync(main.Url("/"), &request, &log);

  EXPECT_EQ(result, Accepted("node-42", "Pending"));
  const std::vector<testing::RecordedRequest> received = main.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, kGate);
  EXPECT_EQ(received[0].query, "");
  EXPECT_EQ(received[0].body, kBranchBody);
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json; charset=utf-8");
  // The length is the byte count of the escaped body, in which the ö takes six characters.
  EXPECT_EQ(received[0].Header("Content-Length"), std::to_string(kBranchBody.size()));
  EXPECT_FALSE(received[0].HasHeader("Authorization"));
  EXPECT_FALSE(received[0].HasHeader("Content-Encoding"));
  // The log gets one line, and it names the full gate URL that is posted to, not the service URL
  // that was passed in.
  EXPECT_EQ(log.lines, std::vector<std::string>{"[federation] registering with MAIN → " +
                                                main.Url(std::string(kGate))});
}

TEST(FederationRegisterClientTest, DefaultRequestIsSentWithEveryMemberAndNoNulls) {
  FakePeer main;
  main.On("POST", std::string(kGate), Json(R"({"Data":{"NodeId":"n"}})"));
  FederationRegisterRequest request;
  request.NodeFingerprint = "fp";
  request.BaseUrl = "http://b";

  // The log and the stop token are left out, so both are optional. The answer has no "Status"
  // member at either level, which is still a success because the NodeId decides.
  EXPECT_TRUE(FederationRegisterClient().RegisterAsync(main.Url(""), &request).Success);
  ASSERT_EQ(main.RequestCount(), 1u);
  // Fields that were not set go out as empty strings and the unset service list as an empty array,
  // so the gate finds every member present and none of them null.
  EXPECT_EQ(main.Requests()[0].body,
            R"({"NodeFingerprint":"fp","ServerName":"","ServerIp":"","InstanceName":"",)"
            R"("InstancePath":"","BaseUrl":"http://b","InstanceType":"","FrameworkVersion":"",)"
            R"("Services":[]})");
}

// One way of writing MAIN's address. The test puts the text together as before + origin + path +
// after, because the peer's origin is known only once the peer runs.
struct GateUrlCase {
  std::string name;
  std::string before;  // put before the peer's origin
  std::string path;    // after the origin
  std::string after;
  std::string expected_path;

  friend void PrintTo(const GateUrlCase& c, std::ostream* out) { *out << c.name; }
};

class FederationRegisterGateUrlTest : public ::testing::TestWithParam<GateUrlCase> {};

TEST_P(FederationRegisterGateUrlTest, PostsToTheGateUnderTheServiceUrl) {
  FakePeer main;
  // The answer is queued without a path, since the path to be posted to differs from case to case
  // and is checked afterwards.
  main.Enqueue(Json(R"({"Data":{"NodeId":"n-1"}})"));
  const FederationRegisterRequest request = BranchRequest();
  const std::string given = GetParam().before + main.Url("") + GetParam().path + GetParam().after;

  const FederationRegisterResult result = FederationRegisterClient().RegisterAsync(given, &request);

  EXPECT_TRUE(result.Success) << result.ErrorMessage;
  ASSERT_EQ(main.RequestCount(), 1u);
  EXPECT_EQ(main.Requests()[0].path, GetParam().expected_path);
  // BuildGateUrl is asked about the same text, so the public helper and the address actually used
  // cannot drift apart.
  EXPECT_EQ(FederationRegisterClient::BuildGateUrl(given), main.Url(GetParam().expected_path));
}

// Blanks around the URL and trailing slashes are dropped before the gate path is added, while a
// base path stays: "/main/" leads to "/main/gate/runtimeservice/Federation.Register". A URL that
// already ends in the gate path gets no second one. That comparison ignores case, but the caller's
// spelling is what gets sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FederationRegisterGateUrlTest,
    ::testing::Values(GateUrlCase{"BareOrigin", "", "", "", std::string(kGate)},
                      GateUrlCase{"BlanksAndTrailingSlashes", "  \t", "//", " \r\n",
                                  std::string(kGate)},
                      GateUrlCase{"BasePathKept", "", "/main/", "", "/main" + std::string(kGate)},
                      GateUrlCase{"AlreadyTheGate", "", std::string(kGate), "", std::string(kGate)},
                      GateUrlCase{"AlreadyTheGateOtherCaseAndSlash", " ",
                                  "/GATE/RuntimeService/federation.REGISTER", "/ ",
                                  "/GATE/RuntimeService/federation.REGISTER"}),
    [](const auto& info) { return info.param.name; });

// A body sent with status 200 and the result it must lead to; HTTP itself succeeds in these cases,
// so the body alone decides.
struct EnvelopeCase {
  std::string name;
  std::string body;
  FederationRegisterResult expected;

  friend void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }
};

class FederationRegisterEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(FederationRegisterEnvelopeTest, DecidesOnTheEnvelope) {
  FakePeer main;
  main.On("POST", std::string(kGate), Json(GetParam().body));
  const FederationRegisterRequest request = BranchRequest();

  EXPECT_EQ(FederationRegisterClient().RegisterAsync(main.Url(""), &request), GetParam().expected);
  // One request even for a refusal or an unreadable envelope: a bad answer is not a reason to ask
  // again.
  EXPECT_EQ(main.RequestCount(), 1u);
}

const std::string kEmptyBodyMessage =
    "MAIN answered 200 with an EMPTY body. That is what an unregistered gate name looks like: "
    "the MAIN instance is running an Application.Service build that does not expose "
    "Federation.Register. Update MAIN, then approve this node manually or run the install again "
    "with --force.";
const std::string kNoReason = "MAIN refused the registration and gave no reason.";
// The UTF-8 byte order mark, which is put before and after bodies below to show that it is dropped
// there and does not count as bad JSON.
const std::string kBom = "\xEF\xBB\xBF";

// Member names match in any case and the first match counts. A refusal needs the JSON value false;
// the text "false" is none. It wins even over a valid NodeId. Its reason is Message unless that is
// blank, then the strings in Errors joined by "; ", so ["a",3,"b"] gives "a; b", then a fixed
// sentence. Without an object in Data the call is a refusal too. A NodeId that is blank or not a
// string is reported as missing. Control characters in the gate's words are shown as \x and two
// hex digits, so a line break cannot start a forged-looking line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, FederationRegisterEnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"NoStatusMeansPending", R"({"Status":true,"Data":{"NodeId":"n-1"}})",
                     Accepted("n-1", "Pending")},
        EnvelopeCase{"LowerCaseNamesAndStatusPassedOn",
                     R"({"status":true,"data":{"nodeid":"n-1","status":"Approved"}})",
                     Accepted("n-1", "Approved")},
        EnvelopeCase{"BlankStatusMeansPending", R"({"Data":{"NodeId":"n-1","Status":" "}})",
                     Accepted("n-1", "Pending")},
        EnvelopeCase{"FirstMatchingMemberCounts",
                     R"({"Data":{"NodeId":"first"},"DATA":{"NodeId":"second"}})",
                     Accepted("first", "Pending")},
        EnvelopeCase{"StatusAsTextIsNoRefusal", R"({"Status":"false","Data":{"NodeId":"n-1"}})",
                     Accepted("n-1", "Pending")},
        EnvelopeCase{"RefusalWinsOverData",
                     R"({"Status":false,"Message":"node quota reached","Data":{"NodeId":"n-1"}})",
                     Failed("MAIN refused the registration: node quota reached")},
        EnvelopeCase{"RefusalAnyCase", R"({"status":false,"message":"x"})",
                     Failed("MAIN refused the registration: x")},
        EnvelopeCase{"RefusalJoinsStringErrors", R"({"Status":false,"Errors":["a",3,"b"]})",
                     Failed("MAIN refused the registration: a; b")},
        // The gate's words are shown as an operator's text is.
        EnvelopeCase{"RefusalWithControlCharacters",
                     R"({"Status":false,"Message":"no\u001b[2J\r\nInstallation successful"})",
                     Failed("MAIN refused the registration: no\\x1B[2J\\x0D\\x0AInstallation "
                            "successful")},
        EnvelopeCase{"ErrorsWithControlCharacters",
                     R"({"Status":false,"Errors":["a\u0007","b\u009b"]})",
                     Failed("MAIN refused the registration: a\\x07; b\\x9B")},
        EnvelopeCase{"BlankMessageFallsBackToErrors",
                     R"({"Status":false,"Message":"  ","Errors":[null,"only this"]})",
                     Failed("MAIN refused the registration: only this")},
        EnvelopeCase{"EmptyErrors", R"({"Status":false,"Errors":[]})", Failed(kNoReason)},
        EnvelopeCase{"ErrorsNotAnArray", R"({"Status":false,"Errors":"bad"})", Failed(kNoReason)},
        EnvelopeCase{"StatusTrueWithoutData", R"({"Status":true})", Failed(kNoReason)},
        EnvelopeCase{"DataNotAnObject", R"({"Data":"n-1","Message":"use the console"})",
                     Failed("MAIN refused the registration: use the console")},
        EnvelopeCase{"NodeIdAsNumber", R"({"Data":{"NodeId":7}})",
                     Failed("MAIN accepted the call but returned no NodeId.")},
        EnvelopeCase{"BlankNodeId", R"({"Data":{"NodeId":" ","Status":"Pending"}})",
                     Failed("MAIN accepted the call but returned no NodeId.")},
        EnvelopeCase{"ByteOrderMarkFirst", kBom + R"({"Data":{"NodeId":"n-1"}})",
                     Accepted("n-1", "Pending")},
        EnvelopeCase{"ByteOrderMarksAtBothEnds",
                     kBom + kBom + R"({"Data":{"NodeId":"n-1"}})" + kBom,
                     Accepted("n-1", "Pending")},
        EnvelopeCase{"ArrayRoot", "[]",
                     Failed("MAIN answered with a JSON value that is not an envelope object.")},
        EnvelopeCase{"EmptyBody", "", Failed(kEmptyBodyMessage)},
        EnvelopeCase{"WhiteSpaceBody", " \r\n\t", Failed(kEmptyBodyMessage)}),
    [](const auto& info) { return info.param.name; });

// The parser's own words follow the fixed opening, so only the frame is compared.
TEST(FederationRegisterEnvelopeTest, BodiesThatAreNotStrictJsonAreNamed) {
  // An HTML page, a trailing comma, a comment and an object left open after a byte order mark.
  // Lenient parsers accept the second and third, so these hold the client to strict JSON.
  for (const std::string& body :
       {std::string("<html>portal</html>"), std::string(R"({"Data":{"NodeId":"n-1"},})"),
        std::string("{/* note */\"Data\":{\"NodeId\":\"n-1\"}}"), kBom + "{"}) {
    FakePeer main;
    main.On("POST", std::string(kGate), Json(body));
    const FederationRegisterRequest request = BranchRequest();
    const FederationRegisterResult result =
        FederationRegisterClient().RegisterAsync(main.Url(""), &request);
    EXPECT_FALSE(result.Success) << body;
    EXPECT_EQ(result.ErrorCode, "FEDERATION_REGISTER_FAILED");
    const std::string opening = "MAIN answered with a body that is not JSON (";
    EXPECT_TRUE(result.ErrorMessage.starts_with(opening)) << result.ErrorMessage;
    EXPECT_TRUE(result.ErrorMessage.ends_with(").")) << result.ErrorMessage;
    // The 2 is the length of the closing ").", so a larger size proves that the parser's
    // explanation between the brackets is not empty.
    EXPECT_GT(result.ErrorMessage.size(), opening.size() + 2) << result.ErrorMessage;
  }
}

TEST(FederationRegisterEnvelopeTest, AnySuccessStatusIsReadAndNoContentCountsAsEmpty) {
  FakePeer main;
  main.Enqueue(Json(R"({"Data":{"NodeId":"n-201"}})", 201));
  main.Enqueue(PeerAnswer{204, {}, "", "application/json"});
  const FederationRegisterRequest request = BranchRequest();
  // One const client serves both calls, so nothing from the first answer may linger and affect the
  // second.
  const FederationRegisterClient client;

  EXPECT_EQ(client.RegisterAsync(main.Url(""), &request), Accepted("n-201", "Pending"));
  // A 204 has no body by definition and gets the same fixed text as an empty 200.
  EXPECT_EQ(client.RegisterAsync(main.Url(""), &request), Failed(kEmptyBodyMessage));
}

// An HTTP status and the sentence expected for it, reason phrase included.
struct StatusCase {
  int status;
  std::string expected;
};

// An answer outside 2xx is reported with its status line and never retried, whatever its
// body or headers say.
TEST(FederationRegisterClientTest, UnsuccessfulStatusIsReportedAfterOneRequest) {
  for (const StatusCase& c : {StatusCase{404, "MAIN answered HTTP 404 Not Found."},
                              StatusCase{500, "MAIN answered HTTP 500 Internal Server Error."},
                              StatusCase{503, "MAIN answered HTTP 503 Service Unavailable."},
                              StatusCase{302, "MAIN answered HTTP 302 Found."}}) {
    FakePeer main;
    // The body would count as a success under a 2xx status, so a failure here proves that the
    // status is looked at before the envelope.
    PeerAnswer answer = Json(R"({"Status":true,"Data":{"NodeId":"n-1"}})", c.status);
    // Both headers invite a second request: Retry-After for a repeat, Location for a redirect back
    // to the gate itself.
    answer.headers = {{"Retry-After", "1"}, {"Location", main.Url(std::string(kGate))}};
    main.Enqueue(answer);
    // A second copy is queued so that a retry or a followed redirect would find an answer ready
    // and show up in the request count.
    main.Enqueue(answer);
    const FederationRegisterRequest request = BranchRequest();

    EXPECT_EQ(FederationRegisterClient().RegisterAsync(main.Url(""), &request), Failed(c.expected));
    EXPECT_EQ(main.RequestCount(), 1u) << c.status;
  }
}

// One unusable input. With blank_url set, the test tries blank URLs in place of the peer's; a
// request of nullopt is passed to the client as a null pointer.
struct InputCase {
  std::string name;
  bool blank_url;
  std::optional<FederationRegisterRequest> request;
  std::string expected;

  friend void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }
};

// Gives a valid request with one change applied, so that a refusal can be traced to that change.
FederationRegisterRequest With(std::function<void(FederationRegisterRequest&)> change) {
  FederationRegisterRequest request = BranchRequest();
  change(request);
  return request;
}

class FederationRegisterInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(FederationRegisterInputTest, RefusesBeforeAnythingIsSent) {
  FakePeer main;
  CapturingSink log;
  // Points into the test parameter, which outlives the calls below, so no copy of the request is
  // needed.
  const FederationRegisterRequest* request = GetParam().request ? &*GetParam().request : nullptr;
  // A blank URL is tried both empty and as white space alone; the other cases make a single call
  // with the peer's real address.
  for (const std::string& url :
       GetParam().blank_url ? std::vector<std::string>{"", " \t\r\n"} : std::vector{main.Url("")}) {
    EXPECT_EQ(FederationRegisterClient().RegisterAsync(url, request, &log),
              Failed(GetParam().expected))
        << "'" << url << "'";
  }
  EXPECT_EQ(main.RequestCount(), 0u);
  // The "registering with MAIN" line is missing as well, so the input is checked before anything
  // is logged.
  EXPECT_TRUE(log.lines.empty());
}

const std::string kNoFingerprint =
    "the node fingerprint is empty — MAIN would not be able to de-duplicate this node.";
const std::string kNoBaseUrl =
    "the node base URL is empty — MAIN would have no address to call back on.";

INSTANTIATE_TEST_SUITE_P(
    Cases, FederationRegisterInputTest,
    ::testing::Values(
        InputCase{"BlankUrlFirst", true, std::nullopt, "no MAIN service URL was supplied."},
        InputCase{"NoRequest", false, std::nullopt, "no registration payload was supplied."},
        InputCase{"EmptyFingerprint", false, With([](auto& r) { r.NodeFingerprint = ""; }),
                  kNoFingerprint},
        InputCase{"WhiteSpaceFingerprint", false, With([](auto& r) { r.NodeFingerprint = " \t"; }),
                  kNoFingerprint},
        InputCase{"MissingFingerprintBeforeBaseUrl", false, With([](auto& r) {
                    r.NodeFingerprint = std::nullopt;
                    r.BaseUrl = "";
                  }),
                  kNoFingerprint},
        InputCase{"EmptyBaseUrl", false, With([](auto& r) { r.BaseUrl = ""; }), kNoBaseUrl},
        InputCase{"WhiteSpaceBaseUrl", false, With([](auto& r) { r.BaseUrl = "\u3000 "; }),
                  kNoBaseUrl}),
    [](const auto& info) { return info.param.name; });

TEST(FederationRegisterTransportTest, DefaultTimeoutIsThirtySeconds) {
  EXPECT_EQ(FederationRegisterClient().timeout(), std::chrono::seconds(30));
}

TEST(FederationRegisterTransportTest, SlowGateTimesOutWithTheLimitInWholeSeconds) {
  FakePeer main;
  PeerAnswer slow = Json(R"({"Data":{"NodeId":"late"}})");
  // Twice the limit of 1.5 seconds set below, so the client gives up well before the answer is
  // due.
  slow.delay = std::chrono::seconds(3);
  main.On("POST", std::string(kGate), slow);
  const FederationRegisterRequest request = BranchRequest();

  const FederationRegisterResult result = FederationRegisterClient(std::chrono::milliseconds(1500))
                                              .RegisterAsync(main.Url(""), &request);
  // The limit is cut down to whole seconds for the message, not rounded: 1500 ms is named as 1.
  EXPECT_EQ(result, Failed("MAIN did not answer within 1" + std::string(kTimeoutAdvice)));
}

TEST(FederationRegisterTransportTest, CallerCancellationWhileWaitingIsTheInstallsCancel) {
  FakePeer main;
  std::stop_source install;
  // The gate's handler cancels the install while the request is being served, so the
  // cancellation is certain to land during the exchange.
  main.On("POST", std::string(kGate), [&install](const testing::RecordedRequest&) {
    install.request_stop();
    PeerAnswer answer = Json(R"({"Data":{"NodeId":"late"}})");
    // The answer is held back for longer than the one-second limit of ShortClient(), so the
    // exchange cannot end in a normal result; only the cancellation or the timeout can end it.
    answer.delay = std::chrono::seconds(3);
    return answer;
  });
  const FederationRegisterRequest request = BranchRequest();

  // The timeout has its own sentence, so this text proves that the caller's stop request is what
  // gets reported.
  EXPECT_EQ(ShortClient().RegisterAsync(main.Url(""), &request, nullptr, install.get_token()),
            Failed("the install was cancelled while registering."));
}

TEST(FederationRegisterTransportTest, AlreadyCancelledInstallSendsNothing) {
  FakePeer main;
  std::stop_source install;
  install.request_stop();
  const FederationRegisterRequest request = BranchRequest();

  EXPECT_EQ(ShortClient().RegisterAsync(main.Url(""), &request, nullptr, install.get_token()),
            Failed("the install was cancelled while registering."));
  // The stop token is looked at before the exchange, so an install that was given up does not
  // leave a node registered at MAIN.
  EXPECT_EQ(main.RequestCount(), 0u);
}

// Checks a transport failure by its frame. What follows the opening comes from the system or the
// TLS library and varies, so it only has to be there.
void ExpectUnreachable(const FederationRegisterResult& result) {
  const std::string opening = "MAIN could not be reached: ";
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.ErrorCode, "FEDERATION_REGISTER_FAILED");
  EXPECT_TRUE(result.ErrorMessage.starts_with(opening)) << result.ErrorMessage;
  EXPECT_GT(result.ErrorMessage.size(), opening.size()) << result.ErrorMessage;
}

TEST(FederationRegisterTransportTest, RefusedConnectionIsUnreachable) {
  const FederationRegisterRequest request = BranchRequest();
  // The port comes from UnusedLoopbackPort(), so the connection is turned down by this machine and
  // no outside network is involved.
  ExpectUnreachable(TransportClient().RegisterAsync(
      "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort()), &request));
}

TEST(FederationRegisterTransportTest, ConnectionDroppedInTheBodyIsUnreachable) {
  FakePeer main;
  PeerAnswer cut = Json(R"({"Status":true,"Data":{"NodeId":"n-1"}})");
  // The status and headers arrive, then the connection ends after five bytes of the body, {"Sta. A
  // 200 alone is therefore not enough: the body has to be read to its end, and a partial one is
  // not handed to the JSON parser.
  cut.drop_after_body_bytes = 5;
  main.On("POST", std::string(kGate), cut);
  const FederationRegisterRequest request = BranchRequest();
  ExpectUnreachable(TransportClient().RegisterAsync(main.Url(""), &request));
}

// MAIN is checked like any other server: a certificate no trusted authority signed is no
// MAIN, and the registration is not sent.
TEST(FederationRegisterTransportTest, UntrustedCertificateIsUnreachable) {
  testing::TestCa ca;
  // The peer presents a certificate issued by the test authority, and the client is never told of
  // that authority, so the TLS handshake has to fail.
  FakePeer main(ca.localhost());
  main.On("POST", std::string(kGate), Json(R"({"Data":{"NodeId":"n-1"}})"));
  const FederationRegisterRequest request = BranchRequest();
  ExpectUnreachable(TransportClient().RegisterAsync(main.Url(""), &request));
  // With the handshake failed no HTTP request reaches the peer, so the node's data stays unsent.
  EXPECT_EQ(main.RequestCount(), 0u);
}

// Stands in for the HTTP client where a case cannot be made with a real server: an answer
// without a reason phrase, failures that are not the transport's.
class ScriptedClient final : public net::HttpClient {
 public:
  explicit ScriptedClient(std::function<net::HttpResponse(const net::HttpRequest&)> answer)
      : answer_(std::move(answer)) {}

  net::HttpResponseHead SendStreamed(const net::HttpRequest& request,
                                     const net::HttpBodyReceiver& receiver) override {
    // The script runs first, so one that throws leaves before the receiver has seen a head or a
    // body, as a client does that fails before an answer arrives.
    net::HttpResponse response = answer_(request);
    // Either callback may be unset, and calling an empty std::function throws
    // std::bad_function_call, hence the tests. The head goes first and the whole body follows as
    // one piece.
    if (receiver.on_head) receiver.on_head(response);
    if (receiver.on_piece) receiver.on_piece(response.body);
    return response;
  }

 private:
  std::function<net::HttpResponse(const net::HttpRequest&)> answer_;
};

// One outcome of the HTTP client, an answer or an exception, together with the state of the
// install's stop token, since the same exception can mean different things depending on it.
struct ScriptedCase {
  std::string name;
  std::function<net::HttpResponse(const net::HttpRequest&)> answer;
  bool install_cancelled;
  std::string expected;

  friend void PrintTo(const ScriptedCase& c, std::ostream* out) { *out << c.name; }
};

class FederationRegisterScriptedTest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(FederationRegisterScriptedTest, MapsTheClientsOutcome) {
  // Filled by the factory below through a reference, so it is declared before the client and
  // outlives it.
  std::vector<std::chrono::milliseconds> limits;
  // The factory stands where the real HTTP client would be made. It gets the time limit and
  // returns a new ScriptedClient; the limit left as nullopt is what brings the default into play.
  const FederationRegisterClient client(std::nullopt, [&](std::chrono::milliseconds limit) {
    limits.push_back(limit);
    return std::make_unique<ScriptedClient>(GetParam().answer);
  });
  std::stop_source install;
  if (GetParam().install_cancelled) install.request_stop();
  const FederationRegisterRequest request = BranchRequest();

  EXPECT_EQ(
      client.RegisterAsync("http://main.example:5005", &request, nullptr, install.get_token()),
      Failed(GetParam().expected));
  // A single entry proves two things: the default of 30 seconds reaches the factory, and one
  // client is made per call, even for the case whose install is already cancelled.
  EXPECT_EQ(limits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)});
}

// Makes a script that throws Error with the given text. The return type of the lambda has to be
// written out: its body has no return statement, so it would otherwise be deduced as void and not
// fit the function type.
template <class Error>
std::function<net::HttpResponse(const net::HttpRequest&)> Throwing(std::string message) {
  return [message](const net::HttpRequest&) -> net::HttpResponse { throw Error(message); };
}

// The stop token decides how an interruption is named. HttpCancelledError without a stop request
// is reported as a timeout, while HttpTimeoutError with one is reported as the install's
// cancellation. HttpTransportError means MAIN was not reached; other exceptions,
// HttpBodyAbortedError included, are "unexpected" and keep their own text. An answer without a
// reason phrase leaves the blank before the full stop, as in "HTTP 502 .".
INSTANTIATE_TEST_SUITE_P(
    Cases, FederationRegisterScriptedTest,
    ::testing::Values(
        ScriptedCase{"NoReasonPhrase",
                     [](const net::HttpRequest&) {
                       net::HttpResponse answer;
                       answer.status_code = 502;
                       return answer;
                     },
                     false, "MAIN answered HTTP 502 ."},
        ScriptedCase{"ClientTimeout", Throwing<net::HttpTimeoutError>("timed out"), false,
                     "MAIN did not answer within 30" + std::string(kTimeoutAdvice)},
        ScriptedCase{"CancelledButNotByTheCaller", Throwing<net::HttpCancelledError>("stop"), false,
                     "MAIN did not answer within 30" + std::string(kTimeoutAdvice)},
        ScriptedCase{"TimeoutWhileTheInstallIsCancelled",
                     Throwing<net::HttpTimeoutError>("timed out"), true,
                     "the install was cancelled while registering."},
        ScriptedCase{"TransportFailure", Throwing<net::HttpTransportError>("reset by peer"), false,
                     "MAIN could not be reached: reset by peer"},
        ScriptedCase{"OtherClientError", Throwing<net::HttpBodyAbortedError>("aborted"), false,
                     "unexpected error while registering: aborted"},
        ScriptedCase{"AnythingElse", Throwing<std::runtime_error>("out of handles"), false,
                     "unexpected error while registering: out of handles"}),
    [](const auto& info) { return info.param.name; });

TEST(FederationRegisterClientTest, UrlThatIsNotHttpIsAnUnexpectedError) {
  const FederationRegisterRequest request = BranchRequest();
  // The URL is not blank, so it passes the input checks; the wrong scheme is noticed later and
  // still comes back as a result, not as an exception to the caller.
  const FederationRegisterResult result =
      FederationRegisterClient().RegisterAsync("ftp://main.example", &request);
  EXPECT_FALSE(result.Success);
  EXPECT_TRUE(result.ErrorMessage.starts_with("unexpected error while registering: "))
      << result.ErrorMessage;
}

// Answers the route lookup from a script and remembers where it was asked to look.
class ScriptedRoutes final : public platform::UdpRouteLookup {
 public:
  explicit ScriptedRoutes(std::function<platform::LocalEndpoint()> answer)
      : answer_(std::move(answer)) {}
  platform::LocalEndpoint LocalEndpointTowards(std::string_view remote_ipv4,
                                               std::uint16_t remote_port) const override {
    // The target is stored before the script runs, so the test can check it even when the script
    // throws. The address is copied into a string because the view need not stay valid after the
    // call.
    remote_ = std::string(remote_ipv4);
    port_ = remote_port;
    return answer_();
  }
  // Mutable because the interface's lookup is const, yet the call has to be remembered.
  mutable std::string remote_;
  mutable std::uint16_t port_ = 0;

 private:
  std::function<platform::LocalEndpoint()> answer_;
};

// What the route lookup does, an endpoint or an exception, and the address text expected from it;
// an empty text means no usable address.
struct RouteCase {
  std::string name;
  std::function<platform::LocalEndpoint()> answer;
  std::string expected;

  friend void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }
};

class ResolveLocalIPv4Test : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ResolveLocalIPv4Test, GivesTheOutboundIPv4AddressOrNothing) {
  const ScriptedRoutes routes(GetParam().answer);
  EXPECT_EQ(FederationRegisterClient::ResolveLocalIPv4(routes), GetParam().expected);
  // Checked in the failing cases too, so the lookup was really asked and the empty text does not
  // come from giving up early.
  EXPECT_EQ(routes.port_, 65530);
  EXPECT_EQ(routes.remote_, FederationRegisterClient::kOutboundProbeAddress);
}

// Only an IPv4 endpoint yields its address, and the local port 41234 plays no part in the text. An
// IPv6 endpoint and a default-constructed one give an empty string. So does any exception used
// here, whether a std::system_error for a missing route or address family or a plain
// std::runtime_error, so a caller tests for an empty text and needs no handler for these.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveLocalIPv4Test,
    ::testing::Values(
        RouteCase{
            "IPv4Interface",
            [] {
              return platform::LocalEndpoint{platform::AddressFamily::IPv4, "10.20.30.40", 41234};
            },
            "10.20.30.40"},
        RouteCase{"IPv6EndPoint",
                  [] {
                    return platform::LocalEndpoint{platform::AddressFamily::IPv6, "fe80::1", 41234};
                  },
                  ""},
        RouteCase{"OtherFamily", [] { return platform::LocalEndpoint{}; }, ""},
        RouteCase{"NoRoute",
                  []() -> platform::LocalEndpoint {
                    throw std::system_error(ENETUNREACH, std::generic_category(), "UDP connect");
                  },
                  ""},
        RouteCase{"NoSockets",
                  []() -> platform::LocalEndpoint {
                    throw std::system_error(EAFNOSUPPORT, std::generic_category(), "UDP socket");
                  },
                  ""},
        RouteCase{"AnyOtherFailure",
                  []() -> platform::LocalEndpoint { throw std::runtime_error("broken"); }, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace morvantel::core::federation
