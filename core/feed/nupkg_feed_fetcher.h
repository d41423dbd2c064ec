#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "core/feed/nupkg_fetch_result.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/net/http_time_limits.h"
#include "core/net/retry_policy.h"
#include "core/net/verified_fetch.h"
#include "platform/machine/environment.h"

namespace morvantel::core::feed {

// The public NuGet gallery's flat container, used for every id that is not the maker's own
// unless MORVANTEL_NUGET_PUBLIC_FEED names another.
inline constexpr std::string_view kDefaultPublicFlatContainer =
    "https://api.nuget.org/v3-flatcontainer/";
inline constexpr std::string_view kPublicFeedVariable = "MORVANTEL_NUGET_PUBLIC_FEED";

// What a fetch reads from its surroundings, so that a test decides the time, the jitter,
// the environment and the gallery instead of the machine.
struct FeedServices {
  // Required, and must outlive the fetcher; the fetcher refuses null.
  common::time::Clock* clock = nullptr;
  // Draws the back-off jitter; required as the clock is. The source may be shared between
  // threads.
  common::random::RandomSource* random = nullptr;
  // Where MORVANTEL_NUGET_PUBLIC_FEED is read: the run's environment; required as the
  // clock is, so that a run never reads another environment than its own.
  platform::EnvironmentLookup environment = {};
  std::string default_public_container{kDefaultPublicFlatContainer};
  net::HttpTimeLimits transfer_time_limits = net::kDownloadTimeLimits;
};

// Downloads one ".nupkg" from the flat-container layout of a NuGet v3 feed. The maker's own
// packages come from the credentialed private feed (or, without a feed key, from an
// anonymous mount of it), every other id from the public flat container. The transfer is
// the one resumable, verified fetch (net::FetchVerified): it goes into "<destination>.part",
// which the next call resumes; transient answers are retried with jittered exponential
// back-off (kRetryPolicy); the file reaches its destination only once its SHA-256 matches
// the declared one. This class chooses the URL and the key, and turns the fetch's outcome
// into a NupkgFetchResult.
class NupkgFeedFetcher {
 public:
  static constexpr std::array<std::string_view, 4> kPrivateIdPrefixes = {"Morvantel.", "MV_",
                                                                         "MVL_", "MVS_"};
  static constexpr std::string_view kPrivateId = "Morvantel";
  static constexpr std::string_view kLibraryPrefix = "MVL_";
  static constexpr std::string_view kPrivateContainerSuffix = "/flat2/";
  static constexpr std::string_view kFeedKeyHeader = "X-NuGet-ApiKey";
  // Requests in all: the first and three retries, after 1, 2 and 4 s (doubled up to 30 s)
  // times a random factor from 0.75 to 1.25, unless the feed names its wait
  // (net::RetryDelay).
  static constexpr net::RetryPolicy kRetryPolicy{.max_attempts = 4,
                                                 .first_backoff = std::chrono::seconds{1},
                                                 .longest_backoff = std::chrono::seconds{30},
                                                 .jittered = true};

  // Throws common::errors::ArgumentNullError ("services") for a null clock, random source or
  // environment.
  explicit NupkgFeedFetcher(FeedServices services);

  // Chooses the feed for the id and downloads the package to the destination. Blank texts
  // count as absent. Throws common::errors::ArgumentNullError ("http") for a null client,
  // common::errors::ArgumentError ("destinationPath") for a blank destination and
  // ("expectedSha256Hex") for a blank expected digest, before anything is sent;
  // NupkgIntegrityException for a digest mismatch; net::HttpCancelledError when the caller
  // cancels (a retry wait ends at once); net::CredentialTransportError when a private id's
  // key would go to a plain-HTTP feed on another machine (a public id's key is then left
  // out, with a "[warn] " line, and the package read anonymously); errors while the body
  // streams (a connection lost mid-transfer, a full disk) unchanged, leaving the partial
  // file for the next call. With a sink, a retry is announced ("<file>: feed answered
  // <status>, retrying in <s.s>s (attempt <next>/4).") and a long wait or a slow transfer is
  // told at least every net::kProgressInterval.
  NupkgFetchResult FetchAsync(net::HttpClient* http, std::string_view package_id,
                              std::string_view version,
                              const std::filesystem::path& destination_path,
                              std::string_view private_feed_base, std::string_view anonymous_mount,
                              std::string_view feed_key, std::string_view expected_sha256,
                              logging::ProgressSink* sink, std::stop_token cancellation = {}) const;

  // One package from one URL, with the retries; the key (when not empty) goes in the feed
  // key header. Throws as FetchAsync.
  NupkgFetchResult DownloadAsync(net::HttpClient& http, const std::string& url,
                                 const std::filesystem::path& destination,
                                 std::string_view feed_key, std::string_view expected_sha256,
                                 logging::ProgressSink* sink,
                                 std::stop_token cancellation = {}) const;

  // The package's URL on the feed its id belongs to; none when the id or version is blank
  // or not a single path segment, or no absolute http(s) URL results.
  std::optional<std::string> BuildDownloadUrl(std::string_view package_id, std::string_view version,
                                              std::string_view private_feed_base) const;
  // The public container: MORVANTEL_NUGET_PUBLIC_FEED when set, else the gallery's. None
  // for a configured value that is not an absolute http(s) URL; a value set on purpose is
  // never silently replaced by the gallery.
  std::optional<std::string> ResolvePublicFlatContainer() const;
  bool IsPublicFeedRedirected() const;

  // "<base without trailing slashes>/flat2/<id>/<version>/<id>.<version>.nupkg", lower case;
  // none when an argument is blank or unsafe, or the base is no absolute http(s) URL.
  static std::optional<std::string> BuildPrivateDownloadUrl(std::string_view package_id,
                                                            std::string_view version,
                                                            std::string_view feed_base);
  // The feed URL without trailing slashes and without a final "/index.json"; "" when blank.
  static std::string ResolvePrivateFeedBase(std::string_view feed_url);
  static bool IsPrivateFeedId(std::string_view package_id);
  // Ids that may only be read from the credentialed private feed.
  static bool IsLibraryFeedId(std::string_view package_id);
  static bool IsRetryableStatus(int status_code);
  // Trimmed, without a leading "sha256:" (any case of "sha").
  static std::string Normalize(std::string_view digest);
  // True when the text can stand as one folder or URL path segment: a single path segment
  // by the containment rule of package names (common::archive::IsSinglePathSegment: not
  // empty, not "." or "..", no separator, not rooted, so not drive-relative like "C:x"),
  // and free of "?", "#", "%" and control characters. Package ids and versions come from a
  // release's manifest and name folders and URLs.
  static bool IsPlainPathSegment(std::string_view text);

 private:
  FeedServices services_;
};

}  // namespace morvantel::core::feed
