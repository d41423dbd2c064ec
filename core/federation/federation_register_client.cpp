/*
 * Sends one registration to the MAIN instance and turns whatever happens into a
 * FederationRegisterResult. RegisterAsync checks the inputs, builds the gate URL and serializes
 * the request before anything goes out; Exchange then posts it and sorts transport failures into
 * messages; ParseEnvelope decides on the body of a successful answer. Failures at each stage go
 * through Fail, so they share one error code and differ only in their text. The object holds just
 * the timeout and the factory, and its methods do not change them.
 */
#include "core/federation/federation_register_client.h"

#include <exception>
#include <utility>

#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/federation/main_instance_probe.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_options.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"

namespace morvantel::core::federation {
namespace {

namespace json = common::json;
namespace documents = serialization::federation_documents;

constexpr std::string_view kContentType = "application/json; charset=utf-8";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8
constexpr std::string_view kRefusedPrefix = "MAIN refused the registration: ";

// Some gates put the mark at the end as well as at the start; the parser wants neither.
std::string_view StripByteOrderMarks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (text.ends_with(kByteOrderMark)) text.remove_suffix(kByteOrderMark.size());
  // The result is a view into the caller's text, so that text has to outlive it.
  return text;
}

}  // namespace

FederationRegisterClient::FederationRegisterClient(std::optional<std::chrono::milliseconds> timeout,
                                                   HttpClientFactory http_client_factory)
    : timeout_(timeout.value_or(kDefaultTimeout)),
      http_client_factory_(std::move(http_client_factory)) {}

std::unique_ptr<net::HttpClient> FederationRegisterClient::CreateClient() const {
  // A supplied factory replaces the whole client setup below and receives the timeout as its only
  // argument, so applying the limit is then up to the factory.
  if (http_client_factory_) return http_client_factory_(timeout_);
  net::HttpClientOptions options;
  options.time_limits = net::HttpTimeLimits{timeout_, timeout_};
  return std::make_unique<net::CurlHttpClient>(std::move(options));
}

FederationRegisterResult FederationRegisterClient::Fail(std::string message) {
  // Success keeps its default of false, and NodeId and Status stay empty.
  FederationRegisterResult result;
  result.ErrorCode = std::string(kErrorCode);
  result.ErrorMessage = std::move(message);
  return result;
}

const json::Value* FederationRegisterClient::FindMember(const json::Value& element,
                                                        std::string_view name) {
  return documents::FindMember(element, name);
}

std::string FederationRegisterClient::ReadString(const json::Value& element,
                                                 std::string_view name) {
  return documents::ReadText(element, name);
}

