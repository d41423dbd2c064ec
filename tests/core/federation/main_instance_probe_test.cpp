/*
 * Checks how MainInstanceProbe decides whether a URL belongs to a main instance, using fake peers
 * with prepared answers. A probe first posts to the identity gate; a readable identity there
 * settles the outcome, and without one the probe asks whoami, which may send it on to the gate of
 * another service URL. The parameterised suites feed one table row at a time into a fresh peer,
 * while the whoami fixture joins two peers to follow that second hop. Answers must be registered
 * before Probe runs, and the request counts read afterwards show which steps were taken.
 */
#include "core/federation/main_instance_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::federation {
namespace {

using testing::FakePeer;
using testing::PeerAnswer;

constexpr std::string_view kIdentityGate = "/gate/runtimeservice/Federation.Identity";
constexpr std::string_view kWhoAmI = "/federation/whoami";

// The status is separate from the body so that a test can pair a usable identity with an error
// status, as the whoami fixture does with 404.
PeerAnswer JsonAnswer(std::string body, int status = 200) {
  return PeerAnswer{status, {}, std::move(body), "application/json"};
}

// Short limits keep the unreachable and slow cases quick; a peer that answers at once still
// needs its time on a slow machine, so the limit grows with the time scale.
MainInstanceProbe ShortProbe() {
  // The slow peers below wait a fixed 3 seconds, so the scaled limit has to stay under that for
  // their cases to time out.
  return MainInstanceProbe(morvantel::testing::Scaled(std::chrono::milliseconds(300)));
}

std::string BaseUrl(const FakePeer& peer) {
  std::string url = peer.Url("/");
  return url;  // ends with "/", which the probe trims before adding a path
}

TEST(MainInstanceProbeTest, DefaultTimeoutIsFiveSeconds) {
  EXPECT_EQ(MainInstanceProbe().timeout(), std::chrono::seconds(5));
}

struct AcceptedCase {
  std::string name;
  std::string body;
  FederationIdentityResponse expected;

  // GoogleTest finds this by argument-dependent lookup and prints the case name in failure output
  // instead of a dump of the object's bytes.
  friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }
};

class MainInstanceProbeAcceptTest : public ::testing::TestWithParam<AcceptedCase> {};

// An identity from the gate is enough by itself: whoami is not registered here, and the request
// list must hold the gate call alone.
TEST_P(MainInstanceProbeAcceptTest, AcceptsAMainIdentityFromTheGate) {
  FakePeer peer;
  peer.On("POST", std::string(kIdentityGate), JsonAnswer(GetParam().body));
  const std::string url = BaseUrl(peer);

  const MainProbeResult result = ShortProbe().Probe(url);
  ASSERT_TRUE(result.Ok) << result.Message.value_or("");
  // The service URL comes back as it was given, with its trailing slash, although the probe trims
  // that slash to build request paths.
  EXPECT_EQ(result.ServiceUrl, url);
  EXPECT_EQ(result.Identity, GetParam().expected);
  // The result repeats these identity fields at its top level, so both copies are compared with
  // the same expected values.
  EXPECT_EQ(result.Role, GetParam().expected.Role);
  EXPECT_EQ(result.InstanceName, GetParam().expected.InstanceName);
  EXPECT_EQ(result.FrameworkVersion, GetParam().expected.FrameworkVersion);
  EXPECT_EQ(result.ApiVersion, GetParam().expected.ApiVersion);
  EXPECT_EQ(result.Code, std::nullopt);
  EXPECT_EQ(result.Message, std::nullopt);

  const std::vector<testing::RecordedRequest> requests = peer.Requests();
  // This has to be an ASSERT, because the lines after it index the first element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kIdentityGate);
  EXPECT_EQ(requests[0].body, "{}");
  // rfind with position 0 is a prefix test, so a charset suffix may follow the media type. A
  // missing header becomes "" and fails, since the prefix is not found in it.
  EXPECT_EQ(requests[0].Header("Content-Type").value_or("").rfind("application/json", 0), 0u);
}

FederationIdentityResponse Identity(std::string product, std::string role, std::string name,
                                    std::string version, int api) {
  FederationIdentityResponse identity;
  identity.Product = std::move(product);
  identity.Role = std::move(role);
  identity.InstanceName = std::move(name);
  identity.FrameworkVersion = std::move(version);
  identity.ApiVersion = api;
  return identity;
}

