#include "core/net/socket_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"
#include "tests/support/os_errors.h"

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
  const morvantel::testing::SocketErrorNumbers& numbers = morvantel::testing::SocketErrors();
  const SocketError refused(numbers.connection_refused);
  EXPECT_EQ(refused.Name(), "ConnectionRefused");
  EXPECT_EQ(refused.what(), morvantel::testing::SocketErrorText(numbers.connection_refused));
  EXPECT_EQ(SocketError::NameOf(numbers.connection_reset), "ConnectionReset");
  EXPECT_EQ(SocketError::NameOf(numbers.timed_out), "TimedOut");
  EXPECT_EQ(SocketError::NameOf(numbers.network_unreachable), "NetworkUnreachable");
  EXPECT_EQ(SocketError::NameOf(0), "SocketError");
}

}  // namespace
}  // namespace morvantel::core::net
