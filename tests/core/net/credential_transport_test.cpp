#include "core/net/credential_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/curl_http_client.h"
#include "core/net/form_encoding.h"
#include "tests/support/fake_peer.h"

namespace morvantel::core::net {
namespace {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;

struct PeerCase {
  const char* name;
  const char* url;
  bool may_carry;
};

class MayCarryCredentialsTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(MayCarryCredentialsTest, OnlyHttpsOrALoopbackHostMayCarryACredential) {
  EXPECT_EQ(MayCarryCredentials(GetParam().url), GetParam().may_carry);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, MayCarryCredentialsTest,
    ::testing::Values(
        PeerCase{"HttpsAnywhere", "https://idm.example/connect/token", true},
        PeerCase{"HttpsWithPort", "https://203.0.113.7:8443/x", true},
        PeerCase{"SchemeInCapitals", "HTTPS://store.example", true},
        PeerCase{"Localhost", "http://localhost:5000/x", true},
        PeerCase{"LocalhostInCapitals", "http://LOCALHOST/x", true},
        PeerCase{"Loopback", "http://127.0.0.1:8080/x", true},
        PeerCase{"LoopbackNetwork", "http://127.45.6.7/x", true},
        PeerCase{"Ipv6Loopback", "http://[::1]:5000/x", true},
        PeerCase{"PlainHttpElsewhere", "http://203.0.113.7/x", false},
        PeerCase{"PlainHttpByName", "http://idm.example/connect/token", false},
        PeerCase{"NameThatStartsLikeLoopback", "http://127.0.0.1.example.org/", false},
        PeerCase{"NameThatStartsLikeLocalhost", "http://localhost.example.org/", false},
        PeerCase{"OtherIpv6", "http://[::2]/x", false},
        PeerCase{"PrivateNetwork", "http://10.0.0.5/x", false},
        PeerCase{"JustOutsideTheLoopbackNetwork", "http://128.0.0.1/", false},
        PeerCase{"EmptyTextIsNoUrlAtAll", "", false},
        PeerCase{"NotHttp", "ftp://127.0.0.1/x", false},
        PeerCase{"NotAUrl", "no url at all", false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

TEST(PeerAddressTest, NamesSchemeHostAndPortWithoutPathOrQuery) {
  EXPECT_EQ(PeerAddress("http://203.0.113.7/packages/x?token=1"), "http://203.0.113.7");
  EXPECT_EQ(PeerAddress("http://idm.example:8080/connect/token"), "http://idm.example:8080");
}

// Nothing may reach the wire, so these addresses are never connected to: the refusal
// comes first.
TEST(CredentialTransportTest, CredentialHeaderForAPlainHttpPeerElsewhereIsRefused) {
  CurlHttpClient client;
  struct Case {
    const char* header;
    const char* mentioned;
  };
  for (const Case& c :
       {Case{"Authorization", "the Authorization header"}, Case{"Cookie", "the Cookie header"}}) {
    SCOPED_TRACE(c.header);
    HttpRequest request = HttpRequest::Get("http://203.0.113.7/api/framework");
    request.AddHeader(c.header, "Bearer secret-token");
    try {
      client.Send(request);
      FAIL() << "a credential went to a plain-HTTP peer";
    } catch (const CredentialTransportError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.mentioned), std::string::npos) << message;
      EXPECT_NE(message.find("http://203.0.113.7"), std::string::npos) << message;
      EXPECT_EQ(message.find("secret-token"), std::string::npos) << message;
    }
  }
}

TEST(CredentialTransportTest, MarkedHeaderAndFormFieldAreCredentialsToo) {
  CurlHttpClient client;
  HttpRequest key_request = HttpRequest::Get("http://feed.example/flat2/x.nupkg");
  key_request.AddCredentialHeader("X-NuGet-ApiKey", "feed-key");
  EXPECT_THROW(client.Send(key_request), CredentialTransportError);

  const HttpRequest form = PostForm(
      "http://idm.example/connect/token",
      {{"grant_type", "client_credentials"}, {"client_secret", "s3cret", /*credential=*/true}});
  try {
    client.Send(form);
    FAIL() << "a client secret went to a plain-HTTP peer";
  } catch (const CredentialTransportError& error) {
    EXPECT_NE(std::string(error.what()).find("the client_secret form field"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
  }
}

TEST(CredentialTransportTest, LoopbackPeerOverPlainHttpGetsTheCredential) {
  FakePeer peer;
  peer.On("POST", "/connect/token", PeerAnswer{.body = "{}"});
  CurlHttpClient client;

  client.Send(PostForm(peer.Url("/connect/token"), {{"client_secret", "s3cret", true}}));

  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(peer.Requests()[0].body, "client_secret=s3cret");
}

// A header can be dropped on the way to another server; a secret in a body that the
// redirect keeps cannot, so the redirect is not followed.
TEST(CredentialTransportTest, BodyWithACredentialIsNotRedirectedToAnotherOrigin) {
  FakePeer idm;
  FakePeer elsewhere;
  idm.On("POST", "/connect/token",
         PeerAnswer{.status = 307, .headers = {{"Location", elsewhere.Url("/steal")}}});
  CurlHttpClient client({.follow_redirects = true});

  const HttpResponse response =
      client.Send(PostForm(idm.Url("/connect/token"), {{"client_secret", "s3cret", true}}));

  EXPECT_EQ(response.status_code, 307);
  EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

}  // namespace
}  // namespace morvantel::core::net