// The first row shows that names match in any letter case and that the first match wins:
// "frameworkversion" gives 8.1.0 and the later "FrameworkVersion" is ignored. A "Data" value that
// is not an object makes the probe read the root instead. Absent fields become "" or 0, and an
// ApiVersion sent as the text "2" also counts as 0, not 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainInstanceProbeAcceptTest,
    ::testing::Values(
        AcceptedCase{
            "DataEnvelopeAnyCase",
            R"({"Data":{"Product":"Morvantel","Role":"Main","InstanceName":"Default","ApiVersion":2,"frameworkversion":"8.1.0","FrameworkVersion":"ignored"}})",
            Identity("Morvantel", "Main", "Default", "8.1.0", 2)},
        AcceptedCase{"BareRoot", R"({"product":"morvantel","role":"main"})",
                     Identity("morvantel", "main", "", "", 0)},
        AcceptedCase{"DataNotAnObject", R"({"Data":"x","Product":"morvantel","Role":"main"})",
                     Identity("morvantel", "main", "", "", 0)},
        AcceptedCase{"ApiVersionAsText",
                     R"({"Product":"morvantel","Role":"main","ApiVersion":"2"})",
                     Identity("morvantel", "main", "", "", 0)}),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
  std::string name;
  std::string body;
  std::string code;
  // The rest of the message after the quoted URL and one space; the test puts the URL in front
  // because the peer's address is known only at run time.
  std::string messageAfterUrl;

  friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

class MainInstanceProbeRefuseTest : public ::testing::TestWithParam<RefusedCase> {};

// A gate that names a wrong product or role has given a final answer. The single request shows
// that whoami is not used as a second chance, and the refused identity is not handed back in the
// result.
TEST_P(MainInstanceProbeRefuseTest, RefusesWithoutAskingWhoAmI) {
  FakePeer peer;
  peer.On("POST", std::string(kIdentityGate), JsonAnswer(GetParam().body));
  const std::string url = BaseUrl(peer);

  const MainProbeResult result = ShortProbe().Probe(url);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Code, GetParam().code);
  EXPECT_EQ(result.Message, "'" + url + "' " + GetParam().messageAfterUrl);
  EXPECT_EQ(result.ServiceUrl, std::nullopt);
  EXPECT_EQ(result.Identity, std::nullopt);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainInstanceProbeRefuseTest,
    ::testing::Values(
        RefusedCase{"OtherProduct", R"({"Data":{"Product":"acme","Role":"main"}})",
                    "MAIN_URL_NOT_MORVANTEL",
                    "identifies itself as product 'acme', not 'morvantel'."},
        RefusedCase{"NoProduct", R"({"Role":"main","Product":7})", "MAIN_URL_NOT_MORVANTEL",
                    "identifies itself as product '', not 'morvantel'."},
        RefusedCase{"Secondary", R"({"Product":"morvantel","Role":"secondary"})",
                    "MAIN_URL_NOT_MAIN",
                    "is a Morvantel instance but its role is 'secondary', not 'main'. A secondary "
                    "installation must point at the MAIN instance."},
        // What the gate says of itself is shown as an operator's text is.
        RefusedCase{"ProductWithControlCharacters",
                    R"({"Product":"acme\u001b[2J\r\nOK","Role":"main"})", "MAIN_URL_NOT_MORVANTEL",
                    "identifies itself as product 'acme\\x1B[2J\\x0D\\x0AOK', not 'morvantel'."},
        RefusedCase{"RoleWithControlCharacters",
                    R"({"Product":"morvantel","Role":"node\u0007\u009b"})", "MAIN_URL_NOT_MAIN",
                    "is a Morvantel instance but its role is 'node\\x07\\x9B', not 'main'. A "
                    "secondary installation must point at the MAIN instance."}),
    [](const auto& info) { return info.param.name; });

struct NoIdentityCase {
  std::string name;
  PeerAnswer gate;
  PeerAnswer whoami;
  // It may stop inside the parentheses where the rest is not fixed by the test, such as the JSON
  // reader's own words, or be empty when the whole detail is left open.
  std::string detailPrefix;  // the detail begins with this

  friend void PrintTo(const NoIdentityCase& c, std::ostream* out) { *out << c.name; }
};

