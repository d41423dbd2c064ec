// Reads the fuzzer's text as URLs: the first line as a base, the second as a reference
// resolved against it (a Location value), and each of them through the absolute-URI
// parser of listen addresses. Oracles: the two readings of one URL that decide where
// credentials may go (its origin, and its parts) agree on scheme, host and port; a
// resolved reference is itself an absolute URL that resolves to itself; an absolute URI
// with a host, written back from its parts, reads as the same parts.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/net/absolute_uri.h"
#include "common/net/url_resolution.h"
#include "fuzz/fuzz_support.h"

namespace net = morvantel::common::net;
using morvantel::fuzz::Require;

namespace {

void CheckOneUrl(std::string_view url) {
  const auto origin = net::OriginOf(url);
  const auto parts = net::SplitHttpUrl(url);
  if (!origin || !parts) return;
  Require(origin->scheme == parts->scheme && origin->host == parts->host,
          "origin and parts of one URL name another scheme or host");
  if (parts->port) Require(origin->port == *parts->port, "origin and parts name another port");
  Require(origin->port >= 0 && origin->port <= 65535, "an origin's port is out of range");
}

void CheckAbsoluteUri(std::string_view text) {
  const auto uri = morvantel::common::net::ParseAbsoluteUri(text);
  if (!uri || !uri->has_authority || uri->host.empty()) return;
  std::string again = uri->scheme + "://" + uri->host;
  if (uri->explicit_port) again += ":" + std::to_string(*uri->explicit_port);
  again += "/";
  const auto reread = morvantel::common::net::ParseAbsoluteUri(again);
  Require(reread.has_value(), "an absolute URI written back from its parts does not read");
  Require(reread->scheme == uri->scheme && reread->host == uri->host &&
              reread->explicit_port == uri->explicit_port,
          "an absolute URI written back from its parts reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = morvantel::fuzz::SplitInput(morvantel::fuzz::AsText(data, size), "\n", 2);
  const std::string_view base = lines[0];
  const std::string_view reference = lines[1];
  // libcurl takes URLs as C strings.
  if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos) {
    return 0;
  }
  CheckOneUrl(base);
  CheckAbsoluteUri(base);
  CheckAbsoluteUri(reference);
  const auto resolved = net::ResolveUrlReference(base, reference);
  if (!resolved) return 0;
  CheckOneUrl(*resolved);
  Require(net::ResolveUrlReference(*resolved, *resolved) == resolved,
          "a resolved URL does not resolve to itself");
  return 0;
}
