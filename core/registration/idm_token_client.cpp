/*
 * Exchanges a client id and secret for an access token with one form POST. The answer is judged in
 * a fixed order, HTTP status, then JSON, then the token itself, and a failure at any stage leaves
 * by exception, so a returned string is never empty.
 */
#include "core/registration/idm_token_client.h"

#include <utility>

#include "common/errors/argument_error.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/net/form_encoding.h"
#include "core/net/http_request.h"
#include "core/registration/oauth_error.h"

namespace morvantel::core::registration {
namespace {

using common::json::Value;

}  // namespace

IdmTokenClient::IdmTokenClient(net::HttpClient* http) : http_(http) {
  if (http_ == nullptr) throw common::errors::ArgumentNullError("http");
}

std::string IdmTokenClient::GetClientCredentialsTokenAsync(std::string_view base_url,
                                                           std::string_view client_id,
                                                           std::string_view client_secret,
                                                           std::string_view scope,
                                                           std::stop_token cancellation) const {
  // kTokenPath brings its own leading slash, so a base with or without trailing slashes gives the
  // same URL.
  const std::string url =
      std::string(common::text::TrimTrailingCharacters(base_url, "/")) + std::string(kTokenPath);
  net::HttpResponse answer;
  {
    // The inner scope destroys the request, and the form with the secret in it, once the answer is
    // in and before anything is parsed or thrown.
    net::HttpRequest request = net::PostForm(url, {{"grant_type", "client_credentials"},
                                                   {"client_id", client_id},
                                                   {"client_secret", client_secret, true},
                                                   {"scope", scope}});
    request.SetCancellation(std::move(cancellation));
    answer = http_->Send(request);
  }
  const std::string_view body = answer.body;
  // Checked before parsing, so that an error page that is not JSON is still reported with its HTTP
  // status.
  if (!answer.IsSuccess()) {
    throw IdmTokenError("IDM token endpoint " + url + " returned HTTP " +
                        std::to_string(answer.status_code) + OAuthErrorSuffix(body));
  }
  const Value document = common::json::Parse(common::text::StripUtf8Bom(body));
  // The JSON module's own error for a root that is not an object.
  (void)document.members();
  // Letter case counts, and the first member of this name decides: a number there fails even when
  // a later duplicate is a string.
  const Value* token = document.FindFirstExact("access_token");
  if (token == nullptr || !token->is_string()) {
    throw IdmTokenError("IDM token response missing access_token" + OAuthErrorSuffix(body) + ".");
  }
  // An empty token authenticates nobody; taking it would only fail later, at the store.
  if (token->as_string().empty()) {
    throw IdmTokenError("IDM token response carried an empty access_token.");
  }
  return token->as_string();
}

}  // namespace morvantel::core::registration
