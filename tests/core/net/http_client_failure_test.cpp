#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/net/curl_http_client.h"
#include "core/net/http_errors.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"

namespace morvantel::core::net {
namespace {

using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RecordedRequest;
using std::chrono::milliseconds;

// Far longer than the client waits; the peer cuts its wait short when the test ends.
constexpr milliseconds kSlowAnswer{2000};
constexpr milliseconds kShortLimit{250};

TEST(HttpClientFailureTest, SlowServerEndsInTheClientsOwnTimeout) {
  FakePeer peer;
  peer.On("POST", "/v1/traces", PeerAnswer{.status = 200, .delay = kSlowAnswer});
  CurlHttpClient client;
  HttpRequest request =
      HttpRequest::Post(peer.Url("/v1/traces"), "spans", "application/x-protobuf");
  request.SetTimeLimits({.connect = kShortLimit, .overall = kShortLimit});

  EXPECT_THROW(client.Send(request), HttpTimeoutError);
}

TEST(HttpClientFailureTest, ClientWideLimitAppliesToRequestsWithoutTheirOwn) {
  FakePeer peer;
  peer.On("GET", "/slow", PeerAnswer{.status = 200, .delay = kSlowAnswer});
  CurlHttpClient client({.time_limits = {.connect = kShortLimit, .overall = kShortLimit}});

  EXPECT_THROW(client.Send(HttpRequest::Get(peer.Url("/slow"))), HttpTimeoutError);
}

// A long download runs without an overall limit; a server that goes silent still ends it.
TEST(HttpClientFailureTest, SilentServerEndsInTheStallLimitWithoutAnOverallLimit) {
  FakePeer peer;
  peer.On("GET", "/package", PeerAnswer{.status = 200, .delay = std::chrono::seconds{4}});
  CurlHttpClient client;
  HttpRequest request = HttpRequest::Get(peer.Url("/package"));
  request.SetTimeLimits(
      {.connect = kShortLimit, .overall = milliseconds{0}, .stall = std::chrono::seconds{1}});

  EXPECT_THROW(client.Send(request), HttpTimeoutError);
}

// The peer's handler runs on a server thread: cancelling from there is a caller cancelling
// from another thread while its request is waiting for an answer.
TEST(HttpClientFailureTest, CancellationFromAnotherThreadIsToldApartFromATimeout) {
  FakePeer peer;
  std::stop_source cancel_install;
  peer.On("GET", "/slow", [&](const RecordedRequest&) {
    cancel_install.request_stop();
    return PeerAnswer{.status = 200, .delay = kSlowAnswer};
  });
  CurlHttpClient client;
  HttpRequest request = HttpRequest::Get(peer.Url("/slow"));
  request.SetCancellation(cancel_install.get_token());

  EXPECT_THROW(client.Send(request), HttpCancelledError);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST(HttpClientFailureTest, RequestCancelledBeforeItStartsIsNotSent) {
  FakePeer peer;
  std::stop_source cancel_install;
  cancel_install.request_stop();
  CurlHttpClient client;
  HttpRequest request = HttpRequest::Get(peer.Url("/never"));
  request.SetCancellation(cancel_install.get_token());

  EXPECT_THROW(client.Send(request), HttpCancelledError);
  EXPECT_EQ(peer.RequestCount(), 0u);
}

TEST(HttpClientFailureTest, ConnectionDroppedMidBodyIsATransportError) {
  struct Case {
    const char* name;
    bool chunked;
    std::size_t bytes_sent;
  };
  const std::vector<Case> cases = {
      {"length announced, part sent", false, 10},
      {"length announced, nothing sent", false, 0},
      {"chunked, part sent", true, 10},
  };
  FakePeer peer;
  CurlHttpClient client;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Enqueue(PeerAnswer{.body = std::string(100, 'z'),
                            .drop_after_body_bytes = c.bytes_sent,
                            .chunked = c.chunked});
    EXPECT_THROW(client.Send(HttpRequest::Get(peer.Url("/package.nupkg"))), HttpTransportError);
  }
}

TEST(HttpClientFailureTest, RefusedConnectionIsATransportError) {
  CurlHttpClient client;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(morvantel::testing::UnusedLoopbackPort()) + "/";

  try {
    client.Send(HttpRequest::Get(url));
    FAIL() << "a refused connection produced an answer";
  } catch (const HttpTimeoutError&) {
    FAIL() << "a refused connection was reported as a time-out";
  } catch (const HttpTransportError& error) {
    EXPECT_NE(std::string(error.what()), "");
  }
}

// A server that takes the request's head and then resets the connection, without reading
// the body the client is still sending.
class ResettingServer {
 public:
  ResettingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { ResetTheFirstConnection(); });
  }
  ~ResettingServer() {
    thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/traces"; }

 private:
  void ResetTheFirstConnection() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const linger reset{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Whether libcurl meets the reset while sending or while looking for an early answer is
// the machine's timing; either way the message is its result for the transfer, not a
// note about the socket.
TEST(HttpClientFailureTest, UploadBrokenOffByThePeerNamesLibcurlsOwnResult) {
  ResettingServer server;
  CurlHttpClient client;
  try {
    client.Send(
        HttpRequest::Post(server.Url(), std::string(16 << 20, 'x'), "application/x-protobuf"));
    FAIL() << "a reset upload produced an answer";
  } catch (const HttpTransportError& error) {
    EXPECT_THAT(std::string(error.what()),
                ::testing::AnyOf("Failed sending data to the peer (libcurl code 55)",
                                 "Failure when receiving data from the peer (libcurl code 56)"));
  }
}

}  // namespace
}  // namespace morvantel::core::net
