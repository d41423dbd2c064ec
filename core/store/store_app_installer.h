#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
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

// How progress lines and errors name an application: its Name when present (even
// empty), else its AppKey, else "<unnamed>".
std::string AppLabel(const serialization::BaseAppDto& app);

// Installs the instance's base applications from the application store: reads the
// catalogue, and for each application asks for an install grant, downloads the package
// and proves it three times (the granted digest, the store signature under the key pinned
// outside the store, the signed per-file digests) before one application version is
// unpacked into a staging folder of its own, promoted under PromotionLock with the
// previous content kept as a rollback copy, and registered in the instance's files.
//
// One object per run, used from one thread at a time. It keeps nothing between calls
// besides the caller's HTTP client, whose time limits are the only limits of its requests,
// and the clock and random source it was given.
class StoreAppInstaller {
 public:
  using BaseAppsResponse = serialization::BaseAppsResponse;
  using BaseAppDto = serialization::BaseAppDto;
  using InstallGrantDto = serialization::InstallGrantDto;

  static constexpr std::string_view kBaseAppsPath = "/api/instance/baseapps";
  static constexpr std::string_view kInstallPath = "/api/instance/install";

  // Throws common::errors::ArgumentNullError ("httpClient") for a null client. The clock
  // times the downloader's retry waits and the registrations; the random source names the
  // staging, rollback and set-aside folders and the registrations' package ids.
  // `windows_path` names a folder of this machine as Windows does ("C:\\Morvantel\\..."),
  // for the lengths of the paths an application's files are unpacked to; without it they are
  // not judged.
  StoreAppInstaller(std::shared_ptr<net::HttpClient> http_client, common::time::Clock& clock,
                    common::random::RandomSource& random,
                    std::function<std::string(const std::filesystem::path&)> windows_path = {});

  // Installs every base application of the store's catalogue into the instance, one after
  // another in catalogue order, with the instance token as bearer token, and reports the
  // outcome in the result: a failed application ends the run (later ones are not
  // attempted), the ones installed before it stay installed and listed. The pinned key
  // (Base64 DER SubjectPublicKeyInfo) is the only key a package signature is checked
  // with; without one nothing is installed. instance_root is <install>/Apps/Instance/<name>.
  // Never throws for store or package problems; throws StoreAppInstallCancelledError or
  // net::HttpCancelledError when the caller's cancellation ends it.
  StoreAppInstallResult InstallAsync(std::string_view store_base_url,
                                     const std::filesystem::path& instance_root,
                                     std::string_view instance_id, std::string_view bearer_token,
                                     std::string_view pinned_store_key_base64,
                                     logging::ProgressSink* progress = nullptr,
                                     std::stop_token cancellation = {}) const;

  // One catalogue entry: grant, download, the three proofs, staged extraction, promotion
  // with the registration in "instance.json", then the default site's "settings.xml".
  // Returns the label and the installed version. Throws StoreAppInstallStepException for
  // every failure that has a step; other errors (transport, time-out, the receipt
  // conflict, file system, malformed instance files, cancellation) as they come.
  InstalledAppInfo InstallSingleAppAsync(
      std::string_view trimmed_base_url, const std::filesystem::path& instance_root,
      std::string_view instance_id, std::string_view bearer_token,
      std::string_view pinned_store_key_base64, const BaseAppDto& app,
      logging::ProgressSink* progress = nullptr, std::stop_token cancellation = {}) const;

  // The store's catalogue of base applications. The request carries no credential.
  // Throws StoreCatalogueError "HTTP <status> at <url>" for a status outside 200-299, and
  // "HTTP <status> at <url>: the answer is not a base-app catalogue (Content-Type <type>)."
  // for a successful answer that reads as no catalogue (not JSON, null, wrong kinds), and
  // "HTTP <status> at <url>: the Store reported failure[: <message>]" for an envelope whose
  // Success is false; the client's errors (net::HttpError kinds,
  // net::InvalidHttpRequestError) unchanged.
  BaseAppsResponse FetchBaseAppsAsync(std::string_view trimmed_base_url,
                                      std::stop_token cancellation = {}) const;

  // Asks the store to let this instance download one application package. A version
  // that is given, even empty, is asked for by name. The grant's members may still be
  // absent; the caller checks them.
  // Throws StoreAppInstallStepException ("install-request") for a refusal (status outside
  // 200-299, with the store's message when it sent one; an envelope whose Success is
  // false, whatever data it holds) and for an answer that reads as no grant; the client's
  // errors unchanged. A token that cannot be a header value (CR,
  // LF or NUL) is refused with net::InvalidHttpRequestError before anything is sent.
  InstallGrantDto RequestInstallGrantAsync(std::string_view trimmed_base_url,
                                           std::string_view instance_id,
                                           std::string_view bearer_token, std::string_view app_key,
                                           const std::optional<std::string>& version,
                                           std::stop_token cancellation = {}) const;

  const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }

 private:
  // From the downloaded package to the promoted, registered version; returns the
  // installed version.
  std::string VerifyAndPromote(const std::filesystem::path& instance_root,
                               const std::filesystem::path& package, const std::string& label,
                               const BaseAppDto& app, std::string_view pinned_store_key_base64,
                               logging::ProgressSink* progress,
                               const std::stop_token& cancellation) const;
  // Downloads the granted package to the path; the instance token goes only to the
  // store's own origin.
  void DownloadPackage(std::string_view trimmed_base_url, const std::string& download_url,
                       const std::filesystem::path& package, std::string_view bearer_token,
                       const std::string& label, std::string_view expected_sha256,
                       logging::ProgressSink* progress, const std::stop_token& cancellation) const;

  std::shared_ptr<net::HttpClient> http_client_;
  common::time::Clock& clock_;
  common::random::RandomSource& random_;
  std::function<std::string(const std::filesystem::path&)> windows_path_;
};

}  // namespace morvantel::core::store
