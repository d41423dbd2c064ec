#include "common/net/absolute_uri.h"

#include "common/text/ascii_text.h"

namespace morvantel::common::net {

namespace {

constexpr int kHighestPort = 65535;

bool IsValidScheme(std::string_view scheme) {
  if (scheme.empty() || !text::IsAsciiLetter(scheme.front())) return false;
  for (const char c : scheme) {
    if (!text::IsAsciiLetter(c) && !text::IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// A registered name: unreserved characters, sub-delimiters and percent escapes. Bytes
// above ASCII are accepted as the UTF-8 of an internationalised host name.
bool IsValidRegisteredName(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    if (text::IsAsciiLetter(c) || text::IsAsciiDigit(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
        continue;
      case '%':
        if (i + 2 < host.size() && text::IsAsciiHexDigit(host[i + 1]) &&
            text::IsAsciiHexDigit(host[i + 2])) {
          i += 2;
          continue;
        }
        return false;
      default:
        return false;
    }
  }
  return true;
}

// The inside of "[...]": an IPv6 address, possibly with an escaped zone ("%25eth0").
bool IsValidIpLiteral(std::string_view inside) {
  if (inside.empty()) return false;
  const std::size_t zone = inside.find('%');
  const std::string_view address = inside.substr(0, zone);
  if (address.find(':') == std::string_view::npos) return false;
  for (const char c : address) {
    if (!text::IsAsciiHexDigit(c) && c != ':' && c != '.') return false;
  }
  return zone == std::string_view::npos || IsValidRegisteredName(inside.substr(zone));
}

struct SchemeAndRest {
  std::string_view scheme;
  std::string_view rest;  // what follows the scheme's ":"
};

std::optional<SchemeAndRest> SplitScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !IsValidScheme(text.substr(0, colon))) {
    return std::nullopt;
  }
  return SchemeAndRest{text.substr(0, colon), text.substr(colon + 1)};
}

// The authority that follows "//", without its user information. Web URIs take a
// backslash for a slash, so it ends the authority as well.
std::string_view AuthorityAfterSlashes(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority;
}

// Reads "host[:port]" of an authority whose user information is already removed.
bool ReadHostAndPort(std::string_view rest, AbsoluteUri& uri) {
  std::string_view after_host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || !IsValidIpLiteral(rest.substr(1, close - 1))) {
      return false;
    }
    uri.host = std::string(rest.substr(0, close + 1));
    after_host = rest.substr(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (!IsValidRegisteredName(host)) return false;
    uri.host = std::string(host);
    after_host = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
  }
  if (after_host.empty()) return true;
  if (after_host.front() != ':') return false;
  const std::string_view digits = after_host.substr(1);
  if (digits.empty()) return true;
  int port = 0;
  for (const char c : digits) {
    if (!text::IsAsciiDigit(c)) return false;
    port = port * 10 + (c - '0');
    if (port > kHighestPort) return false;
  }
  if (uri.host.empty()) return false;
  uri.explicit_port = port;
  return true;
}

}  // namespace

std::optional<AbsoluteUri> ParseAbsoluteUri(std::string_view text) {
  const std::optional<SchemeAndRest> split = SplitScheme(text);
  if (!split) return std::nullopt;
  AbsoluteUri uri;
  uri.scheme = text::ToLowerAscii(split->scheme);
  if (!split->rest.starts_with("//")) return uri;
  uri.has_authority = true;
  if (!ReadHostAndPort(AuthorityAfterSlashes(split->rest.substr(2)), uri)) return std::nullopt;
  return uri;
}

std::optional<std::string_view> HostOfAbsoluteUri(std::string_view uri) {
  const std::optional<SchemeAndRest> split = SplitScheme(uri);
  if (!split) return std::nullopt;
  if (!split->rest.starts_with("//")) {
    return split->rest.empty() ? std::nullopt : std::optional(std::string_view());
  }
  const std::string_view authority = AuthorityAfterSlashes(split->rest.substr(2));
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return authority.substr(0, close + 1);
  }
  const std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty()) return std::nullopt;
  return host;
}

std::string_view WithoutScheme(std::string_view text) {
  const std::size_t separator = text.find("://");
  return separator == std::string_view::npos ? text : text.substr(separator + 3);
}

std::optional<int> DefaultPortOf(std::string_view scheme) {
  if (text::EqualsIgnoreCase(scheme, "http")) return 80;
  if (text::EqualsIgnoreCase(scheme, "https")) return 443;
  return std::nullopt;
}

}  // namespace morvantel::common::net
