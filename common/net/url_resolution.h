#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::net {

// Scheme, host and port: what decides whether two URLs belong to the same server as far as
// credentials are concerned.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const UrlOrigin&) const = default;
};

// The absolute URL that `reference` (a Location value, absolute or relative) names when read
// against `base`. Nothing when it cannot be read.
std::optional<std::string> ResolveUrlReference(std::string_view base, std::string_view reference);

// Lower-case scheme and host, the port filled in from the scheme when the URL has none.
std::optional<UrlOrigin> OriginOf(std::string_view url);

// An absolute http or https URL taken apart.
struct UrlParts {
  std::string scheme;       // lower case
  std::string host;         // lower case; an IPv6 address keeps its brackets
  std::optional<int> port;  // only when the URL names one other than the scheme's default
  std::string path;         // "/" when the URL has none; percent-escapes kept as written
  bool has_user_info = false;
  bool operator==(const UrlParts&) const = default;
};

// Nothing when the text is not an absolute URL with a host.
std::optional<UrlParts> SplitHttpUrl(std::string_view url);

// "scheme://host[:port]" of the parts, the port only when the URL names one other than its
// scheme's default. User information is left out, so the text may be logged and shown.
std::string OriginText(const UrlParts& parts);

}  // namespace morvantel::common::net
