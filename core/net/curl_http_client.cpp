#include "core/net/curl_http_client.h"

#include <optional>
#include <stdexcept>

#include "core/net/credential_transport.h"
#include "core/net/curl_exchange.h"
#include "core/net/redirect_plan.h"
#include "core/net/tls_policy.h"

namespace morvantel::core::net {

namespace {

// One hop of a request: passes the answer on to the caller's receiver, unless it is a
// redirect that will be followed, whose body is dropped.
class HopObserver final : public ExchangeObserver {
 public:
  HopObserver(const HttpRequest& sent, const HttpBodyReceiver& receiver, bool may_follow)
      : sent_(sent), receiver_(receiver), may_follow_(may_follow) {}

  bool OnHead(const HttpResponseHead& head) override {
    if (may_follow_) {
      next_hop_ = PlanRedirect(sent_, head);
      if (next_hop_) {
        return false;
      }
    }
    if (receiver_.on_head) {
      receiver_.on_head(head);
    }
    return true;
  }

  bool OnPiece(std::string_view piece) override {
    return !receiver_.on_piece || receiver_.on_piece(piece);
  }

  void OnTick() override {
    if (receiver_.on_tick) receiver_.on_tick();
  }

  std::optional<HttpRequest> TakeNextHop() { return std::move(next_hop_); }

 private:
  const HttpRequest& sent_;
  const HttpBodyReceiver& receiver_;
  const bool may_follow_;
  std::optional<HttpRequest> next_hop_;
};

void ValidateOptions(const HttpClientOptions& options) {
  if (!options.extra_ca_pem.empty()) {
    ValidateCaPem(options.extra_ca_pem);
  }
  if (options.max_redirects < 0) {
    throw std::invalid_argument("The redirect limit must not be negative.");
  }
  if (options.time_limits.connect.count() < 0 || options.time_limits.overall.count() < 0) {
    throw std::invalid_argument("HTTP time limits must not be negative.");
  }
}

}  // namespace

CurlHttpClient::CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
  ValidateOptions(options_);
}

HttpResponseHead CurlHttpClient::SendStreamed(const HttpRequest& request,
                                              const HttpBodyReceiver& receiver) {
  // Later hops are copies; the first is sent as given, large upload bodies included.
  const HttpRequest* hop = &request;
  std::optional<HttpRequest> redirected;
  for (int redirects_followed = 0;; ++redirects_followed) {
    const bool may_follow =
        options_.follow_redirects && redirects_followed < options_.max_redirects;
    // Every hop is judged on its own: a redirect may lead from loopback to another host.
    EnsureCredentialsMayTravel(*hop);
    HopObserver observer(*hop, receiver, may_follow);
    HttpResponseHead head = PerformCurlExchange(*hop, options_, observer);
    std::optional<HttpRequest> next_hop = observer.TakeNextHop();
    if (!next_hop) {
      return head;
    }
    redirected = std::move(next_hop);
    hop = &*redirected;
  }
}

}  // namespace morvantel::core::net
