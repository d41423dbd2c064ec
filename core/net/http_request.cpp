#include "core/net/http_request.h"

#include <algorithm>
#include <array>

#include "common/text/ascii_text.h"
#include "core/net/header_validation.h"
#include "core/net/http_errors.h"

namespace morvantel::core::net {

namespace {

constexpr std::array<std::string_view, 3> kAlwaysCredentials = {"Authorization",
                                                                "Proxy-Authorization", "Cookie"};

void ValidateUrl(std::string_view url) {
  if (!common::text::StartsWithIgnoreCase(url, "http://") &&
      !common::text::StartsWithIgnoreCase(url, "https://")) {
    throw InvalidHttpRequestError("Only http and https URLs can be requested.");
  }
  if (url.find_first_of("\r\n ") != std::string_view::npos) {
    throw InvalidHttpRequestError("A URL must not contain spaces, CR or LF.");
  }
}

void ValidateMethod(std::string_view method) {
  if (!IsHttpToken(method)) {
    throw InvalidHttpRequestError("'" + std::string(method) + "' is not a valid HTTP method.");
  }
}

}  // namespace

HttpRequest::HttpRequest(std::string method, std::string url) {
  SetMethod(std::move(method));
  SetUrl(std::move(url));
}

HttpRequest HttpRequest::Get(std::string url) {
  return HttpRequest("GET", std::move(url));
}

HttpRequest HttpRequest::Post(std::string url, std::string body, std::string_view content_type) {
  HttpRequest request("POST", std::move(url));
  request.SetBody(std::move(body));
  request.AddHeader("Content-Type", content_type);
  return request;
}

HttpRequest& HttpRequest::AddHeader(std::string_view name, std::string_view value) {
  ValidateHeaderName(name);
  ValidateHeaderValue(name, value);
  headers_.Add(std::string(name), std::string(value));
  return *this;
}

HttpRequest& HttpRequest::AddCredentialHeader(std::string_view name, std::string_view value) {
  AddHeader(name, value);
  credential_names_.emplace_back(name);
  return *this;
}

HttpRequest& HttpRequest::RemoveHeader(std::string_view name) {
  headers_.Remove(name);
  return *this;
}

void HttpRequest::RemoveCredentialHeaders() {
  std::vector<std::string> names;
  for (const HttpHeader& header : headers_.entries()) {
    if (IsCredentialHeader(header.name)) {
      names.push_back(header.name);
    }
  }
  for (const std::string& name : names) {
    headers_.Remove(name);
  }
}

HttpRequest& HttpRequest::MarkBodyCredential(std::string_view what) {
  body_credentials_.emplace_back(what);
  return *this;
}

bool HttpRequest::CarriesCredentials() const {
  if (BodyCarriesCredentials()) return true;
  return std::ranges::any_of(headers_.entries(), [this](const HttpHeader& header) {
    return IsCredentialHeader(header.name);
  });
}

std::vector<std::string> HttpRequest::CredentialNames() const {
  std::vector<std::string> names;
  for (const HttpHeader& header : headers_.entries()) {
    if (IsCredentialHeader(header.name)) names.push_back("the " + header.name + " header");
  }
  for (const std::string& field : body_credentials_)
    names.push_back("the " + field + " form field");
  return names;
}

bool HttpRequest::IsCredentialHeader(std::string_view name) const {
  auto same = [&](std::string_view candidate) { return HeaderNamesEqual(candidate, name); };
  return std::ranges::any_of(kAlwaysCredentials, same) ||
         std::ranges::any_of(credential_names_, same);
}

HttpRequest& HttpRequest::SetMethod(std::string method) {
  ValidateMethod(method);
  method_ = std::move(method);
  return *this;
}

HttpRequest& HttpRequest::SetUrl(std::string url) {
  ValidateUrl(url);
  url_ = std::move(url);
  return *this;
}

HttpRequest& HttpRequest::SetBody(std::string body) {
  body_ = std::move(body);
  return *this;
}

HttpRequest& HttpRequest::ClearBody() {
  body_.clear();
  body_credentials_.clear();
  return *this;
}

HttpRequest& HttpRequest::SetTimeLimits(HttpTimeLimits limits) {
  if (limits.connect.count() < 0 || limits.overall.count() < 0) {
    throw InvalidHttpRequestError("HTTP time limits must not be negative.");
  }
  time_limits_ = limits;
  return *this;
}

HttpRequest& HttpRequest::SetCancellation(std::stop_token cancellation) {
  cancellation_ = std::move(cancellation);
  return *this;
}

}  // namespace morvantel::core::net
