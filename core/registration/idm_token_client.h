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

  // The access token the identity service grants for the client id and secret; an empty
  // token when it grants an empty one. The secret travels only in the form body.
  // Throws IdmTokenError for a non-2xx answer or one without a string "access_token"; the
  // HTTP client's errors and the JSON module's errors (a body that is not JSON, a root
  // that is not an object) reach the caller as they are. No message carries the secret
  // or a token: where the identity service's body would show one, it is masked.
  std::string GetClientCredentialsTokenAsync(std::string_view base_url, std::string_view client_id,
                                             std::string_view client_secret, std::string_view scope,
                                             std::stop_token cancellation = {}) const;

 private:
  net::HttpClient* http_;
};

// The identity service's body as it may appear in a message: any occurrence of the
// secret (as sent or form-encoded) is replaced by "***", and so is, in a JSON body, any
// string value that holds the secret or belongs to a member whose name contains "token"
// or "secret" (ignoring case); such a JSON body is then shown re-written compactly.
// Everything else is shown as sent.
std::string MaskCredentialsInBody(std::string_view body, std::string_view client_secret);

}  // namespace morvantel::core::registration
