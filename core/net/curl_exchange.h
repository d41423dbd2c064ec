#pragma once

#include <chrono>
#include <string_view>

#include "core/net/http_client_options.h"
#include "core/net/http_request.h"
#include "core/net/http_response.h"

namespace morvantel::core::net {

// Hears about one request/answer pair as libcurl delivers it.
class ExchangeObserver {
 public:
  virtual ~ExchangeObserver() = default;
  // Called once the final head is in. Answers whether the body goes to OnPiece; false reads
  // and drops it (the body of a redirect that is being followed).
  virtual bool OnHead(const HttpResponseHead& head) = 0;
  // Answers false to stop the transfer.
  virtual bool OnPiece(std::string_view piece) = 0;
  // Called each time the exchange has waited, up to kExchangeTickInterval, and nothing
  // arrived: a stalled transfer hears it several times a second.
  virtual void OnTick() {}
};

// The longest wait without anything arriving before the exchange calls OnTick.
inline constexpr std::chrono::milliseconds kExchangeTickInterval{250};

// Sends one request over a fresh libcurl handle and answers the head of its answer; never
// follows redirects itself. Throws the kinds of http_errors.h; an exception thrown by the
// observer reaches the caller unchanged.
HttpResponseHead PerformCurlExchange(const HttpRequest& request, const HttpClientOptions& options,
                                     ExchangeObserver& observer);

}  // namespace morvantel::core::net
