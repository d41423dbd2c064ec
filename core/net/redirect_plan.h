#pragma once

#include <optional>

#include "core/net/http_request.h"
#include "core/net/http_response.h"

namespace morvantel::core::net {

// The request to send next when `answer` redirects `sent` and the redirect may be followed;
// nothing when the answer is no redirect, has no usable Location, or would lead from https
// to plain http. Moving to another origin drops every credential header, so a token for one
// server never reaches another; a request whose kept body holds a credential is not
// redirected to another origin at all. 303, and 301/302 after a POST, continue as a GET without a
// body, as browsers and .NET do; 307 and 308 repeat the method and body.
std::optional<HttpRequest> PlanRedirect(const HttpRequest& sent, const HttpResponseHead& answer);

}  // namespace morvantel::core::net