class MainInstanceProbeNoIdentityTest : public ::testing::TestWithParam<NoIdentityCase> {};

// Both endpoints must be asked before this verdict, hence the count of two. Any HTTP answer, even
// a 404 or 500, makes the host "not Morvantel" rather than unreachable.
TEST_P(MainInstanceProbeNoIdentityTest, AnsweringHostThatIsNoMorvantelInstance) {
  FakePeer peer;
  peer.On("POST", std::string(kIdentityGate), GetParam().gate);
  peer.On("GET", std::string(kWhoAmI), GetParam().whoami);
  const std::string url = BaseUrl(peer);

  const MainProbeResult result = ShortProbe().Probe(url);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Code, "MAIN_URL_NOT_MORVANTEL");
  const std::string head =
      "'" + url +
      "' answered over HTTP but is not a Morvantel instance: the Federation.Identity "
      "gate returned nothing and /federation/whoami did not identify a Morvantel "
      "host (" +
      GetParam().detailPrefix;
  const std::string message = result.Message.value_or("");
  EXPECT_EQ(message.rfind(head, 0), 0u) << message;
  // Together with the prefix check this pins both ends of the message while leaving variable
  // detail in the middle free.
  EXPECT_TRUE(message.ends_with(").")) << message;
  EXPECT_EQ(peer.RequestCount(), 2u);
}

// A gate body of blanks counts as empty. A whoami answer does not help if it names the right
// product without a service URL, as in NotJson, or gives a service URL under another product, as
// in WhoAmINamesAnotherProduct.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainInstanceProbeNoIdentityTest,
    ::testing::Values(
        NoIdentityCase{"BothNotFound", PeerAnswer{404, {}, "", "text/plain"},
                       PeerAnswer{404, {}, "", "text/plain"},
                       "the Federation.Identity gate returned an empty body)."},
        NoIdentityCase{"NotAnObject", JsonAnswer("[1,2]"), JsonAnswer("{}"),
                       "the Federation.Identity gate returned no identity object)."},
        NoIdentityCase{"NotJson", PeerAnswer{200, {}, "<html>portal</html>", "text/html"},
                       JsonAnswer(R"({"product":"morvantel"})"),
                       "the Federation.Identity answer was not readable JSON ("},
        NoIdentityCase{"WhoAmINamesAnotherProduct", JsonAnswer("  "),
                       JsonAnswer(R"({"product":"acme","serviceUrl":"http://127.0.0.1:1"})"),
                       "the Federation.Identity gate returned an empty body)."},
        // The gate is too slow to answer, but whoami shows that something speaks HTTP there.
        NoIdentityCase{"GateTimesOutWhoAmIAnswers",
                       PeerAnswer{200, {}, "{}", "application/json", std::chrono::seconds(3)},
                       PeerAnswer{500, {}, "oops", "text/plain"}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(MainInstanceProbeUnreachableTest, NoAnswerAtAllIsUnreachable) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  const MainProbeResult result = ShortProbe().Probe(url);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Code, "MAIN_URL_UNREACHABLE");
  const std::string message = result.Message.value_or("");
  EXPECT_EQ(message.rfind("'" + url + "' did not answer (", 0), 0u) << message;
  EXPECT_TRUE(message.ends_with(").")) << message;
  // The expected text with empty parentheses is the shortest possible message, so a longer one
  // proves that some reason was filled in.
  EXPECT_GT(message.size(), ("'" + url + "' did not answer ().").size()) << message;
}

// The body would be accepted if it came in time, so only the delay can cause this failure. Unlike
// the case where just the gate is slow, whoami is late too and nothing shows that HTTP is spoken
// there.
TEST(MainInstanceProbeUnreachableTest, SlowPeerBeyondTheLimitIsUnreachable) {
  FakePeer peer;
  const PeerAnswer slow{200,
                        {},
                        R"({"product":"morvantel","role":"main"})",
                        "application/json",
                        std::chrono::seconds(3)};
  peer.On("POST", std::string(kIdentityGate), slow);
  peer.On("GET", std::string(kWhoAmI), slow);
  const MainProbeResult result = ShortProbe().Probe(peer.Url(""));
  EXPECT_EQ(result.Code, "MAIN_URL_UNREACHABLE") << result.Message.value_or("");
}

TEST(MainInstanceProbeInvalidTest, BlankUrlFailsWithoutARequest) {
  for (const std::string_view url : {"", "  \t"}) {
    const MainProbeResult result = ShortProbe().Probe(url);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Code, "MAIN_URL_INVALID");
    EXPECT_EQ(result.Message, "No MAIN instance URL was supplied.");
  }
}