std::string FederationRegisterClient::BuildGateUrl(std::string_view main_service_url) {
  // White space goes first because a slash followed by a space would otherwise not be seen as
  // trailing. " main/ " becomes "main" and then gets the register path.
  std::string_view url = common::text::TrimWhiteSpace(main_service_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  // A URL that already names the gate is returned as it is, so passing a result of this function
  // in again does not add the path twice.
  if (common::text::EndsWithIgnoreCase(url, kRegisterPath)) return std::string(url);
  return std::string(url) + std::string(kRegisterPath);
}

// The gate's own words are shown as an operator's text is.
std::string FederationRegisterClient::DescribeRefusal(const json::Value& envelope) {
  // Message wins over Errors: the list is read only when the message is missing, not a string, or
  // blank.
  const std::string message = ReadString(envelope, "Message");
  if (!common::text::IsBlank(message)) {
    return std::string(kRefusedPrefix) + common::text::EscapeControlCharacters(message);
  }

  std::string joined;
  if (const json::Value* errors = FindMember(envelope, "Errors");
      errors != nullptr && errors->is_array()) {
    for (const json::Value& error : errors->items()) {
      // Entries that are not strings are skipped without leaving a gap: ["a", 3, "b"] becomes "a;
      // b".
      if (!error.is_string()) continue;
      if (!joined.empty()) joined += "; ";
      joined += error.as_string();
    }
  }
  if (!joined.empty()) {
    // Escaping the joined text once covers every entry, so control characters sent by the gate do
    // not reach the operator's screen raw.
    return std::string(kRefusedPrefix) + common::text::EscapeControlCharacters(joined);
  }
  return "MAIN refused the registration and gave no reason.";
}

// The order of the checks matters. A blank body is caught before parsing because it deserves its
// own advice rather than a JSON error, and a Status of false is honoured before Data is looked at,
// so a refusal that still carries data stays a refusal.
FederationRegisterResult FederationRegisterClient::ParseEnvelope(std::string_view body) {
  if (common::text::IsBlank(body)) {
    // The gate answers an unknown runtime-service name with an empty success.
    return Fail(
        "MAIN answered 200 with an EMPTY body. That is what an unregistered gate name looks "
        "like: the MAIN instance is running an Application.Service build that does not expose "
        "Federation.Register. Update MAIN, then approve this node manually or run the install "
        "again with --force.");
  }
  json::Value envelope;
  try {
    // The marks have to go before parsing. ReadBody removes one leading UTF-8 mark at most, and
    // this function is public, so a body may also arrive here with its marks intact.
    envelope = json::Parse(StripByteOrderMarks(body));
  } catch (const json::ParseError& error) {
    return Fail("MAIN answered with a body that is not JSON (" + std::string(error.what()) + ").");
  }
  if (!envelope.is_object()) {
    return Fail("MAIN answered with a JSON value that is not an envelope object.");
  }

  // Only the literal false refuses: a gate that writes its status as text or a number
  // still decides by its data.
  if (const json::Value* status = FindMember(envelope, "Status");
      status != nullptr && status->is_bool() && !status->as_bool()) {
    return Fail(DescribeRefusal(envelope));
  }
  if (const json::Value* data = FindMember(envelope, "Data");
      data != nullptr && data->is_object()) {
    const serialization::FederationRegisterResponse accepted =
        documents::ReadRegisterResponse(*data);
    // The node id is the one thing a success cannot do without; a Data object lacking it counts as
    // a failure even when Status is true.
    if (common::text::IsMissingOrBlank(accepted.NodeId)) {
      return Fail("MAIN accepted the call but returned no NodeId.");
    }
    FederationRegisterResult result;
    result.Success = true;
    result.NodeId = *accepted.NodeId;
    // A missing or blank status is not an error, unlike a missing id.
    result.Status = common::text::IsMissingOrBlank(accepted.Status) ? "Pending" : *accepted.Status;
    return result;
  }
  // Reached when Data is absent or not an object. Even a Status of true does not count as
  // acceptance then, and the envelope's Message or Errors supply the reason.
  return Fail(DescribeRefusal(envelope));
}

// Does the network part for RegisterAsync. The handlers for the specific HTTP errors come before
// the general one, which would otherwise swallow them and lose the distinct messages.
FederationRegisterResult FederationRegisterClient::Exchange(
    const std::string& gate_url, std::string body, const std::stop_token& cancellation) const {
  const auto timedOut = [&] {
    return Fail("MAIN did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()) +
                " s. Is the management port open on that machine?");
  };
  const auto cancelled = [] { return Fail("the install was cancelled while registering."); };
  try {
    const std::unique_ptr<net::HttpClient> client = CreateClient();
    net::HttpRequest post = net::HttpRequest::Post(gate_url, std::move(body), kContentType);
    // Ties the caller's stop token to the request, which is how a stop requested elsewhere reaches
    // a Send that blocks this thread.
    post.SetCancellation(cancellation);
    const net::HttpResponse answer = client->Send(post);
    // An answer without a success status is reported by code and phrase alone; its body is not
    // parsed.
    if (!answer.IsSuccess()) {
      return Fail("MAIN answered HTTP " + std::to_string(answer.status_code) + " " +
                  answer.reason_phrase + ".");
    }
    return ParseEnvelope(MainInstanceProbe::ReadBody(answer));
  } catch (const net::HttpCancelledError&) {
    // A cancellation that is not the caller's can only be the client giving up.
    return cancellation.stop_requested() ? cancelled() : timedOut();
  } catch (const net::HttpTimeoutError&) {
    // The token is asked here too, so when a stop and the time limit coincide the cancellation is
    // what gets reported.
    return cancellation.stop_requested() ? cancelled() : timedOut();
  } catch (const net::HttpTransportError& error) {
    return Fail("MAIN could not be reached: " + std::string(error.what()));
  } catch (const std::exception& error) {
    return Fail("unexpected error while registering: " + std::string(error.what()));
  }
}

FederationRegisterResult FederationRegisterClient::RegisterAsync(
    std::string_view main_service_url, const FederationRegisterRequest* request,
    logging::ProgressSink* log, std::stop_token cancellation) const {
  try {
    if (common::text::IsBlank(main_service_url)) {
      return Fail("no MAIN service URL was supplied.");
    }
    // The request comes as a pointer, so null is a possible input and has to be ruled out before
    // the field checks below dereference it.
    if (request == nullptr) return Fail("no registration payload was supplied.");
    if (common::text::IsMissingOrBlank(request->NodeFingerprint)) {
      return Fail(
          "the node fingerprint is empty — MAIN would not be able to de-duplicate this node.");
    }
    if (common::text::IsMissingOrBlank(request->BaseUrl)) {
      return Fail("the node base URL is empty — MAIN would have no address to call back on.");
    }

    const std::string gateUrl = BuildGateUrl(main_service_url);
    std::string body;
    // This inner handler exists for its message: a payload that cannot be serialized is told apart
    // from the unexpected errors caught by the outer one.
    try {
      body =
          serialization::Serialize(*request, serialization::SetupJsonContext::Default().Options());
    } catch (const std::exception& error) {
      return Fail("the registration payload could not be serialized: " + std::string(error.what()));
    }
    // Logged only after serialization has worked, so the line means that an exchange is about to
    // start.
    ReportTo(log, "[federation] registering with MAIN → " + gateUrl);
    return Exchange(gateUrl, std::move(body), cancellation);
  } catch (const std::exception& error) {
    // Only the log sink or allocation can get here; the caller still gets a result.
    return Fail("unexpected error while registering: " + std::string(error.what()));
  }
}

std::string FederationRegisterClient::ResolveLocalIPv4(const platform::UdpRouteLookup& routes) {
  try {
    // Asks which local endpoint would be used towards the probe address; that endpoint's address
    // is the answer.
    const platform::LocalEndpoint local =
        routes.LocalEndpointTowards(kOutboundProbeAddress, kOutboundProbePort);
    // An endpoint of another family, such as IPv6, falls through to the empty string, the same
    // answer as for a failed lookup.
    if (local.family == platform::AddressFamily::IPv4) return local.address;
  } catch (...) {
    // No route, no network or no sockets: the request then carries no address.
  }
  return "";
}

}  // namespace morvantel::core::federation
