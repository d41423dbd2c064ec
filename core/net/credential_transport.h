#pragma once

#include <string>
#include <string_view>

#include "core/net/http_errors.h"
#include "core/net/http_request.h"

namespace morvantel::core::net {

// A request carrying a credential (a marked header or form body) was addressed to a
// plain-HTTP peer that is not this machine. Nothing was sent. The message names the peer
// and the credential fields, never their values.
class CredentialTransportError : public HttpError {
 public:
  using HttpError::HttpError;
};

// Whether a credential may travel to the URL: over https to anyone, over plain http only
// to a loopback host ("localhost", 127.0.0.0/8, ::1). The host is judged as the URL names
// it, never by what it resolves to, so a name that a resolver maps to 127.0.0.1 is still
// someone else. False for a text that is not an http or https URL.
bool MayCarryCredentials(std::string_view url);

// The URL's scheme, host and port ("http://203.0.113.7:8080"), for messages that name a
// peer without its path or query; the text itself when it does not read as a URL.
std::string PeerAddress(std::string_view url);

// Throws CredentialTransportError when the request carries a credential and its URL may
// not carry one. The HTTP client calls it for every request it puts on the wire.
void EnsureCredentialsMayTravel(const HttpRequest& request);

}  // namespace morvantel::core::net