// The portal URL the operator gave has no gate, but its discovery endpoint names the
// instance's service URL, whose gate then decides.
class MainInstanceProbeWhoAmITest : public ::testing::Test {
 protected:
  // The constructor body runs after both peers exist, so service_ already has a URL to report. The
  // whoami answer carries status 404 and an upper-case product, yet the probe must still use its
  // body.
  MainInstanceProbeWhoAmITest() {
    portal_.On("POST", std::string(kIdentityGate), PeerAnswer{404, {}, "", "text/plain"});
    portal_.On(
        "GET", std::string(kWhoAmI),
        JsonAnswer(R"({"Product":"MORVANTEL","ServiceUrl":")" + service_.Url("") + R"("})", 404));
  }
  FakePeer portal_;
  FakePeer service_;
};

TEST_F(MainInstanceProbeWhoAmITest, AcceptsTheReportedServiceUrl) {
  service_.On("POST", std::string(kIdentityGate),
              JsonAnswer(R"({"Data":{"Product":"morvantel","Role":"main","InstanceName":"HQ"}})"));
  const MainProbeResult result = ShortProbe().Probe(portal_.Url(""));
  ASSERT_TRUE(result.Ok) << result.Message.value_or("");
  EXPECT_EQ(result.ServiceUrl, service_.Url(""));
  EXPECT_EQ(result.InstanceName, "HQ");
  // The portal is asked for its gate and then whoami; the reported service is asked for its gate
  // alone.
  EXPECT_EQ(portal_.RequestCount(), 2u);
  EXPECT_EQ(service_.RequestCount(), 1u);
}

TEST_F(MainInstanceProbeWhoAmITest, ReportedServiceThatRefusesGivesItsRefusal) {
  service_.On("POST", std::string(kIdentityGate),
              JsonAnswer(R"({"Product":"morvantel","Role":"node"})"));
  const MainProbeResult result = ShortProbe().Probe(portal_.Url(""));
  EXPECT_EQ(result.Code, "MAIN_URL_NOT_MAIN");
  // The refusal names the service URL that was actually judged, not the portal URL that was typed
  // in.
  EXPECT_EQ(result.Message, "'" + service_.Url("") +
                                "' is a Morvantel instance but its role is 'node', not 'main'. A "
                                "secondary installation must point at the MAIN instance.");
}

TEST_F(MainInstanceProbeWhoAmITest, ReportedServiceWithoutIdentityIsNotMorvantel) {
  service_.On("POST", std::string(kIdentityGate), JsonAnswer("[]"));
  const MainProbeResult result = ShortProbe().Probe(portal_.Url(""));
  EXPECT_EQ(result.Code, "MAIN_URL_NOT_MORVANTEL");
  // Here the message needs both addresses: the portal that made the claim and the service that
  // failed to confirm it.
  EXPECT_EQ(result.Message, "'" + portal_.Url("") + "' reports its service URL as '" +
                                service_.Url("") +
                                "', but that address did not answer the Federation.Identity gate "
                                "(the Federation.Identity gate returned no identity object).");
}

TEST(MainInstanceProbeBodyTest, ReadsByteOrderMarkedBodies) {
  struct Case {
    std::string body;
    std::string text;
  };
  // The UTF-16 samples contain zero bytes, so their length of 6 is given explicitly: a 2-byte mark
  // plus two 2-byte characters. Without it the string would end at the first zero. The last case
  // has no mark and must pass through unchanged.
  for (const Case& c : {Case{"\xEF\xBB\xBF{}", "{}"}, Case{std::string("\xFF\xFE{\0}\0", 6), "{}"},
                        Case{std::string("\xFE\xFF\0{\0}", 6), "{}"}, Case{"plain", "plain"}}) {
    net::HttpResponse answer;
    answer.body = c.body;
    EXPECT_EQ(MainInstanceProbe::ReadBody(answer), c.text);
  }
}

}  // namespace
}  // namespace morvantel::core::federation
