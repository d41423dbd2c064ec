#pragma once

#include "core/net/http_client.h"
#include "core/net/http_client_options.h"

namespace morvantel::core::net {

// The real HttpClient, over libcurl and OpenSSL. Each request gets a connection of its own,
// so one client may serve several threads at once. It never decompresses, never follows a
// redirect unless told to, never sends a credential header to another origin, and never
// puts a credential on the wire to a plain-HTTP peer that is not loopback
// (CredentialTransportError; see credential_transport.h).
class CurlHttpClient final : public HttpClient {
 public:
  // Throws std::invalid_argument for options that cannot work (extra CA text without a
  // certificate, negative limits).
  explicit CurlHttpClient(HttpClientOptions options = {});

  HttpResponseHead SendStreamed(const HttpRequest& request,
                                const HttpBodyReceiver& receiver) override;

  const HttpClientOptions& options() const { return options_; }

 private:
  HttpClientOptions options_;
};

}  // namespace morvantel::core::net
