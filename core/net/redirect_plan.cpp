/*
 * Works out the next request from one answer, or nothing when the redirect is not to be followed.
 * Status, Location and both origins are checked first; then a copy of the sent request is adapted,
 * so the original stays as it was and headers, limits and cancellation carry over.
 */
#include "core/net/redirect_plan.h"

#include "common/net/url_resolution.h"

namespace morvantel::core::net {

namespace {

using common::net::OriginOf;
using common::net::UrlOrigin;

bool IsFollowableRedirect(int status_code) {
  return status_code == 301 || status_code == 302 || status_code == 303 || status_code == 307 ||
         status_code == 308;
}

// A 303 turns PUT into GET but leaves HEAD alone; a 301 keeps PUT and turns POST into GET.
bool BecomesGet(int status_code, const std::string& method) {
  if (status_code == 303) {
    return method != "HEAD";
  }
  return (status_code == 301 || status_code == 302) && method == "POST";
}

bool IsHttpScheme(const UrlOrigin& origin) {
  return origin.scheme == "http" || origin.scheme == "https";
}

}  // namespace

std::optional<HttpRequest> PlanRedirect(const HttpRequest& sent, const HttpResponseHead& answer) {
  if (!IsFollowableRedirect(answer.status_code)) {
    return std::nullopt;
  }
  const std::optional<std::string> location = answer.headers.Find("Location");
  if (!location || location->empty()) {
    return std::nullopt;
  }
  const std::optional<std::string> target = common::net::ResolveUrlReference(sent.url(), *location);
  const std::optional<UrlOrigin> from = OriginOf(sent.url());
  const std::optional<UrlOrigin> to = target ? OriginOf(*target) : std::nullopt;
  if (!from || !to || !IsHttpScheme(*to) || (from->scheme == "https" && to->scheme == "http")) {
    return std::nullopt;
  }

  HttpRequest next = sent;
  next.SetUrl(*target);
  // Must come before the origin check: ClearBody also drops the body's credential marks, so a 303
  // after a POST with a marked body can still go to another origin.
  if (BecomesGet(answer.status_code, sent.method())) {
    next.SetMethod("GET");
    next.ClearBody();
    next.RemoveHeader("Content-Type");
  }
  if (*from != *to) {
    // A header can be left behind; a secret inside the body cannot, so such a request
    // does not leave its origin at all.
    if (next.BodyCarriesCredentials()) return std::nullopt;
    next.RemoveCredentialHeaders();
  }
  return next;
}

}  // namespace morvantel::core::net
