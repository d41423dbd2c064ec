#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/net/http_client.h"

namespace morvantel::core::registration {

// The identity service refused the client credentials or answered without a token.
class IdmTokenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unattended sign-in with the OAuth 2.0 client credentials grant. Uses the HTTP client it
// is given for every request and never takes ownership of it.
class IdmTokenClient {
 public:
  static constexpr std::string_view kTokenPath = "/connect/token";

  // Throws common::errors::ArgumentNullError naming "http" when no client is given.
  explicit IdmTokenClient(net::HttpClient* http);

  // The access token the identity service grants for the client id and secret. The
  // secret travels only in the form body, and only over HTTPS or to a loopback address.
  // Throws IdmTokenError for a non-2xx answer, one without a string "access_token" and one
  // whose token is empty; net::CredentialTransportError for a plain-HTTP identity service
  // on another machine (nothing is sent); the HTTP client's other errors and the JSON
  // module's errors (a body that is not JSON, a root that is not an object) as they are.
  // No message carries the secret or any part of the service's body beyond its OAuth
  // error code and description.
  std::string GetClientCredentialsTokenAsync(std::string_view base_url, std::string_view client_id,
                                             std::string_view client_secret, std::string_view scope,
                                             std::stop_token cancellation = {}) const;

 private:
  net::HttpClient* http_;
};

}  // namespace morvantel::core::registration
