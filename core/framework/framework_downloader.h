#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json_value.h"
#include "common/time/clock.h"
#include "core/framework/framework_category_kind.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/net/http_request.h"
#include "core/serialization/framework_release_records.h"

namespace morvantel::core::framework {

// One downloaded framework package: the release the store announced and the verified file.
struct FrameworkPackageDownload {
  serialization::FrameworkReleaseDto Release;
  std::filesystem::path PackagePath;

  friend bool operator==(const FrameworkPackageDownload&,
                         const FrameworkPackageDownload&) = default;
};

// Per category, in the order the categories were asked for; a category appears once.
using FrameworkDownloads = std::vector<std::pair<FrameworkCategoryKind, FrameworkPackageDownload>>;

// The client of the release store's framework API: finds the latest release of each
// framework category and downloads its package, proven by the digest the store announces.
// It also asks the application store for the key that signs its application packages, a
// lookup that never fails an install.
//
// The object keeps nothing between calls besides the shared client and the token; its
// calls run on the calling thread, except that DownloadAllAsync runs its lookups and then
// its downloads on threads of their own.
class FrameworkDownloader {
 public:
  static constexpr std::string_view kUserAgent = "Morvantel-Setup/1.0";
  static constexpr std::chrono::seconds kKeyLookupTimeLimit{15};

  // The client is shared with the caller, who keeps it alive for as long as this object;
  // a missing token counts as "". The clock paces the retries of throttled downloads. The
  // key lookup gives the store `key_lookup_time_limit` for the whole exchange.
  // Throws common::errors::ArgumentNullError ("http") for a null client.
  FrameworkDownloader(std::shared_ptr<net::HttpClient> http,
                      std::optional<std::string> bearer_token, common::time::Clock& clock,
                      std::chrono::milliseconds key_lookup_time_limit = kKeyLookupTimeLimit);

  // A GET for the URL with the product's User-Agent and, when the token is not blank, the
  // token as a bearer credential. Throws net::InvalidHttpRequestError for a URL that is
  // not an http or https URL (an empty one included) and for a token that cannot be a
  // header value.
  net::HttpRequest BuildGet(const std::string& url) const;

  // The latest release of the category. Throws errors::InstallationAbortedException (code
  // 6) for an answer outside 200-299 (its net::HttpStatusError as the inner failure), a body
  // that is not the store's envelope, or an envelope without a release; the client's errors
  // keep their kind, a transport failure or time-out naming the lookup and the store's
  // address (net::RethrowNamingTheTransfer).
  serialization::FrameworkReleaseDto GetLatestAsync(std::string_view store_base_url,
                                                    std::string_view api_path,
                                                    FrameworkCategoryKind category,
                                                    std::stop_token cancellation = {}) const;

  // Downloads the release's package to the destination, verified against its
  // ManifestSha256, telling the log of long waits and slow transfers (net::Downloader). A
  // digest mismatch becomes errors::InstallationAbortedException (code 4), an unsuccessful
  // status one of code 6 naming the store's address, the package and the status (with the
  // net::HttpStatusError as its inner failure); every other failure passes unchanged.
  void DownloadPackageAsync(std::string_view store_base_url, std::string_view api_path,
                            const serialization::FrameworkReleaseDto& release,
                            const std::filesystem::path& destination_path,
                            std::stop_token cancellation = {},
                            logging::ProgressSink* log = nullptr) const;

  // Looks up all categories at once, then downloads all their packages at once into
  // "<download directory>/<Version>-<category>.mvpck". Every lookup finishes before a
  // failed one is raised, and every download before a failed download is; the raised one
  // is the first failure in category order, a cancellation only when nothing else failed.
  // A release version that would name a file outside the download directory, or one too
  // long for the names of the files its download writes (over 255 characters for
  // "<Version>-<category>.mvpck.part.validator"), is refused with
  // errors::InstallationAbortedException (code 6) before any download starts.
  // The downloads' lines reach the log one at a time.
  FrameworkDownloads DownloadAllAsync(std::string_view store_base_url, std::string_view api_path,
                                      const std::vector<FrameworkCategoryKind>& categories,
                                      const std::filesystem::path& download_directory,
                                      std::stop_token cancellation = {},
                                      logging::ProgressSink* log = nullptr) const;

  // The application store's package key, or nothing, with a "[warn] " line to the log (when
  // there is one) saying why. Only the caller's own cancellation is raised (as
  // net::HttpCancelledError); no other failure leaves this call.
  std::optional<std::string> TryGetStorePackagePublicKeyAsync(
      std::optional<std::string_view> store_base_url, logging::ProgressSink* log,
      std::stop_token cancellation = {}) const;

  // The key that an application store answer advertises, bare or inside its "data"
  // object; nothing for a blank body, a root that is not an object, or no key. Throws
  // common::json::ParseError for a body that is not JSON.
  static std::optional<std::string> ReadStorePublicKey(std::string_view body);
  // The first member of that name (ignoring case) holding a string decides: its trimmed
  // text, or nothing when that is blank. Members of the name holding other kinds are
  // passed over.
  static std::optional<std::string> FindStringProperty(const common::json::Value& object,
                                                       std::string_view name);
  // The first member of that name (ignoring case) holding an object; null when none.
  static const common::json::Value* FindObjectProperty(const common::json::Value& object,
                                                       std::string_view name);

 private:
  std::shared_ptr<net::HttpClient> http_;
  std::string bearer_token_;
  common::time::Clock& clock_;
  std::chrono::milliseconds key_lookup_time_limit_;
};

}  // namespace morvantel::core::framework
