#include "core/net/socket_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string>

#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"

namespace morvantel::core::net {
namespace {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;

// The socket error behind a transport error, or none.
std::optional<std::string> InnerSocketErrorName(const HttpTransportError& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const SocketError& socket) {
    return std::string(socket.Name());
  } catch (...) {
    return "(another inner failure)";
  }
  return std::nullopt;
}

TEST(SocketErrorTest, RefusedConnectionCarriesTheSocketErrorInside) {
  CurlHttpClient client;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort()) + "/";

  try {
    client.Send(HttpRequest::Get(url));
    FAIL() << "a refused connection produced an answer";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(InnerSocketErrorName(error), "ConnectionRefused");
  }
}

TEST(SocketErrorTest, AnAnswerBrokenOffCarriesNoSocketError) {
  FakePeer peer;
  peer.Enqueue(PeerAnswer{.body = std::string(100, 'z'), .drop_after_body_bytes = 10});
  CurlHttpClient client;

  try {
    client.Send(HttpRequest::Get(peer.Url("/")));
    FAIL() << "a broken answer was accepted";
  } catch (const HttpTransportError& error) {
    EXPECT_EQ(InnerSocketErrorName(error), std::nullopt);
  }
}

TEST(SocketErrorTest, NamesAndMessagesOfCommonFailures) {
  const SocketError refused(ECONNREFUSED);
  EXPECT_EQ(refused.Name(), "ConnectionRefused");
  EXPECT_STREQ(refused.what(), "Connection refused");
  EXPECT_EQ(SocketError::NameOf(ECONNRESET), "ConnectionReset");
  EXPECT_EQ(SocketError::NameOf(ETIMEDOUT), "TimedOut");
  EXPECT_EQ(SocketError::NameOf(ENETUNREACH), "NetworkUnreachable");
  EXPECT_EQ(SocketError::NameOf(0), "SocketError");
}

}  // namespace
}  // namespace morvantel::core::net
