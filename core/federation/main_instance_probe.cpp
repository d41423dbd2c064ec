/*
 * Finds out whether a URL leads to a MAIN instance and, if not, says why. Probe first asks the
 * identity gate at the given URL; an acceptance or a refusal there is final. Otherwise it asks the
 * who-am-I path, which may name another service URL, and puts the identity question to that one.
 * AskIdentity and AskWhoAmI turn exceptions from their requests and parsing into outcome values,
 * from which Probe picks the result code. No state passes between calls except the timeout, which
 * is applied afresh to each request's client.
 */
#include "core/federation/main_instance_probe.h"

#include <unicode/unistr.h>

#include <exception>
#include <utility>

#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/errors/result_codes.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_client_options.h"
#include "core/net/http_request.h"

namespace morvantel::core::federation {
namespace {

namespace documents = serialization::federation_documents;

constexpr std::string_view kProduct = "morvantel";
constexpr std::string_view kMainRole = "main";
using common::text::EqualsIgnoreCaseInvariant;
namespace result_codes = errors::result_codes;

std::string WithPath(std::string_view url, std::string_view path) {
  return std::string(common::text::TrimTrailingCharacters(url, "/")) + std::string(path);
}

// Joins byte pairs into UTF-16 units and lets ICU encode them. The bytes 41 00 read as
// little-endian and 00 41 read as big-endian both give the unit 0x0041, the letter "A".
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Testing i + 1 keeps the second index in range; an odd last byte is dropped, so 5 bytes give
  // two units.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The cast to unsigned char comes before the shift because a plain char may be signed, and a
    // byte such as 0xE9 would then spread its sign bits over the unit.
    const auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>((hi << 8) | lo));
  }
  std::string out;
  // The units are converted together, not one by one, so a surrogate pair becomes one code point.
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

}  // namespace

MainInstanceProbe::MainInstanceProbe(std::optional<std::chrono::milliseconds> timeout)
    : timeout_(timeout.value_or(kDefaultTimeout)) {}

std::unique_ptr<net::HttpClient> MainInstanceProbe::CreateClient() const {
  net::HttpClientOptions options;
  options.time_limits = net::HttpTimeLimits{timeout_, timeout_};
  return std::make_unique<net::CurlHttpClient>(std::move(options));
}

