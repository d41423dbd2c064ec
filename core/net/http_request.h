#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http_headers.h"
#include "core/net/http_time_limits.h"

namespace morvantel::core::net {

// One request as the caller means it. Every header goes through validation when it is
// added, so a request that exists can be put on the wire as it is.
class HttpRequest {
 public:
  // Throws InvalidHttpRequestError when the method is not a token or the URL is not an
  // http or https URL.
  HttpRequest(std::string method, std::string url);

  static HttpRequest Get(std::string url);
  static HttpRequest Post(std::string url, std::string body, std::string_view content_type);

  // Throws InvalidHttpRequestError for a name that is not a token, a value holding CR, LF or
  // NUL, and Content-Length or Transfer-Encoding (the client frames the body itself).
  HttpRequest& AddHeader(std::string_view name, std::string_view value);
  // As AddHeader, and the field counts as a credential: a followed redirect to another
  // origin drops it. Authorization, Proxy-Authorization and Cookie always count as
  // credentials, however they were added.
  HttpRequest& AddCredentialHeader(std::string_view name, std::string_view value);
  HttpRequest& RemoveHeader(std::string_view name);
  void RemoveCredentialHeaders();
  // The body holds a credential (a client secret, a device code); `what` names it in
  // messages ("client_secret"). Such a body goes only where a credential may go, and never
  // follows a redirect to another origin.
  HttpRequest& MarkBodyCredential(std::string_view what);

  HttpRequest& SetMethod(std::string method);
  HttpRequest& SetUrl(std::string url);
  // Replaces the body; credential marks stay until ClearBody.
  HttpRequest& SetBody(std::string body);
  // No body, and nothing of it marked as a credential any more.
  HttpRequest& ClearBody();
  // Overrides the client's default limits for this request only.
  HttpRequest& SetTimeLimits(HttpTimeLimits limits);
  // A stop requested on the token's source, from any thread, ends the exchange with
  // HttpCancelledError.
  HttpRequest& SetCancellation(std::stop_token cancellation);

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const HttpHeaders& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  const std::optional<HttpTimeLimits>& time_limits() const { return time_limits_; }
  const std::stop_token& cancellation() const { return cancellation_; }
  bool IsCredentialHeader(std::string_view name) const;
  bool BodyCarriesCredentials() const { return !body_credentials_.empty(); }
  // True when a credential header is present or the body is marked.
  bool CarriesCredentials() const;
  // The credential headers present ("the Authorization header") and the marked body fields
  // ("the client_secret form field"), in that order, for messages; never their values.
  std::vector<std::string> CredentialNames() const;

 private:
  std::string method_;
  std::string url_;
  HttpHeaders headers_;
  std::vector<std::string> credential_names_;
  std::vector<std::string> body_credentials_;
  std::string body_;
  std::optional<HttpTimeLimits> time_limits_;
  std::stop_token cancellation_;
};

}  // namespace morvantel::core::net
