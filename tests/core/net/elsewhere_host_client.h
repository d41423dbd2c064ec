#pragma once

// Stands in for a peer on another machine without any traffic leaving this one: a request
// addressed to http://<elsewhere host>:<port>/... is judged by the credential rule as it
// is addressed (plain HTTP to another host), exactly as the real client judges it, and
// then answered by the test's peer on 127.0.0.1:<port>.

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client.h"

namespace morvantel::core::net::testing {

// A host name of the reserved ".invalid" domain: it never resolves to anything.
inline constexpr std::string_view kElsewhereHost = "store.elsewhere.invalid";

class ElsewhereHostClient final : public HttpClient {
 public:
  // Counts into the counter given, which may outlive the client (a client handed to the code
  // under test is destroyed when that code is done with it); without one, into its own.
  explicit ElsewhereHostClient(
      std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0))
      : loopback_(std::make_unique<CurlHttpClient>(HttpClientOptions{})), sent_(std::move(sent)) {}

  HttpResponseHead SendStreamed(const HttpRequest& request,
                                const HttpBodyReceiver& receiver) override {
    EnsureCredentialsMayTravel(request);
    ++*sent_;
    HttpRequest local = request;
    std::string url = request.url();
    if (const std::size_t at = url.find(kElsewhereHost); at != std::string::npos) {
      url.replace(at, kElsewhereHost.size(), "127.0.0.1");
    }
    local.SetUrl(std::move(url));
    return loopback_->SendStreamed(local, receiver);
  }

  // Requests that passed the credential rule and went to the stand-in.
  int sent() const { return *sent_; }

 private:
  std::unique_ptr<HttpClient> loopback_;
  std::shared_ptr<std::atomic<int>> sent_;
};

// The URL of the path on the peer listening at the port, as another host names it.
inline std::string ElsewhereUrl(int port, std::string_view path) {
  return "http://" + std::string(kElsewhereHost) + ":" + std::to_string(port) + std::string(path);
}

}  // namespace morvantel::core::net::testing
