#include "core/feed/nupkg_feed_fetcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/net/url_resolution.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/net/credential_transport.h"
#include "core/net/http_errors.h"
#include "core/net/http_request.h"
#include "core/net/http_status.h"
#include "core/net/partial_file_transfer.h"
#include "core/net/retry_after.h"
#include "core/net/transfer_failure.h"

namespace morvantel::core::feed {

namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;
using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;
using std::chrono::milliseconds;

constexpr int kNotFound = 404;
constexpr int kForbidden = 403;
constexpr int kRangeNotSatisfiable = 416;

bool IsAbsoluteHttpUrl(std::string_view url) {
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

// "<container><id>/<version>/<id>.<version>.nupkg", all in lower case as the flat
// container serves it.
std::optional<std::string> PackageUrlInContainer(std::string_view container,
                                                 std::string_view package_id,
                                                 std::string_view version) {
  const std::string id = ToLowerInvariant(package_id);
  const std::string lower_version = ToLowerInvariant(version);
  std::string url = std::string(container) + id + "/" + lower_version + "/" +
                    ToLowerInvariant(id + "." + lower_version + ".nupkg");
  if (!IsAbsoluteHttpUrl(url)) return std::nullopt;
  return url;
}

// Why the text cannot name a folder of the package directory or a segment of the feed's
// URL; nothing when it can.
std::optional<std::string> RefusedSegment(std::string_view what, std::string_view text) {
  if (IsBlank(text)) return "the " + std::string(what) + " is blank";
  if (!NupkgFeedFetcher::IsPlainPathSegment(text)) {
    return "the " + std::string(what) + " '" + std::string(text) + "' is not a single path segment";
  }
  return std::nullopt;
}

std::optional<std::string> RefusedSegments(std::string_view package_id, std::string_view version) {
  if (auto refused = RefusedSegment("package id", package_id)) return refused;
  return RefusedSegment("version", version);
}

bool SegmentsUsable(std::string_view package_id, std::string_view version) {
  return !RefusedSegments(package_id, version);
}

using logging::ReportTo;

void ThrowIfCancelled(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) {
    throw net::HttpCancelledError("The package download was cancelled.");
  }
}

// Seconds with one decimal, rounded half up, as the retry line shows them.
std::string SecondsWithOneDecimal(milliseconds delay) {
  const long long tenths = (std::max<long long>(delay.count(), 0) + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Carries the head of an unsuccessful answer out of the receiver, so that nothing of its
// body is read or written.
struct UnsuccessfulAnswer {
  net::HttpResponseHead head;
};

std::string DefaultGalleryHost(std::string_view default_container) {
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(default_container);
  return parts ? parts->host : std::string(default_container);
}

}  // namespace

NupkgFeedFetcher::NupkgFeedFetcher(FeedServices services) : services_(std::move(services)) {
  if (services_.clock == nullptr || services_.random == nullptr || !services_.environment) {
    throw common::errors::ArgumentNullError("services");
  }
}

NupkgFetchResult NupkgFeedFetcher::FetchAsync(
    net::HttpClient* http, std::string_view package_id, std::string_view version,
    const std::filesystem::path& destination_path, std::string_view private_feed_base,
    std::string_view anonymous_mount, std::string_view feed_key, std::string_view expected_sha256,
    logging::ProgressSink* sink, std::stop_token cancellation) const {
  if (http == nullptr) throw common::errors::ArgumentNullError("http");
  if (IsBlank(destination_path.native())) {
    throw common::errors::ArgumentError("destinationPath", "A destination path is required.");
  }
  const std::string identity = "'" + std::string(package_id) + "' " + std::string(version);
  // An id or version from a manifest must not steer the request to another path of the
  // feed or the file to another folder; one that cannot is named, not blamed on a feed URL.
  if (const std::optional<std::string> refused = RefusedSegments(package_id, version)) {
    return NupkgFetchResult::Unreachable("No download URL could be built for " + identity + " (" +
                                         *refused + ").");
  }

  const bool private_id = IsPrivateFeedId(package_id);
  if (!private_id || !feed_key.empty()) {
    const std::optional<std::string> url = BuildDownloadUrl(package_id, version, private_feed_base);
    if (!url) {
      std::string reason = ".";
      if (private_id) {
        reason = " (the private feed base URL is missing or malformed).";
      } else if (!ResolvePublicFlatContainer()) {
        reason =
            " (the configured public flat container is not an absolute http(s) URL — see "
            "MORVANTEL_NUGET_PUBLIC_FEED; no fallback to " +
            DefaultGalleryHost(services_.default_public_container) +
            " is applied for a public container that was configured on purpose).";
      }
      return NupkgFetchResult::Unreachable("No download URL could be built for " + identity +
                                           reason);
    }
    // The key is for the maker's feeds: a public id carries it only to a feed the operator
    // put in place of the gallery, and only where a credential may travel. A public package
    // is readable without it; a private one is not, so its key is left for the HTTP client
    // to refuse (net::CredentialTransportError) rather than sent or silently dropped.
    std::string_view key = private_id || IsPublicFeedRedirected() ? feed_key : "";
    if (!private_id && !key.empty() && !net::MayCarryCredentials(*url)) {
      ReportTo(sink, "[warn] " + identity + ": the public feed " + net::PeerAddress(*url) +
                         " is plain HTTP on another machine, so the feed key is not sent; reading "
                         "it anonymously.");
      key = "";
    }
    return DownloadAsync(*http, *url, destination_path, key, expected_sha256, sink, cancellation);
  }

  if (IsLibraryFeedId(package_id)) {
    return NupkgFetchResult::Failed(
        NupkgFetchStatus::NotConfigured,
        "'" + std::string(package_id) +
            "' is a Library package: it is read only from the credentialed private feed, and no "
            "read-scope feed key was supplied.");
  }
  const std::string mount = ResolvePrivateFeedBase(anonymous_mount);
  if (mount.empty()) {
    return NupkgFetchResult::Failed(
        NupkgFetchStatus::NotConfigured,
        "'" + std::string(package_id) +
            "' lives on the private feed, no read-scope feed key was supplied, and no anonymous "
            "mount was configured to try instead.");
  }
  const std::optional<std::string> url = BuildPrivateDownloadUrl(package_id, version, mount);
  if (!url) {
    return NupkgFetchResult::Unreachable("No download URL could be built for " + identity +
                                         " from the configured anonymous mount '" + mount +
                                         "' (it must be an absolute http(s) URL).");
  }
  ReportTo(sink, std::string(package_id) + " " + std::string(version) +
                     ": no feed key — reading from the anonymous mount " + mount + ".");
  return DownloadAsync(*http, *url, destination_path, "", expected_sha256, sink, cancellation);
}

NupkgFetchResult NupkgFeedFetcher::DownloadAsync(net::HttpClient& http, const std::string& url,
                                                 const std::filesystem::path& destination,
                                                 std::string_view feed_key,
                                                 std::string_view expected_sha256,
                                                 logging::ProgressSink* sink,
                                                 std::stop_token cancellation) const {
  if (destination.has_parent_path()) common::fs::Files().CreateFolders(destination.parent_path());
  fs::path partial = destination;
  partial += kPartialSuffix;
  const std::string file = destination.filename().string();

  for (int attempt = 1;; ++attempt) {
    ThrowIfCancelled(cancellation);
    const std::uintmax_t resume_offset = net::PartialLength(partial);
    net::HttpRequest request = net::HttpRequest::Get(url);
    net::AddResumeHeaders(request, partial, resume_offset);
    if (!feed_key.empty()) request.AddCredentialHeader(kFeedKeyHeader, feed_key);
    request.SetTimeLimits(services_.transfer_time_limits);
    request.SetCancellation(cancellation);

    net::PartialFileTransfer part(partial, resume_offset, cancellation,
                                  "The package download was cancelled.");
    bool body_opened = false;
    const net::HttpBodyReceiver receiver{
        .on_head =
            [&](const net::HttpResponseHead& head) {
              if (!head.IsSuccess()) throw UnsuccessfulAnswer{head};
              part.Begin(head);
              body_opened = true;
            },
        .on_piece =
            [&part](std::string_view piece) {
              part.Append(piece);
              return true;
            },
    };
    net::HttpResponseHead head;
    try {
      head = http.SendStreamed(request, receiver);
    } catch (UnsuccessfulAnswer& answer) {
      head = std::move(answer.head);
    } catch (const net::HttpTimeoutError&) {
      if (body_opened) net::RethrowNamingTheTransfer("Download of '" + file + "'", url);
      ThrowIfCancelled(cancellation);
      return NupkgFetchResult::Unreachable(url + " timed out.");
    } catch (const net::HttpTransportError& error) {
      if (body_opened) net::RethrowNamingTheTransfer("Download of '" + file + "'", url);
      return NupkgFetchResult::Unreachable(url + " could not be reached: " + error.what());
    }

    if (head.status_code == kNotFound) {
      return NupkgFetchResult::Failed(NupkgFetchStatus::NotFound, url + " returned 404.");
    }
    if (!head.IsSuccess()) {
      if (head.status_code == kRangeNotSatisfiable && resume_offset >= 1 &&
          attempt < kMaxAttempts) {
        // The partial file is no beginning of the package (already whole, or longer than
        // it); resuming from it would fail the same way on every run.
        TryDelete(partial);
        TryDelete(net::ValidatorPath(partial));
        continue;
      }
      const bool retryable = IsRetryableStatus(head.status_code) ||
                             (head.status_code == kForbidden && feed_key.empty());
      if (retryable && attempt < kMaxAttempts) {
        const milliseconds delay = ComputeDelay(head.headers.Find("Retry-After"), attempt);
        ReportTo(sink, file + ": feed answered " + std::to_string(head.status_code) +
                           ", retrying in " + SecondsWithOneDecimal(delay) + "s (attempt " +
                           std::to_string(attempt + 1) + "/" + std::to_string(kMaxAttempts) + ").");
        if (!services_.clock->SleepUnlessStopped(delay, cancellation)) {
          throw net::HttpCancelledError("The package download was cancelled.");
        }
        continue;
      }
      const std::string phrase = head.reason_phrase.empty()
                                     ? std::string(net::StandardReasonPhrase(head.status_code))
                                     : head.reason_phrase;
      return NupkgFetchResult::Unreachable(url + " returned " + std::to_string(head.status_code) +
                                           " " + phrase + " after " + std::to_string(attempt) +
                                           " attempt(s).");
    }

    const std::string digest = part.Finish(head);
    if (!IsBlank(expected_sha256) &&
        !common::text::EqualsIgnoreCase(Normalize(expected_sha256), Normalize(digest))) {
      // Resuming from bytes known to be wrong could never succeed.
      TryDelete(partial);
      TryDelete(net::ValidatorPath(partial));
      throw NupkgIntegrityException(
          "'" + file + "' failed integrity verification: expected sha256=" +
          Normalize(expected_sha256) + " but the downloaded bytes hashed to " + digest +
          ". The partial file was deleted and nothing was written to the destination.");
    }
    net::MoveVerifiedIntoPlace(partial, destination);
    ReportTo(sink, "downloaded '" + file + "' sha256=" + digest);
    return NupkgFetchResult::Downloaded(destination.string(), digest);
  }
}

std::optional<std::string> NupkgFeedFetcher::BuildDownloadUrl(
    std::string_view package_id, std::string_view version,
    std::string_view private_feed_base) const {
  if (!SegmentsUsable(package_id, version)) return std::nullopt;
  if (IsPrivateFeedId(package_id)) {
    return BuildPrivateDownloadUrl(package_id, version, private_feed_base);
  }
  const std::optional<std::string> container = ResolvePublicFlatContainer();
  if (!container) return std::nullopt;
  return PackageUrlInContainer(*container, package_id, version);
}

std::optional<std::string> NupkgFeedFetcher::ResolvePublicFlatContainer() const {
  const std::optional<std::string> configured = services_.environment(kPublicFeedVariable);
  if (!configured || IsBlank(*configured)) return services_.default_public_container;
  const std::string_view container =
      common::text::TrimTrailingCharacters(TrimWhiteSpace(*configured), "/");
  if (!IsAbsoluteHttpUrl(container)) return std::nullopt;
  if (common::text::EndsWithIgnoreCase(container, "/flat2") ||
      common::text::EndsWithIgnoreCase(container, "/v3-flatcontainer")) {
    return std::string(container) + "/";
  }
  return std::string(container) + std::string(kPrivateContainerSuffix);
}

bool NupkgFeedFetcher::IsPublicFeedRedirected() const {
  const std::optional<std::string> container = ResolvePublicFlatContainer();
  return container &&
         !common::text::EqualsIgnoreCase(*container, services_.default_public_container);
}

std::chrono::milliseconds NupkgFeedFetcher::ComputeDelay(
    std::optional<std::string_view> retry_after, int attempt) const {
  if (retry_after) {
    if (const std::optional<net::RetryAfter> parsed = net::ParseRetryAfter(*retry_after)) {
      if (parsed->is_delay() && parsed->delay() > std::chrono::seconds{0}) {
        // Compared in seconds: a delay of many years does not fit in milliseconds.
        return milliseconds{std::min(parsed->delay(), kRetryAfterCap)};
      }
      if (parsed->is_date()) {
        const long long now_ms = (services_.clock->UtcNowTicks() - common::time::kUnixEpochTicks) /
                                 common::time::kTicksPerMillisecond;
        const long long until_ms =
            static_cast<long long>(parsed->date().time_since_epoch().count()) * 1000 - now_ms;
        if (until_ms > 0) return std::min(milliseconds{until_ms}, milliseconds{kRetryAfterCap});
      }
    }
  }
  const int doublings = std::max(attempt, 1) - 1;
  const milliseconds base =
      doublings >= 5
          ? milliseconds{kBackoffCap}
          : std::min<milliseconds>(milliseconds{kBackoffBase} * (1LL << doublings), kBackoffCap);
  constexpr std::uint64_t kUnitSteps = 1ULL << 53;
  const double r =
      static_cast<double>(services_.random->Below(kUnitSteps)) / static_cast<double>(kUnitSteps);
  return milliseconds{std::llround(static_cast<double>(base.count()) * (0.75 + 0.5 * r))};
}

std::optional<std::string> NupkgFeedFetcher::BuildPrivateDownloadUrl(std::string_view package_id,
                                                                     std::string_view version,
                                                                     std::string_view feed_base) {
  if (!SegmentsUsable(package_id, version) || IsBlank(feed_base)) return std::nullopt;
  const std::string container =
      std::string(common::text::TrimTrailingCharacters(TrimWhiteSpace(feed_base), "/")) +
      std::string(kPrivateContainerSuffix);
  return PackageUrlInContainer(container, package_id, version);
}

std::string NupkgFeedFetcher::ResolvePrivateFeedBase(std::string_view feed_url) {
  if (IsBlank(feed_url)) return "";
  std::string_view base = common::text::TrimTrailingCharacters(TrimWhiteSpace(feed_url), "/");
  constexpr std::string_view kServiceIndex = "/index.json";
  if (base.size() > 10 && common::text::EndsWithIgnoreCase(base, kServiceIndex)) {
    base = common::text::TrimTrailingCharacters(base.substr(0, base.size() - kServiceIndex.size()),
                                                "/");
  }
  return std::string(base);
}

bool NupkgFeedFetcher::IsPrivateFeedId(std::string_view package_id) {
  if (package_id.empty()) return false;
  if (common::text::EqualsIgnoreCase(package_id, kPrivateId)) return true;
  return std::ranges::any_of(kPrivateIdPrefixes, [package_id](std::string_view prefix) {
    return !prefix.empty() && common::text::StartsWithIgnoreCase(package_id, prefix);
  });
}

bool NupkgFeedFetcher::IsLibraryFeedId(std::string_view package_id) {
  return package_id.size() > 3 && common::text::StartsWithIgnoreCase(package_id, kLibraryPrefix);
}

bool NupkgFeedFetcher::IsRetryableStatus(int status_code) {
  switch (status_code) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::string NupkgFeedFetcher::Normalize(std::string_view digest) {
  std::string_view text = TrimWhiteSpace(digest);
  if (text.size() >= 7 && common::text::StartsWithIgnoreCase(text, "sha256:")) {
    text = TrimWhiteSpace(text.substr(7));
  }
  return std::string(text);
}

void NupkgFeedFetcher::TryDelete(const std::filesystem::path& path) {
  try {
    const fs::file_type type = common::fs::Files().Status(path).type();
    if (type == fs::file_type::regular || type == fs::file_type::symlink) {
      common::fs::Files().Remove(path);
    }
  } catch (const fs::filesystem_error&) {
    // The fetch's own outcome is what the caller hears about.
  }
}

bool NupkgFeedFetcher::IsPlainPathSegment(std::string_view text) {
  // The containment rule of every name that comes from a package: read as Windows reads it,
  // so "C:x" is rooted (drive-relative) and refused.
  if (!common::archive::IsSinglePathSegment(text)) return false;
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace morvantel::core::feed
