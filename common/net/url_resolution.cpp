#include "common/net/url_resolution.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "common/text/ascii_text.h"

namespace morvantel::common::net {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> GetPart(CURLU* handle, CURLUPart part, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK) {
    return std::nullopt;
  }
  std::unique_ptr<char, CurlTextDeleter> text(raw);
  return std::string(text.get());
}

UrlHandle ParseAbsolute(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

}  // namespace

std::optional<std::string> ResolveUrlReference(std::string_view base, std::string_view reference) {
  UrlHandle handle = ParseAbsolute(base);
  if (!handle) {
    return std::nullopt;
  }
  // With a URL already in the handle, libcurl reads a relative reference against it.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return GetPart(handle.get(), CURLUPART_URL, 0);
}

std::optional<UrlOrigin> OriginOf(std::string_view url) {
  UrlHandle handle = ParseAbsolute(url);
  if (!handle) {
    return std::nullopt;
  }
  auto scheme = GetPart(handle.get(), CURLUPART_SCHEME, 0);
  auto host = GetPart(handle.get(), CURLUPART_HOST, 0);
  auto port = GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) {
    return std::nullopt;
  }
  return UrlOrigin{text::ToLowerAscii(*scheme), text::ToLowerAscii(*host), std::stoi(*port)};
}

std::optional<UrlParts> SplitHttpUrl(std::string_view url) {
  UrlHandle handle = ParseAbsolute(url);
  if (!handle) {
    return std::nullopt;
  }
  auto scheme = GetPart(handle.get(), CURLUPART_SCHEME, 0);
  auto host = GetPart(handle.get(), CURLUPART_HOST, 0);
  auto path = GetPart(handle.get(), CURLUPART_PATH, 0);
  if (!scheme || !host || host->empty() || !path) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = text::ToLowerAscii(*scheme);
  parts.host = text::ToLowerAscii(*host);
  parts.path = *path;
  if (auto port = GetPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    parts.port = std::stoi(*port);
  }
  parts.has_user_info = GetPart(handle.get(), CURLUPART_USER, 0).has_value();
  return parts;
}

std::string OriginText(const UrlParts& parts) {
  std::string origin = parts.scheme + "://" + parts.host;
  if (parts.port) origin += ":" + std::to_string(*parts.port);
  return origin;
}

}  // namespace morvantel::common::net
