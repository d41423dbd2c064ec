#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::net {

// The parts of an absolute URI ("scheme:" followed by the rest, RFC 3986) that tell which
// TCP port it names.
struct AbsoluteUri {
  std::string scheme;                // lower case
  bool has_authority = false;        // "scheme://authority..."
  std::string host;                  // as written; IPv6 literals keep their brackets
  std::optional<int> explicit_port;  // the port written after the host, if any
  friend bool operator==(const AbsoluteUri&, const AbsoluteUri&) = default;
};

// Reads an absolute URI. Nothing when the text has no valid scheme, or when its authority
// is malformed: a host with characters a URI host cannot hold, an unclosed IPv6 literal,
// text after the host that is no ":port", a port that is not decimal digits or is above
// 65535, or a port with no host. The host may be any registered name, so the wildcard
// hosts of listen addresses ("http://*:5005", "http://+:5005") are read too. An empty
// port ("http://host:/") counts as no port written. Path, query and fragment are not
// checked, as nothing here depends on them.
std::optional<AbsoluteUri> ParseAbsoluteUri(std::string_view text);

// The host written in an absolute URI, read leniently for decisions by the host's name
// alone: with an authority ("scheme://[user@]host[:port]..."), the host as written (an IPv6
// literal with its brackets, nothing when its "]" is missing or the host is empty), the
// text after it unread; the empty host for an absolute URI without an authority
// ("mailto:x"); nothing for a text without a valid scheme or with nothing after its ":".
std::optional<std::string_view> HostOfAbsoluteUri(std::string_view uri);

// The text after its first "://", or the whole text when it has none: a host name that an
// operator may have written as a URL ("https://portal.example/") read without its scheme.
std::string_view WithoutScheme(std::string_view text);

// The port a URI of the scheme (any letter case) stands for when it writes none: 80 for
// http, 443 for https; nothing for other schemes.
std::optional<int> DefaultPortOf(std::string_view scheme);

}  // namespace morvantel::common::net
