#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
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

}  // namespace
}  // namespace morvantel::core::net
