#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvantel::testing {

// The longest a fake peer waits before answering. A test that wants a time-out gives its
// client a much shorter limit; the peer's wait is cut short when the peer stops.
inline constexpr std::chrono::milliseconds kMaxPeerAnswerDelay = std::chrono::seconds{5};

// What a fake peer sends back for one request. The status line carries the standard phrase
// for the code (cpp-httplib writes it); headers and body are sent as given.
struct PeerAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string content_type = "application/octet-stream";
  // Waited before anything is sent; at most kMaxPeerAnswerDelay.
  std::chrono::milliseconds delay{0};
  // Sends the head (announcing the whole body's length) and only this many body bytes, then
  // closes the connection.
  std::optional<std::size_t> drop_after_body_bytes{};
  // Sends the body with chunked transfer coding instead of a Content-Length.
  bool chunked = false;
  // Sends the head and only this many body bytes, then goes silent for `stall` (at most
  // kMaxPeerAnswerDelay) before it sends the rest.
  std::optional<std::size_t> stall_after_body_bytes{};
  std::chrono::milliseconds stall{0};
  // Sends the body as a trickle: this many bytes, then a pause of `trickle_pause` (at most
  // kMaxPeerAnswerDelay), and so on, until the body is sent or the client goes away.
  std::optional<std::size_t> trickle_bytes{};
  std::chrono::milliseconds trickle_pause{0};
};

}  // namespace morvantel::testing
