#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/net/http_client.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/store_app_records.h"
#include "core/store/store_app_install_result.h"
#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {

// The catalogue request answered with a status outside 200-299, or with a body that is no
// catalogue.
class StoreCatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Installs the instance's base applications from the application store. This half talks
// to the store: the anonymous catalogue request and the authenticated install grant.
//
// One object per run, used from one thread at a time. It keeps nothing between calls
// besides the caller's HTTP client, whose time limits are the only limits of its requests.
class StoreAppInstaller {
 public:
  using BaseAppsResponse = serialization::BaseAppsResponse;
  using BaseAppDto = serialization::BaseAppDto;
  template <class T>
  using Envelope = serialization::Envelope<T>;
  using InstallGrantDto = serialization::InstallGrantDto;
  using InstallRequestDto = serialization::InstallRequestDto;
  using InstallRequestWithVersionDto = serialization::InstallRequestWithVersionDto;

  static constexpr std::string_view kBaseAppsPath = "/api/instance/baseapps";
  static constexpr std::string_view kInstallPath = "/api/instance/install";
  static constexpr std::string_view kInstallRequestStep = "install-request";
  static constexpr std::string_view kUnnamedLabel = "<unnamed>";

  // The root entries of a store package that are neither digest-checked nor extracted.
  // A name is reserved when it equals one of them ignoring letter case.
  static constexpr std::array<std::string_view, 6> ReservedEntryNames{
      "manifest.json",          "manifest.sig",           "manifest.sig.store",
      "manifest.developer.sig", "manifest.developer.pub", "init.xml"};

  // Store answers and the package manifest: names matched ignoring case, declared names.
  static const serialization::JsonOptionSet& ReadingOptions();
  // "instance.json": indented.
  static const serialization::JsonOptionSet& IndentedOptions();
  // Process-wide. A promotion takes PromotionLock before InstanceJsonLock, never the other
  // way round.
  static std::mutex& PromotionLock();
  static std::mutex& InstanceJsonLock();

  // Throws common::errors::ArgumentNullError ("httpClient") for a null client.
  explicit StoreAppInstaller(std::shared_ptr<net::HttpClient> http_client);

  // How progress lines and errors name an application: its Name when present (even
  // empty), else its AppKey, else "<unnamed>".
  static std::string AppLabel(const BaseAppDto& app);

  // The store's catalogue of base applications. The request carries no credential.
  // Throws StoreCatalogueError "HTTP <status> at <url>" for a status outside 200-299, and
  // "HTTP <status> at <url>: the answer is not a base-app catalogue (Content-Type <type>)."
  // for a successful answer that reads as no catalogue (not JSON, null, wrong kinds); the
  // client's errors (net::HttpError kinds, net::InvalidHttpRequestError) unchanged.
  BaseAppsResponse FetchBaseAppsAsync(std::string_view trimmed_base_url,
                                      std::stop_token cancellation = {}) const;

  // Asks the store to let this instance download one application package. A version
  // that is given, even empty, is asked for by name. The grant's members may still be
  // absent; the caller checks them.
  // Throws StoreAppInstallStepException ("install-request") for a refusal (status outside
  // 200-299, with the store's message when it sent one) and for an answer that reads as
  // no grant; the client's errors unchanged. A token that cannot be a header value (CR,
  // LF or NUL) is refused with net::InvalidHttpRequestError before anything is sent.
  InstallGrantDto RequestInstallGrantAsync(std::string_view trimmed_base_url,
                                           std::string_view instance_id,
                                           std::string_view bearer_token, std::string_view app_key,
                                           const std::optional<std::string>& version,
                                           std::stop_token cancellation = {}) const;

  // The text read as T under ReadingOptions; nothing for text that is not valid JSON for
  // T and for the literal null. Only read errors are absorbed.
  template <class T>
  static std::optional<T> TryDeserialize(std::string_view json) {
    try {
      return serialization::Deserialize<T>(json, ReadingOptions());
    } catch (const serialization::JsonReadError&) {
      return std::nullopt;
    }
  }

  const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }

 private:
  std::shared_ptr<net::HttpClient> http_client_;
};

}  // namespace morvantel::core::store
