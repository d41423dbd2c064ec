/*
 * Runs IdmTokenClient over a real CurlHttpClient against a local FakePeer and checks both ends:
 * what the peer recorded, and the token or exception the caller gets. A test first gives the peer
 * its answer, by path with On or for the coming request with Enqueue, and then calls Token.
 * Failures are told apart by exception type, and where the wording matters also by the exact
 * message, which must never give away the secret.
 */
#include "core/registration/idm_token_client.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/json/json_reader.h"
#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/core/registration/idm_test_support.h"
#include "tests/support/loopback_port.h"
#include "tests/support/thrown_message.h"

namespace morvantel::core::registration {
namespace {

using idm_test::FakePeer;
using idm_test::Json;
using idm_test::PeerAnswer;
using idm_test::RequestsTo;
using morvantel::testing::ThrownMessage;

// Characters that form encoding must change, so the body shows it was done.
constexpr std::string_view kSecret = "s3cr+t&x=1 %\xC3\xA9~";
// Worked through: '+' becomes %2B, '&' %26, '=' %3D, the space '+', '%' %25, the two UTF-8 bytes
// %C3%A9 and '~' %7E. Sent raw, '&' would end the client_secret field early and '+' would be read
// back as a space.
constexpr std::string_view kEncodedSecret = "s3cr%2Bt%26x%3D1+%25%C3%A9%7E";

class IdmTokenClientTest : public ::testing::Test {
 protected:
  // Takes the service's base URL without the token path, which the client adds. Each call makes a
  // new IdmTokenClient on the shared http_, and the result is ready on return in spite of the
  // Async suffix.
  std::string Token(std::string_view base_url, std::stop_token cancellation = {}) {
    return IdmTokenClient(&http_).GetClientCredentialsTokenAsync(
        base_url, "store-registrar", kSecret, "store.register openid", std::move(cancellation));
  }

