/*
 * Decides from the URL text alone, with no name lookup, whether a request's credentials may be
 * sent, and throws when they may not. The guard at the end joins the URL rule with the helpers
 * that word its message.
 */
#include "core/net/credential_transport.h"

#include <optional>

#include "common/net/ip_literal.h"
#include "common/net/url_resolution.h"
#include "common/text/ascii_text.h"

namespace morvantel::core::net {

namespace {

// "[::1]" becomes "::1", the form compared and parsed below. The size test keeps front() and
// back() off an empty view; the result points into the caller's text.
std::string_view WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool IsLoopbackHost(std::string_view host_text) {
  const std::string host(WithoutBrackets(host_text));
  if (common::text::EqualsIgnoreCase(host, "localhost")) return true;
  const std::optional<common::net::IpLiteral> address = common::net::ParseIpLiteral(host);
  // "localhost.example.com" is neither the exact name nor an IP literal, so it yields false.
  return address && address->IsLoopback();
}

std::string DescribeCredentials(const HttpRequest& request) {
  return common::text::Join(request.CredentialNames(), ", ");
}

}  // namespace

bool MayCarryCredentials(std::string_view url) {
  const std::optional<common::net::UrlOrigin> origin = common::net::OriginOf(url);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  return origin->scheme == "http" && IsLoopbackHost(origin->host);
}

std::string PeerAddress(std::string_view url) {
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(url);
  return parts ? common::net::OriginText(*parts) : std::string(url);
}

void EnsureCredentialsMayTravel(const HttpRequest& request) {
  // Without credentials the URL is not examined at all, so plain HTTP to any host stays allowed.
  if (!request.CarriesCredentials() || MayCarryCredentials(request.url())) return;
  throw CredentialTransportError("Refused to send " + DescribeCredentials(request) + " to " +
                                 PeerAddress(request.url()) +
                                 ": credentials travel only over HTTPS or to a loopback "
                                 "address, and this peer is plain HTTP. Nothing was sent.");
}

}  // namespace morvantel::core::net
