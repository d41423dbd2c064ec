#include "core/registration/idm_token_client.h"

#include <exception>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "core/net/form_encoding.h"
#include "core/net/http_request.h"

namespace morvantel::core::registration {
namespace {

using common::json::Value;

constexpr std::string_view kMask = "***";

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Token answers name their credentials "access_token", "refresh_token", "id_token" and the
// like; "token_type" only says how to use one.
bool NameHoldsCredential(std::string_view name) {
  if (common::text::EqualsIgnoreCase(name, "token_type")) return false;
  return common::text::ContainsIgnoreCase(name, "token") ||
         common::text::ContainsIgnoreCase(name, "secret");
}

bool MaskValues(Value& value, std::string_view secret, bool holds_credential) {
  bool changed = false;
  if (value.is_string()) {
    if (holds_credential && !value.as_string().empty()) {
      value = Value::String(std::string(kMask));
      return true;
    }
    if (!secret.empty() && value.as_string().find(secret) != std::string::npos) {
      value = Value::String(ReplaceAll(value.as_string(), secret, kMask));
      return true;
    }
  } else if (value.is_array()) {
    for (Value& item : value.items())
      changed = MaskValues(item, secret, holds_credential) || changed;
  } else if (value.is_object()) {
    for (common::json::Member& member : value.members()) {
      changed = MaskValues(member.value, secret, NameHoldsCredential(member.name)) || changed;
    }
  }
  return changed;
}

}  // namespace

std::string MaskCredentialsInBody(std::string_view body, std::string_view client_secret) {
  try {
    Value document = common::json::Parse(common::json::StripUtf8Bom(body));
    if (MaskValues(document, client_secret, false)) {
      return common::json::Write(document, {.escaping = common::json::Escaping::Relaxed});
    }
  } catch (const std::exception&) {
    // Not JSON: only the secret itself can be recognised in it.
  }
  std::string shown = ReplaceAll(std::string(body), client_secret, kMask);
  return ReplaceAll(std::move(shown), net::EncodeFormComponent(client_secret), kMask);
}

IdmTokenClient::IdmTokenClient(net::HttpClient* http) : http_(http) {
  if (http_ == nullptr) throw common::errors::ArgumentNullError("http");
}

std::string IdmTokenClient::GetClientCredentialsTokenAsync(std::string_view base_url,
                                                           std::string_view client_id,
                                                           std::string_view client_secret,
                                                           std::string_view scope,
                                                           std::stop_token cancellation) const {
  const std::string url =
      std::string(common::text::TrimTrailingCharacters(base_url, "/")) + std::string(kTokenPath);
  net::HttpResponse answer;
  {
    net::HttpRequest request =
        net::HttpRequest::Post(url,
                               net::EncodeForm({{"grant_type", "client_credentials"},
                                                {"client_id", client_id},
                                                {"client_secret", client_secret},
                                                {"scope", scope}}),
                               net::kFormContentType);
    request.SetCancellation(std::move(cancellation));
    answer = http_->Send(request);
  }
  const std::string_view body = answer.body;
  if (!answer.IsSuccess()) {
    throw IdmTokenError("IDM token endpoint " + url + " returned HTTP " +
                        std::to_string(answer.status_code) + ": " +
                        MaskCredentialsInBody(body, client_secret));
  }
  const Value document = common::json::Parse(common::json::StripUtf8Bom(body));
  // The JSON module's own error for a root that is not an object.
  (void)document.members();
  const Value* token = document.FindFirstExact("access_token");
  if (token != nullptr && token->is_string()) return token->as_string();
  throw IdmTokenError("IDM token response missing access_token: " +
                      MaskCredentialsInBody(body, client_secret));
}

}  // namespace morvantel::core::registration