// Picks the decoding from the byte order mark alone; no header is consulted here. A body without a
// known mark is returned byte for byte, and a recognised mark is removed, since the parser would
// otherwise meet it as content.
std::string MainInstanceProbe::ReadBody(const net::HttpResponse& answer) {
  const std::string_view body = answer.body;
  if (body.starts_with("\xEF\xBB\xBF")) return std::string(common::text::StripUtf8Bom(body));
  // The two bytes of the mark are cut off before conversion, so pairing starts at the first real
  // unit.
  if (body.starts_with("\xFF\xFE")) return Utf16ToUtf8(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return Utf16ToUtf8(body.substr(2), true);
  return std::string(body);
}

bool MainInstanceProbe::TryGetMember(const common::json::Value& element, std::string_view name,
                                     const common::json::Value*& value) {
  // The out parameter is written on every call and is null when the member is missing, so it may
  // be read only after a true result.
  value = documents::FindMember(element, name);
  return value != nullptr;
}

FederationIdentityResponse MainInstanceProbe::ReadIdentity(const common::json::Value& object) {
  return documents::ReadIdentity(object);
}

// Reports one of four kinds. Unreachable means the exchange threw, NoIdentity that an answer held
// nothing usable, Refused that a readable identity was the wrong product or role, and Accepted
// that both matched. Probe treats the first two as a reason to look further and the last two as
// final.
MainInstanceProbe::IdentityOutcome MainInstanceProbe::AskIdentity(std::string_view url) const {
  IdentityOutcome outcome;
  std::string text;
  try {
    // The status is not looked at: a gate that is not routed may answer 404 with a body
    // that still says who it is, and an empty body is judged below.
    const std::unique_ptr<net::HttpClient> client = CreateClient();
    text = ReadBody(client->Send(net::HttpRequest::Post(WithPath(url, kIdentityPath), "{}",
                                                        "application/json; charset=utf-8")));
  } catch (const std::exception& error) {
    outcome.Kind = IdentityOutcomeKind::Unreachable;
    outcome.Message = error.what();
    return outcome;
  }

  // Set ahead of the checks so that the early returns below, including the one for unreadable
  // JSON, carry this kind and only add a message.
  outcome.Kind = IdentityOutcomeKind::NoIdentity;
  // The body is JSON, whose white space is ASCII only.
  if (common::text::IsAsciiBlank(text)) {
    outcome.Message = "the Federation.Identity gate returned an empty body";
    return outcome;
  }
  FederationIdentityResponse identity;
  try {
    const common::json::Value root = common::json::Parse(text);
    const common::json::Value* object = documents::FindIdentityObject(root);
    if (!object) {
      outcome.Message = "the Federation.Identity gate returned no identity object";
      return outcome;
    }
    identity = ReadIdentity(*object);
  } catch (const std::exception& error) {
    outcome.Message =
        "the Federation.Identity answer was not readable JSON (" + std::string(error.what()) + ")";
    return outcome;
  }

  // What the gate says of itself, shown as an operator's text is.
  const std::string product = common::text::EscapeControlCharacters(identity.Product.value_or(""));
  const std::string role = common::text::EscapeControlCharacters(identity.Role.value_or(""));
  // From here an identity has been read. Both failing branches below also set Code, which Probe
  // dereferences without a test whenever the kind is Refused.
  outcome.Kind = IdentityOutcomeKind::Refused;
  // The comparison uses the raw value and only the message shows the escaped one. A missing
  // product compares as empty text, so it is refused as product ''.
  if (!EqualsIgnoreCaseInvariant(identity.Product.value_or(""), kProduct)) {
    outcome.Code = std::string(result_codes::kMainUrlNotMorvantel);
    outcome.Message = "'" + common::text::EscapeControlCharacters(url) +
                      "' identifies itself as product '" + product + "', not '" +
                      std::string(kProduct) + "'.";
    return outcome;
  }
  // The role is judged after the product, so a foreign product that also calls itself "main" is
  // reported as the wrong product.
  if (!EqualsIgnoreCaseInvariant(identity.Role.value_or(""), kMainRole)) {
    outcome.Code = std::string(result_codes::kMainUrlNotMain);
    outcome.Message = "'" + common::text::EscapeControlCharacters(url) +
                      "' is a Morvantel instance but its role is '" + role + "', not '" +
                      std::string(kMainRole) +
                      "'. A secondary installation must point at the MAIN instance.";
    return outcome;
  }
  outcome.Kind = IdentityOutcomeKind::Accepted;
  // The identity is filled in only for an accepted outcome.
  outcome.Identity = std::move(identity);
  return outcome;
}

MainInstanceProbe::DiscoveryOutcome MainInstanceProbe::AskWhoAmI(std::string_view url) const {
  DiscoveryOutcome outcome;
  std::string text;
  try {
    const std::unique_ptr<net::HttpClient> client = CreateClient();
    const net::HttpResponse answer =
        client->Send(net::HttpRequest::Get(WithPath(url, kWhoAmIPath)));
    // Set as soon as a response is there, whatever its status or body. Probe needs this to tell a
    // host that answers with something else from one that does not answer.
    outcome.Answered = true;
    text = ReadBody(answer);
  } catch (const std::exception&) {
    return outcome;
  }
  if (common::text::IsAsciiBlank(text)) return outcome;
  try {
    const common::json::Value root = common::json::Parse(text);
    if (!root.is_object()) return outcome;
    const common::json::Value* product = nullptr;
    if (TryGetMember(root, "product", product) && product->is_string() &&
        EqualsIgnoreCaseInvariant(product->as_string(), kProduct)) {
      // The product and the service URL are recorded independently of each other; it is Probe that
      // insists on having both before following the URL.
      outcome.NamesProduct = true;
    }
    const common::json::Value* serviceUrl = nullptr;
    if (TryGetMember(root, "serviceUrl", serviceUrl) && serviceUrl->is_string()) {
      outcome.ServiceUrl = serviceUrl->as_string();
    }
  } catch (const std::exception&) {
    // What was found so far stands.
  }
  return outcome;
}

MainProbeResult MainInstanceProbe::Accept(const IdentityOutcome& outcome, std::string_view url) {
  MainProbeResult result;
  result.Ok = true;
  // This is the address that passed the identity check, which after a discovery is the reported
  // service URL and not the one first supplied.
  result.ServiceUrl = std::string(url);
  result.Identity = outcome.Identity;
  if (outcome.Identity) {
    result.Role = outcome.Identity->Role;
    result.InstanceName = outcome.Identity->InstanceName;
    result.FrameworkVersion = outcome.Identity->FrameworkVersion;
    result.ApiVersion = outcome.Identity->ApiVersion;
  }
  return result;
}

MainProbeResult MainInstanceProbe::Fail(std::string_view code, std::string message) {
  MainProbeResult result;
  // Ok is left at its default, and no identity fields are filled in.
  result.Code = std::string(code);
  result.Message = std::move(message);
  return result;
}

// Makes at most three requests: identity, who-am-I, and identity again at the reported URL. As
// each has its own time limit, a probe can last longer than one timeout.
MainProbeResult MainInstanceProbe::Probe(std::string_view url) {
  try {
    if (common::text::IsBlank(url)) {
      return Fail(result_codes::kMainUrlInvalid, "No MAIN instance URL was supplied.");
    }
    const std::string given(url);

    const IdentityOutcome first = AskIdentity(given);
    if (first.Kind == IdentityOutcomeKind::Accepted) return Accept(first, given);
    // A refusal ends the probe at once, because the host has already said clearly what it is and
    // discovery could not improve on that.
    if (first.Kind == IdentityOutcomeKind::Refused) return Fail(*first.Code, first.Message);

    const DiscoveryOutcome discovery = AskWhoAmI(given);
    // The URL is followed only if the answer names the expected product, so a service URL reported
    // by some other host is ignored.
    if (discovery.Answered && discovery.NamesProduct && discovery.ServiceUrl &&
        !common::text::IsBlank(*discovery.ServiceUrl)) {
      const std::string& serviceUrl = *discovery.ServiceUrl;
      // The reported address has to pass the same identity check as a supplied one. No discovery
      // follows this question, so two hosts that point at each other cannot cause a loop.
      const IdentityOutcome second = AskIdentity(serviceUrl);
      if (second.Kind == IdentityOutcomeKind::Accepted) return Accept(second, serviceUrl);
      if (second.Kind == IdentityOutcomeKind::Refused) return Fail(*second.Code, second.Message);
      return Fail(result_codes::kMainUrlNotMorvantel,
                  "'" + given + "' reports its service URL as '" +
                      common::text::EscapeControlCharacters(serviceUrl) +
                      "', but that address did not answer the Federation.Identity gate (" +
                      second.Message + ").");
    }
    // Accepted and Refused have returned by now, so anything but Unreachable here is NoIdentity.
    // If the identity request threw but who-am-I answered, the host is reachable and this branch
    // reports the wrong kind of host; the unreachable code below is left for the case where both
    // requests failed.
    if (first.Kind != IdentityOutcomeKind::Unreachable || discovery.Answered) {
      return Fail(
          result_codes::kMainUrlNotMorvantel,
          "'" + given +
              "' answered over HTTP but is not a Morvantel instance: the Federation.Identity "
              "gate returned nothing and " +
              std::string(kWhoAmIPath) + " did not identify a Morvantel host (" + first.Message +
              ").");
    }
    return Fail(result_codes::kMainUrlUnreachable,
                "'" + given + "' did not answer (" + first.Message + ").");
  } catch (const std::exception& error) {
    // Only allocation can fail here; the resolver still gets a result, never an exception.
    return Fail(result_codes::kMainUrlUnreachable,
                "'" + std::string(url) + "' did not answer (" + error.what() + ").");
  }
}

}  // namespace morvantel::core::federation
