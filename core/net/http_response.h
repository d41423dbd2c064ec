#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/net/http_headers.h"

namespace morvantel::core::net {

// The status line and header fields of an answer, as the server sent them.
struct HttpResponseHead {
  int status_code = 0;
  // The server's own phrase; empty when it sent none.
  std::string reason_phrase{};
  HttpHeaders headers{};
  // The URL that produced this answer: the request's, or the last hop of followed redirects.
  std::string url{};

  bool IsSuccess() const { return status_code >= 200 && status_code <= 299; }
};

struct HttpResponse : HttpResponseHead {
  // The body exactly as received (no content decoding).
  std::string body{};
};

// Takes a body piece by piece instead of buffering it.
struct HttpBodyReceiver {
  // Called once with the final head, before the first piece of the body. May throw to
  // abandon the exchange; the exception reaches the caller of SendStreamed unchanged.
  std::function<void(const HttpResponseHead&)> on_head{};
  // Called for each piece as it arrives. Returning false stops the transfer, which then
  // fails with HttpBodyAbortedError; an exception thrown here reaches the caller unchanged.
  // When empty, the body is read and dropped.
  std::function<bool(std::string_view piece)> on_piece{};
  // Called several times a second while the exchange waits and nothing arrives, so that a
  // receiver that reports progress can tell of a transfer that has stalled. An exception
  // thrown here reaches the caller unchanged.
  std::function<void()> on_tick{};
};

}  // namespace morvantel::core::net
