/*
 * Posts an instance registration as JSON and reduces the answer to a RegisterOutcome. Both
 * NotifyAsync overloads serialize with the same option set and meet in Send, which adds the bearer
 * token when there is one. Success takes both a 2xx status and the ready status in the body; other
 * answers come back as refused outcomes, while errors thrown by the HTTP client pass through to
 * the caller. UnsendableReason lets a caller ask beforehand, without sending anything.
 */
#include "core/registration/instance_register_webhook.h"

#include <utility>

#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/net/credential_transport.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "core/net/pinned_http_client_factory.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::registration {
namespace {

using common::json::Value;

// plain_client_timeout applies to the plain client only; the pinned one is built from the pin
// alone.
std::unique_ptr<net::HttpClient> MakeClient(std::span<const std::uint8_t> pin,
                                            std::chrono::milliseconds plain_client_timeout) {
  if (pin.size() == net::PinnedHttpClientFactory::kPinSize) {
    return net::PinnedHttpClientFactory::CreatePinnedClient(pin);
  }
  net::HttpClientOptions options;
  // One value limits both connecting and the whole request, so a slow connection uses up the same
  // budget instead of extending it.
  options.time_limits =
      net::HttpTimeLimits{.connect = plain_client_timeout, .overall = plain_client_timeout};
  return std::make_unique<net::CurlHttpClient>(std::move(options));
}

// The store answers bare or inside an envelope whose "data" holds the answer.
const Value& ResultObject(const Value& root) {
  if (root.is_object()) {
    for (const common::json::Member& member : root.members()) {
      // A "data" that is not an object is passed over and the root itself is read. Once an object
      // is found, only its members count, not those beside it in the root.
      if (common::text::EqualsIgnoreCase(member.name, "data") && member.value.is_object()) {
        return member.value;
      }
    }
  }
  return root;
}

}  // namespace

InstanceRegisterWebhook::InstanceRegisterWebhook(std::string register_url, std::string bearer_token,
                                                 std::span<const std::uint8_t> pin,
                                                 std::chrono::milliseconds plain_client_timeout)
    : register_url_(std::move(register_url)),
      bearer_token_(std::move(bearer_token)),
      http_(MakeClient(pin, plain_client_timeout)) {}

// Takes ownership of the client and uses it as it comes: no pin or timeout is applied here.
InstanceRegisterWebhook::InstanceRegisterWebhook(std::unique_ptr<net::HttpClient> http,
                                                 std::string register_url, std::string bearer_token)
    : register_url_(std::move(register_url)),
      bearer_token_(std::move(bearer_token)),
      http_(std::move(http)) {}

InstanceRegisterWebhook::~InstanceRegisterWebhook() = default;

// Null means that nothing stands in the way: either there is no token to protect or the URL may
// carry one.
std::optional<std::string> InstanceRegisterWebhook::UnsendableReason() const {
  if (bearer_token_.empty() || net::MayCarryCredentials(register_url_)) return std::nullopt;
  return InsecureTransportReason(register_url_);
}

std::string InstanceRegisterWebhook::InsecureTransportReason(std::string_view register_url) {
  return "the Store register URL " + net::PeerAddress(register_url) +
         " is not HTTPS and the registration carries a credential (a bearer token), so nothing "
         "was sent";
}

const serialization::JsonOptionSet& InstanceRegisterWebhook::JsonOptions() {
  return serialization::OwnerJsonOptions::Registration();
}

RegisterOutcome InstanceRegisterWebhook::NotifyAsync(const InstanceRegistrationPayload& payload,
                                                     std::stop_token cancellation) const {
  return Send(serialization::Serialize(payload, JsonOptions()), std::move(cancellation));
}

// An absent payload is not turned away: it is serialized and sent like a present one.
RegisterOutcome InstanceRegisterWebhook::NotifyAsync(
    const std::optional<InstanceRegistrationPayload>& payload, std::stop_token cancellation) const {
  return Send(serialization::Serialize(payload, JsonOptions()), std::move(cancellation));
}

RegisterOutcome InstanceRegisterWebhook::Send(std::string body,
                                              std::stop_token cancellation) const {
  net::HttpResponse answer;
  {
    net::HttpRequest request =
        net::HttpRequest::Post(register_url_, std::move(body), kBodyContentType);
    // Without a token the attempt is anonymous: it carries no credential, so no header
    // that would mark it as one.
    if (!bearer_token_.empty()) {
      request.AddCredentialHeader("Authorization",
                                  std::string(kBearerScheme) + " " + bearer_token_);
    }
    request.SetCancellation(std::move(cancellation));
    answer = http_->Send(request);
  }
  // The result that each early return below hands back. It keeps the HTTP status, so a 200 with an
  // unusable body is refused with StatusCode 200, and the status alone does not tell success.
  RegisterOutcome refused;
  refused.StatusCode = answer.status_code;
  if (!answer.IsSuccess()) return refused;

  Value root;
  try {
    // Only a parse error becomes a refusal here; root is declared outside the try because result
    // refers into it afterwards.
    root = common::json::Parse(common::text::StripUtf8Bom(answer.body));
  } catch (const common::json::ParseError&) {
    return refused;
  }
  const Value& result = ResultObject(root);
  const std::optional<std::string> status = GetString(result, "status");
  // The member name is matched ignoring case, but its value must equal kReadyStatus exactly.
  if (!status || *status != kReadyStatus) return refused;
  // A ready answer without a string "instanceJwt" is still a success, with InstanceJwt left empty.
  return RegisterOutcome{.Success = true,
                         .InstanceJwt = GetString(result, "instanceJwt"),
                         .StatusCode = answer.status_code};
}

// A member of the right name but the wrong kind does not end the search: {"status": 1, "Status":
// "x"} gives "x". An empty string counts as found.
std::optional<std::string> InstanceRegisterWebhook::GetString(const Value& element,
                                                              std::string_view name) {
  if (!element.is_object()) return std::nullopt;
  for (const common::json::Member& member : element.members()) {
    if (member.value.is_string() && common::text::EqualsIgnoreCase(member.name, name)) {
      return member.value.as_string();
    }
  }
  return std::nullopt;
}

}  // namespace morvantel::core::registration
