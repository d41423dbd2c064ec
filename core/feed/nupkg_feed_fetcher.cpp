/*
 * Downloads one package file from a NuGet flat container and accepts it only when its SHA-256
 * digest matches. The id decides the route: public ids go to the public container, private ids to
 * the private feed when there is a key and otherwise to the anonymous mount, which library ids may
 * not use. Both routes meet in DownloadAsync, which hands the transfer and its retries to
 * net::FetchVerified and translates the outcome. Feed failures come back as results for the caller
 * to judge, while invalid arguments and digest mismatches are thrown. The injected services are
 * set once in the constructor and only read afterwards.
 */
#include "core/feed/nupkg_feed_fetcher.h"

#include <algorithm>
#include <utility>

#include "common/archive/contained_path.h"
#include "common/errors/argument_error.h"
#include "common/fs/path_text.h"
#include "common/net/url_resolution.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "core/net/credential_transport.h"
#include "core/net/http_status.h"
#include "core/net/verified_fetch.h"

namespace morvantel::core::feed {

namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;
using common::text::ToLowerInvariant;
using common::text::TrimWhiteSpace;
using std::chrono::milliseconds;

constexpr int kNotFound = 404;
constexpr int kForbidden = 403;

bool IsAbsoluteHttpUrl(std::string_view url) {
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

// "<container><id>/<version>/<id>.<version>.nupkg", all in lower case as the flat
// container serves it.
std::optional<std::string> PackageUrlInContainer(std::string_view container,
                                                 std::string_view package_id,
                                                 std::string_view version) {
  // The container has to end in a slash already, because the id is appended directly. Id "Foo.Bar"
  // with version "1.2.0-RC1" adds "foo.bar/1.2.0-rc1/foo.bar.1.2.0-rc1.nupkg".
  const std::string id = ToLowerInvariant(package_id);
  const std::string lower_version = ToLowerInvariant(version);
  std::string url = std::string(container) + id + "/" + lower_version + "/" +
                    ToLowerInvariant(id + "." + lower_version + ".nupkg");
  // Checking the finished URL catches a container made from a relative or malformed base, so
  // callers get no URL instead of a request that cannot work.
  if (!IsAbsoluteHttpUrl(url)) return std::nullopt;
  return url;
}

// Why the text cannot name a folder of the package directory or a segment of the feed's
// URL; nothing when it can.
std::optional<std::string> RefusedSegment(std::string_view what, std::string_view text) {
  // Tested first so that an empty value is reported as blank and not as a quoted nothing that is
  // no path segment.
  if (IsBlank(text)) return "the " + std::string(what) + " is blank";
  if (!NupkgFeedFetcher::IsPlainPathSegment(text)) {
    return "the " + std::string(what) + " '" + std::string(text) + "' is not a single path segment";
  }
  return std::nullopt;
}

// Reports only the first refusal: when both texts are bad, the message speaks of the package id.
std::optional<std::string> RefusedSegments(std::string_view package_id, std::string_view version) {
  if (auto refused = RefusedSegment("package id", package_id)) return refused;
  return RefusedSegment("version", version);
}

bool SegmentsUsable(std::string_view package_id, std::string_view version) {
  return !RefusedSegments(package_id, version);
}

using logging::ReportTo;

// Seconds with one decimal, rounded half up, as the retry line shows them.
std::string SecondsWithOneDecimal(milliseconds delay) {
  // Works in whole tenths to avoid floating point: 1250 ms gives (1250 + 50) / 100 = 13, shown as
  // "1.3", while 1249 ms gives 12, shown as "1.2". A negative delay counts as 0.
  const long long tenths = (std::max<long long>(delay.count(), 0) + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// A feed that turns away an anonymous reader may only be slow to see it as allowed; one
// that turns away a key has judged the key.
bool IsRetryableFeedAnswer(int status_code, bool key_sent) {
  // A 403 is therefore final once a key was sent. A 401 or 404 passes neither test and is final
  // with or without a key.
  return NupkgFeedFetcher::IsRetryableStatus(status_code) ||
         (status_code == kForbidden && !key_sent);
}

std::string AnnounceFeedRetry(const net::RetryNotice& notice) {
  return std::string(notice.name) + ": feed answered " + std::to_string(notice.answer.status_code) +
         ", retrying in " + SecondsWithOneDecimal(notice.delay) + "s (attempt " +
         std::to_string(notice.next_attempt) + "/" + std::to_string(notice.max_attempts) + ").";
}

// One policy serves the public, private and mount routes; what differs between them reaches the
// retry test as its key_sent argument.
constexpr net::FetchPolicy kFeedPolicy{.retry = NupkgFeedFetcher::kRetryPolicy,
                                       .retryable = &IsRetryableFeedAnswer,
                                       .announce = &AnnounceFeedRetry};

NupkgFetchResult TurnedAwayResult(const net::VerifiedFetchOutcome& outcome,
                                  const std::string& url) {
  const net::HttpResponseHead& head = outcome.answer;
  // A 404 keeps its own status because the acquisition step tells the operator something different
  // for it: the package is absent from the feed, so trying again is useless. Other refusals are
  // reported with the number of attempts made.
  if (head.status_code == kNotFound) {
    return NupkgFetchResult::Failed(NupkgFetchStatus::NotFound, url + " returned 404.");
  }
  return NupkgFetchResult::Unreachable(url + " returned " + std::to_string(head.status_code) + " " +
                                       std::string(net::ReasonPhraseOf(head)) + " after " +
                                       std::to_string(outcome.attempts) + " attempt(s).");
}

// The fetch's outcome as the feed's caller judges it; only a digest mismatch is raised.
NupkgFetchResult FetchResultOf(const net::VerifiedFetchOutcome& outcome,
                               const net::VerifiedFetchRequest& fetch,
                               logging::ProgressSink* sink) {
  using Kind = net::VerifiedFetchOutcome::Kind;
  // There is no default branch: a kind added to the enum without a case here would drop out of the
  // switch and be thrown as an integrity failure.
  switch (outcome.kind) {
    case Kind::kVerified:
      ReportTo(sink, "downloaded '" + fetch.name + "' sha256=" + outcome.sha256);
      return NupkgFetchResult::Downloaded(fetch.destination.string(), outcome.sha256);
    case Kind::kTurnedAway:
      return TurnedAwayResult(outcome, fetch.url);
    case Kind::kNoAnswer:
      return NupkgFetchResult::Unreachable(
          fetch.url + (outcome.timed_out ? std::string(" timed out.")
                                         : " could not be reached: " + outcome.reason));
    // Leaves the switch for the throw below; the other cases return.
    case Kind::kDigestMismatch:
      break;
  }
  throw NupkgIntegrityException(
      "'" + fetch.name + "' failed integrity verification: expected sha256=" +
      fetch.expected_sha256_hex + " but the downloaded bytes hashed to " + outcome.sha256 +
      ". The partial file was deleted and nothing was written to the destination.");
}

// Used only to name the gallery in an error message, so text that cannot be split as a URL is
// shown whole.
std::string DefaultGalleryHost(std::string_view default_container) {
  const std::optional<common::net::UrlParts> parts = common::net::SplitHttpUrl(default_container);
  return parts ? parts->host : std::string(default_container);
}

}  // namespace

NupkgFeedFetcher::NupkgFeedFetcher(FeedServices services) : services_(std::move(services)) {
  // Refusing missing services here lets the other methods use the clock, the random source and the
  // environment lookup without checking them again.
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
  if (IsBlank(common::fs::PathUtf8(destination_path))) {
    throw common::errors::ArgumentError("destinationPath", "A destination path is required.");
  }
  // A package that cannot be proven is never fetched, whatever feed would serve it.
  net::RefuseBlankDigest(Normalize(expected_sha256));
  const std::string identity = "'" + std::string(package_id) + "' " + std::string(version);
  // An id or version from a manifest must not steer the request to another path of the
  // feed or the file to another folder; one that cannot is named, not blamed on a feed URL.
  if (const std::optional<std::string> refused = RefusedSegments(package_id, version)) {
    // A refused name is returned as a result, not thrown, and no request has been made at this
    // point.
    return NupkgFetchResult::Unreachable("No download URL could be built for " + identity + " (" +
                                         *refused + ").");
  }

  const bool private_id = IsPrivateFeedId(package_id);
  // A public id takes this branch with or without a key; a private id needs one. What remains
  // below is a private id without a key.
  if (!private_id || !feed_key.empty()) {
    const std::optional<std::string> url = BuildDownloadUrl(package_id, version, private_feed_base);
    if (!url) {
      // The id and version have passed their checks, so the cause lies in the feed address. The
      // plain "." remains for a public container that resolves but still gives no usable URL.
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
    // Private ids skip this test on purpose, as their key is left for the HTTP client to refuse.
    // With a public id and the default gallery the key is already empty here, so there is nothing
    // to warn about.
    if (!private_id && !key.empty() && !net::MayCarryCredentials(*url)) {
      ReportTo(sink, "[warn] " + identity + ": the public feed " + net::PeerAddress(*url) +
                         " is plain HTTP on another machine, so the feed key is not sent; reading "
                         "it anonymously.");
      key = "";
    }
    return DownloadAsync(*http, *url, destination_path, key, expected_sha256, sink, cancellation);
  }

  // Must come before the mount is looked at, or a configured mount would be asked for a library
  // package. Only ids that IsPrivateFeedId accepts get this far.
  if (IsLibraryFeedId(package_id)) {
    return NupkgFetchResult::Failed(
        NupkgFetchStatus::NotConfigured,
        "'" + std::string(package_id) +
            "' is a Library package: it is read only from the credentialed private feed, and no "
            "read-scope feed key was supplied.");
  }
  // Reduced to its base first, so the mount may be configured either as a plain base or as its
  // service index.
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
  // The empty key makes DownloadAsync leave the credential header out.
  return DownloadAsync(*http, *url, destination_path, "", expected_sha256, sink, cancellation);
}

NupkgFetchResult NupkgFeedFetcher::DownloadAsync(net::HttpClient& http, const std::string& url,
                                                 const std::filesystem::path& destination,
                                                 std::string_view feed_key,
                                                 std::string_view expected_sha256,
                                                 logging::ProgressSink* sink,
                                                 std::stop_token cancellation) const {
  // The file name labels the transfer in progress lines, retry notices and the integrity error.
  const std::string file = destination.filename().string();
  net::VerifiedFetchRequest fetch{
      .url = url,
      .destination = destination,
      .expected_sha256_hex = Normalize(expected_sha256),
      .name = file,
      .time_limits = services_.transfer_time_limits,
      .cancellation = std::move(cancellation),
  };
  // An anonymous request carries no key header at all, not one with an empty value.
  if (!feed_key.empty()) {
    fetch.credential = net::HttpHeader{std::string(kFeedKeyHeader), std::string(feed_key)};
  }
  const net::VerifiedFetchOutcome outcome = net::FetchVerified(
      fetch, kFeedPolicy,
      {.http = &http, .clock = services_.clock, .jitter = services_.random, .progress = sink});
  return FetchResultOf(outcome, fetch, sink);
}

std::optional<std::string> NupkgFeedFetcher::BuildDownloadUrl(
    std::string_view package_id, std::string_view version,
    std::string_view private_feed_base) const {
  if (!SegmentsUsable(package_id, version)) return std::nullopt;
  // A private id is answered from the private feed base alone and never falls through to the
  // public container, even when no private URL can be built.
  if (IsPrivateFeedId(package_id)) {
    return BuildPrivateDownloadUrl(package_id, version, private_feed_base);
  }
  const std::optional<std::string> container = ResolvePublicFlatContainer();
  if (!container) return std::nullopt;
  return PackageUrlInContainer(*container, package_id, version);
}

std::optional<std::string> NupkgFeedFetcher::ResolvePublicFlatContainer() const {
  // Read again on each call, so a changed variable takes effect with the next package.
  const std::optional<std::string> configured = services_.environment(kPublicFeedVariable);
  // An unset or blank variable means the default, which is returned as it stands and so has to
  // bring its own trailing slash.
  if (!configured || IsBlank(*configured)) return services_.default_public_container;
  const std::string_view container =
      common::text::TrimTrailingCharacters(TrimWhiteSpace(*configured), "/");
  // A value that was set but is malformed gives nothing instead of the default, so a typing error
  // cannot quietly send requests to the gallery.
  if (!IsAbsoluteHttpUrl(container)) return std::nullopt;
  // An address that already names a flat container only gets its slash back: ".../FLAT2" becomes
  // ".../FLAT2/". Any other address is taken as a feed base and gets the container suffix.
  if (common::text::EndsWithIgnoreCase(container, "/flat2") ||
      common::text::EndsWithIgnoreCase(container, "/v3-flatcontainer")) {
    return std::string(container) + "/";
  }
  return std::string(container) + std::string(kPrivateContainerSuffix);
}

bool NupkgFeedFetcher::IsPublicFeedRedirected() const {
  // Compares the resolved container, not the variable, so configuring the default gallery
  // explicitly does not count as a redirect and does not release the key to it. An unusable
  // setting gives false.
  const std::optional<std::string> container = ResolvePublicFlatContainer();
  return container &&
         !common::text::EqualsIgnoreCase(*container, services_.default_public_container);
}

std::optional<std::string> NupkgFeedFetcher::BuildPrivateDownloadUrl(std::string_view package_id,
                                                                     std::string_view version,
                                                                     std::string_view feed_base) {
  if (!SegmentsUsable(package_id, version) || IsBlank(feed_base)) return std::nullopt;
  // Trailing slashes are removed first so that the suffix joins in the same way whether or not the
  // base was written with one.
  const std::string container =
      std::string(common::text::TrimTrailingCharacters(TrimWhiteSpace(feed_base), "/")) +
      std::string(kPrivateContainerSuffix);
  return PackageUrlInContainer(container, package_id, version);
}

std::string NupkgFeedFetcher::ResolvePrivateFeedBase(std::string_view feed_url) {
  if (IsBlank(feed_url)) return "";
  std::string_view base = common::text::TrimTrailingCharacters(TrimWhiteSpace(feed_url), "/");
  constexpr std::string_view kServiceIndex = "/index.json";
  // "/index.json" has 11 characters, so the substr below cannot run past the start.
  // ".../nuget/index.json/" loses its slash, then the 11 characters, and ends as ".../nuget"; a
  // bare "/index.json" ends empty, which callers treat as not configured.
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
    // An empty prefix would match every id and turn all packages into private ones, hence the
    // guard.
    return !prefix.empty() && common::text::StartsWithIgnoreCase(package_id, prefix);
  });
}

bool NupkgFeedFetcher::IsLibraryFeedId(std::string_view package_id) {
  // An id of three characters or fewer is ruled out before the prefix is compared.
  return package_id.size() > 3 && common::text::StartsWithIgnoreCase(package_id, kLibraryPrefix);
}

bool NupkgFeedFetcher::IsRetryableStatus(int status_code) {
  // Request timeout, too many requests and the server errors that tend to pass. Other codes, 501
  // among them, count as final answers here.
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
  // "sha256:" has 7 characters. " SHA256: ab12 " is trimmed, loses the prefix and is trimmed again
  // to "ab12"; a bare "sha256:" becomes empty and so counts as a blank digest. The letter case of
  // the digits is left alone.
  if (text.size() >= 7 && common::text::StartsWithIgnoreCase(text, "sha256:")) {
    text = TrimWhiteSpace(text.substr(7));
  }
  return std::string(text);
}

bool NupkgFeedFetcher::IsPlainPathSegment(std::string_view text) {
  // The containment rule of every name that comes from a package: read as Windows reads it,
  // so "C:x" is rooted (drive-relative) and refused.
  if (!common::archive::IsSinglePathSegment(text)) return false;
  // Besides separators, this refuses characters that would change the meaning of the URL: "?"
  // starts a query, "#" a fragment, and "%" an escape such as "%2f", which a server may read as a
  // slash.
  return std::ranges::none_of(text, [](char c) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and fall under the 0x20
    // test; the cast keeps non-ASCII letters from being refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace morvantel::core::feed
