/*
 * Works out where the store is reached and which package key an instance will trust, from the
 * options first and from the store itself as the last resort. The two URL resolvers complement
 * each other: a register URL can be built from the base URL, and a base URL can be cut out of the
 * register URL. ResolveStoreBaseUrl calls the other one, not the reverse, so they cannot loop. The
 * key lookup goes through the configured keys before any request and logs which source decided, or
 * why none did.
 */
#include "core/orchestration/store_endpoints.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "common/fs/path_text.h"
#include "common/instance_layout/instance_layout.h"
#include "common/net/url_resolution.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/framework/framework_downloader.h"
#include "core/net/credential_transport.h"

namespace morvantel::core::orchestration {
namespace {

using common::text::IsBlank;

constexpr std::string_view kRegisterUrlMissing =
    "Store register URL is not configured. Set 'Store:RegisterUrl' (or 'Framework:StoreBaseUrl') "
    "in appsettings.json — no domain default is baked into the installer.";

// Strips a whole run of slashes, so a base URL ending in "//" joins with a path that starts with
// "/" without doubling it.
std::string WithoutTrailingSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

using logging::ReportTo;

// An absent text and one of only white space both come out empty, which the key lookup takes as
// the sign to go on to the next source.
std::string Trimmed(const std::optional<std::string>& text) {
  return text ? std::string(common::text::TrimWhiteSpace(*text)) : std::string();
}

// The catalogue's answer, asked anonymously on a client of its own.
std::string FetchCatalogueKey(std::string_view store_base, logging::ProgressSink* log,
                              const std::stop_token& cancellation,
                              const RegistrationServices& services) {
  ReportTo(log, "Fetching Store package public key from " + std::string(store_base) +
                    std::string(kStoreBaseAppsPath) + " (anonymous)");
  std::shared_ptr<net::HttpClient> client =
      services.http_clients(RegistrationServices::kFrameworkClientTimeLimit);
  const framework::FrameworkDownloader downloader(std::move(client), std::string(), services.clock);
  // No answer becomes the empty text, so the caller's one blank check covers a missing and a blank
  // key.
  return downloader.TryGetStorePackagePublicKeyAsync(store_base, log, cancellation).value_or("");
}

}  // namespace

std::string ResolveStoreRegisterUrl(const InstallationOptions& options) {
  if (!IsBlank(options.StoreRegisterUrl)) return options.StoreRegisterUrl;
  if (!IsBlank(options.Framework.StoreBaseUrl)) {
    return WithoutTrailingSlashes(options.Framework.StoreBaseUrl) + std::string(kStoreRegisterPath);
  }
  throw StoreNotConfiguredError(std::string(kRegisterUrlMissing));
}

std::string ResolveStoreBaseUrl(const InstallationOptions& options) {
  if (!IsBlank(options.Framework.StoreBaseUrl)) {
    return WithoutTrailingSlashes(options.Framework.StoreBaseUrl);
  }
  // The base URL is blank at this point, so this call returns the configured register URL or
  // throws StoreNotConfiguredError.
  const std::string registerUrl = ResolveStoreRegisterUrl(options);
  // The cut goes by length, 22 characters, so the rest keeps its spelling: an address ending in
  // "/shop/API/Instance/Register" keeps "/shop". One with a further slash at the end does not
  // match and is reduced to its origin below, losing "/shop".
  if (common::text::EndsWithIgnoreCase(registerUrl, kStoreRegisterPath)) {
    return registerUrl.substr(0, registerUrl.size() - kStoreRegisterPath.size());
  }
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(registerUrl);
  if (!parts) {
    throw std::invalid_argument("The Store register URL '" + registerUrl +
                                "' is not an absolute http or https URL.");
  }
  return common::net::OriginText(*parts);
}

std::string ResolveRegisterQueuePath(std::optional<std::string_view> install_dir) {
  return common::instance_layout::InstallFolderLayout(
             common::fs::PathFromUtf8(install_dir.value_or("")))
      .RegisterQueuePath()
      .string();
}

std::string ResolveInstanceStorePublicKeyAsync(const InstallationOptions& options,
                                               std::optional<std::string_view> store_base,
                                               logging::ProgressSink* log,
                                               std::stop_token cancellation,
                                               const RegistrationServices& services) {
  // Trimming lets a key configured with stray spaces or a line break around it be used, and makes
  // a blank setting fall through to the pin.
  if (std::string key = Trimmed(options.BaseAppInstall.PublicKeyOverrideBase64); !key.empty()) {
    ReportTo(log,
             "Update:StorePublicKeyBase64 ← BaseAppInstall:PublicKeyOverrideBase64 (operator "
             "override).");
    return key;
  }
  if (std::string key = Trimmed(options.SetupCrypto.StorePublicKeyBase64); !key.empty()) {
    ReportTo(log,
             "Update:StorePublicKeyBase64 ← SetupCrypto:StorePublicKeyBase64 (installer pin).");
    return key;
  }
  // The base URL matters from here on; an override or a pin has already returned without it.
  if (!store_base || IsBlank(*store_base)) {
    ReportTo(log,
             "[warn] No Store package public key available and no Store base URL to ask — "
             "Update:StorePublicKeyBase64 omitted; marketplace Install will fail until it is set.");
    return "";
  }
  // The same rule as for credentials: only a connection that proves who answers may
  // hand the instance the key it will trust for every store package.
  if (!net::MayCarryCredentials(*store_base)) {
    ReportTo(log, "[warn] Store package public key not asked for at " + std::string(*store_base) +
                      ": plain HTTP to another host cannot prove the key is the Store's — "
                      "Update:StorePublicKeyBase64 omitted; set SetupCrypto:StorePublicKeyBase64 "
                      "or use an https Store base URL.");
    return "";
  }
  const std::string key = FetchCatalogueKey(*store_base, log, cancellation, services);
  // An empty return tells the caller to leave the setting out; it is not an error, so the
  // installation goes on.
  if (IsBlank(key)) {
    ReportTo(log,
             "[warn] Update:StorePublicKeyBase64 omitted — the instance installs and runs, but "
             "marketplace Install stays unavailable until the key is set.");
    return "";
  }
  // The log gets the key's length as a trace of what was received. Unlike the two configured keys,
  // this one is returned untrimmed.
  ReportTo(log,
           "Update:StorePublicKeyBase64 ← Store catalog (len=" + std::to_string(key.size()) + ").");
  return key;
}

}  // namespace morvantel::core::orchestration