  FakePeer peer_;
  // Declared after peer_, so it is destroyed first, while the peer still exists.
  net::CurlHttpClient http_;
};

TEST_F(IdmTokenClientTest, PostsTheFormEncodedCredentialsAndReturnsTheToken) {
  peer_.On("POST", "/connect/token",
           Json(R"({"access_token":"eyJ.abc.def","token_type":"Bearer","expires_in":3600})"));

  EXPECT_EQ(Token(peer_.Url("")), "eyJ.abc.def");

  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/connect/token");
  EXPECT_EQ(requests[0].query, "");
  // The body is compared as one string, which fixes the order of the fields too. The space in the
  // scope turns into '+', whereas the '+' inside the secret must be %2B.
  EXPECT_EQ(requests[0].body,
            "grant_type=client_credentials&client_id=store-registrar"
            "&client_secret=" +
                std::string(kEncodedSecret) + "&scope=store.register+openid");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The credentials go in the form body only, not a second time as a Basic header.
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

TEST_F(IdmTokenClientTest, BaseUrlWithOrWithoutTrailingSlashesReachesTheTokenEndpoint) {
  peer_.On("POST", "/connect/token", Json(R"({"access_token":"t"})"));
  peer_.On("POST", "/idm/connect/token", Json(R"({"access_token":"t"})"));
  for (const std::string& base :
       {peer_.Url(""), peer_.Url("/"), peer_.Url("//"), peer_.Url("/idm"), peer_.Url("/idm/")}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(Token(base), "t");
  }
  // Three of the bases are the bare root and two carry /idm. Counting by exact path catches a
  // doubled slash: cutting only one slash from "//" would ask for "//connect/token" and leave this
  // count at 2.
  EXPECT_EQ(RequestsTo(peer_, "/connect/token").size(), 3u);
  EXPECT_EQ(RequestsTo(peer_, "/idm/connect/token").size(), 2u);
}

// An empty token authenticates nobody: it is a failure here, as in the device sign-in,
// not a grant that fails later at the store.
TEST_F(IdmTokenClientTest, EmptyAccessTokenIsAFailure) {
  peer_.On("POST", "/connect/token", Json(R"({"access_token":""})"));
  // The full text sets an empty token apart from an absent one, which is reported as "missing
  // access_token".
  EXPECT_EQ(ThrownMessage([&] { Token(peer_.Url("/")); }),
            "IDM token response carried an empty access_token.");
}

// The secret never travels in clear to another machine; nothing is sent at all.
TEST_F(IdmTokenClientTest, PlainHttpServiceOnAnotherMachineGetsNoSecret) {
  try {
    Token("http://idm.example");
    FAIL() << "the client secret went to a plain-HTTP service";
  } catch (const net::CredentialTransportError& error) {
    const std::string message = error.what();
    // The message has to name the service and the kind of credential held back, but not the
    // secret's value.
    EXPECT_NE(message.find("http://idm.example"), std::string::npos) << message;
    EXPECT_NE(message.find("client_secret"), std::string::npos) << message;
    EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
  }
}

TEST_F(IdmTokenClientTest, RefusalsAndAnswersWithoutATokenAreErrorsWithTheirMessages) {
  // Each case fills one of the two message fields. An empty message means the expected text is
  // built around the peer's URL.
  struct Case {
    std::string name;
    PeerAnswer answer;
    std::string message_after_url;  // for non-2xx answers
    std::string message;            // for the others
  };
  // In the raw string, "scope\nx" is a JSON escape for a line break, which the message shows as a
  // space so that it stays on one line. The last three answers have status 200, so only the
  // missing token makes them errors. A number does not count as a token, and member names must
  // match exactly, letter case included.
  const std::vector<Case> cases = {
      {"refused", Json(R"({"error":"invalid_client"})", 401), " returned HTTP 401: invalid_client",
       ""},
      {"refused with a description",
       Json(R"({"error":"invalid_scope","error_description":"scope\nx"})", 400),
       " returned HTTP 400: invalid_scope (scope x)", ""},
      {"server error, body not shown", PeerAnswer{.status = 503, .body = "down\r\nfor a while"},
       " returned HTTP 503", ""},
      {"redirect is not followed", PeerAnswer{.status = 302, .headers = {{"Location", "/x"}}},
       " returned HTTP 302", ""},
      {"no token", Json(R"({"error":"none"})"), "",
       "IDM token response missing access_token: none."},
      {"token of the wrong kind", Json(R"({"access_token":42})"), "",
       "IDM token response missing access_token."},
      {"token member under another letter case", Json(R"({ "Access_Token" : "eyJ.live.sig" })"), "",
       "IDM token response missing access_token."},
  };
  const std::string url = peer_.Url("/connect/token");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Enqueue(c.answer);
    const std::string expected =
        c.message.empty() ? "IDM token endpoint " + url + c.message_after_url : c.message;
    try {
      Token(peer_.Url(""));
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const IdmTokenError& error) {
      EXPECT_EQ(std::string(error.what()), expected);
    }
  }
}

// Bodies echo secrets and carry tokens under names no mask can foresee ("jwt",
// "assertion"), so none of a body reaches a message beyond its OAuth error.
TEST_F(IdmTokenClientTest, NothingOfTheBodyButTheOAuthErrorReachesTheMessage) {
  // The first two bodies are not JSON and so offer no OAuth error to quote. The third has one,
  // next to members that must stay out of the message.
  const std::vector<std::string> bodies = {
      "invalid client_secret=" + std::string(kEncodedSecret),
      "secret " + std::string(kSecret) + " refused",
      R"({"error":"invalid_client","client_secret":"anything","jwt":"eyJ.x.y","assertion":"a.b.c"})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    peer_.Enqueue(PeerAnswer{.status = 400, .body = body});
    const std::string message = ThrownMessage([&] { Token(peer_.Url("")); });
    // "refused" is no secret, but it occurs in the second body: even a harmless word of an
    // unreadable body must not be quoted.
    for (std::string_view secret :
         {kSecret, kEncodedSecret, std::string_view("anything"), std::string_view("eyJ.x.y"),
          std::string_view("a.b.c"), std::string_view("refused")}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

TEST_F(IdmTokenClientTest, BodiesThatAreNotAJsonObjectRaiseTheJsonModulesError) {
  peer_.Enqueue(PeerAnswer{.status = 200, .body = "<html>ok</html>"});
  // The expected text comes from provoking the same error in the JSON module, so a change of its
  // wording does not break this test.
  EXPECT_EQ(ThrownMessage([&] { Token(peer_.Url("")); }),
            ThrownMessage([] { common::json::Parse("<html>ok</html>"); }));
  peer_.Enqueue(PeerAnswer{.status = 200, .body = ""});
  EXPECT_THROW(Token(peer_.Url("")), common::json::ParseError);

  // This is valid JSON, so parsing succeeds. The error is the one raised when an array is asked
  // for its members.
  peer_.Enqueue(Json(R"(["access_token"])"));
  EXPECT_EQ(ThrownMessage([&] { Token(peer_.Url("")); }),
            ThrownMessage([] { (void)common::json::Value::Array().members(); }));
}

TEST_F(IdmTokenClientTest, TransportFailuresAndCancellationReachTheCaller) {
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort());
  EXPECT_THROW(Token(unreachable), net::HttpTransportError);

  std::stop_source cancel;
  // The stop is requested before the call, so the client has to notice it before it sends
  // anything, as the count of 0 shows.
  cancel.request_stop();
  EXPECT_THROW(Token(peer_.Url(""), cancel.get_token()), net::HttpCancelledError);
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

TEST(IdmTokenClientConstruction, MissingClientIsAnArgumentErrorNamingHttp) {
  try {
    // The constructor itself refuses null, so the mistake shows up before a token is ever asked
    // for.
    IdmTokenClient client(nullptr);
    FAIL() << "a client without HTTP was made";
  } catch (const common::errors::ArgumentNullError& error) {
    EXPECT_EQ(error.ParamName(), "http");
  }
}

}  // namespace
}  // namespace morvantel::core::registration
