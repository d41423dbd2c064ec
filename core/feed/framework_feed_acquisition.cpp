/*
 * Works in two passes: the first walks the whole declared list, refuses names that cannot become a
 * file of the package directory and sorts the packages into present and missing; the second
 * downloads the missing ones. Nothing is fetched until every name has passed, so a bad last entry
 * stops the run before the first request. A fetch that does not end in a downloaded file becomes
 * an abort whose text depends on the fetch status. Only the files outlive the call, so a second
 * run counts what a failed one had already fetched as present.
 */
#include "core/feed/framework_feed_acquisition.h"

#include <cstddef>
#include <optional>

#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/windows_names.h"
#include "common/text/grouped_number.h"
#include "common/text/unicode_text.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/http_errors.h"

namespace morvantel::core::feed {

namespace {

namespace fs = std::filesystem;

constexpr int kPackageErrorCode = 6;
constexpr int kProgressEvery = 10;

using common::text::GroupedNumber;

// Keeps the letter case the manifest declares, although the download URL is built in lower case:
// id "Foo.Bar" and version "1.2.0" give "Foo.Bar.1.2.0.nupkg". The existence check and the
// download must agree on this name, or a fetched file would not be found by the next run.
std::string LocalFileName(const NuGetPackageExpectation& package) {
  return package.Id + "." + package.Version + ".nupkg";
}

// For messages only. It also describes names that have just been refused, so control characters
// are escaped before they get into an error text.
std::string Identity(const NuGetPackageExpectation& package) {
  return "'" + common::text::EscapeControlCharacters(package.Id) + "' " +
         common::text::EscapeControlCharacters(package.Version);
}

using logging::ReportTo;

// Each branch throws, so the download loop can rely on a downloaded package after the call. The
// status picks the advice: NotFound says a retry cannot help, NotConfigured names the missing key,
// and the default branch suggests another run.
[[noreturn]] void AbortFor(const NuGetPackageExpectation& package, const NupkgFetchResult& result) {
  const std::string message = result.Message.value_or("");
  const std::string dependency = "Framework dependency " + Identity(package);
  switch (result.Status) {
    case NupkgFetchStatus::NotFound:
      throw errors::InstallationAbortedException(
          kPackageErrorCode,
          dependency +
              " is DECLARED by this release's manifest.packages[] but the feed answered 404. The "
              "release and the feed disagree — the framework was published without pushing this "
              "package — so retrying the install cannot help; the framework has to be "
              "re-published. " +
              message);
    case NupkgFetchStatus::NotConfigured:
      throw errors::InstallationAbortedException(
          kPackageErrorCode,
          dependency +
              " is served only by the private feed and this installer holds no read-scope feed "
              "key, so it cannot be downloaded. The framework payload declares its dependencies "
              "by identity and carries no bytes for them, so the install cannot continue: every "
              "host resolves its assemblies from Version/Current/Nugets, and proceeding would "
              "produce a clean install that fails at assembly resolution the first time a "
              "service starts. " +
              message);
    default:
      throw errors::InstallationAbortedException(
          kPackageErrorCode,
          dependency +
              " could not be downloaded: the feed was unreachable or answered a status this "
              "installer cannot use. Unlike the two failures above this one is transient — "
              "check connectivity to the feed and run the install again. " +
              message);
  }
}

}  // namespace

std::string FeedAcquisitionResult::ToString() const {
  return "FeedAcquisitionResult { AlreadyPresent = " + std::to_string(AlreadyPresent) +
         ", Downloaded = " + std::to_string(Downloaded) +
         ", DownloadedBytes = " + std::to_string(DownloadedBytes) + " }";
}

std::ostream& operator<<(std::ostream& out, const FeedAcquisitionResult& result) {
  return out << result.ToString();
}

FeedAcquisitionResult FrameworkFeedAcquisition::EnsurePackagesPresentAsync(
    net::HttpClient* http, const std::filesystem::path& package_dir,
    const std::optional<std::vector<NuGetPackageExpectation>>& expected_packages,
    std::string_view private_feed_url, std::string_view anonymous_mount_url,
    std::string_view feed_key, logging::ProgressSink* sink, std::stop_token cancellation,
    const NupkgFeedFetcher& fetcher) {
  // Both arguments are checked before the directory is created, so a wrong call leaves nothing on
  // disk.
  if (http == nullptr) throw common::errors::ArgumentNullError("http");
  if (!expected_packages) throw common::errors::ArgumentNullError("expectedPackages");
  common::fs::Files().CreateFolders(package_dir);

  std::int32_t present = 0;
  // Points into expected_packages, which has to stay unchanged until the download loop is done.
  // Declaration order is kept.
  std::vector<const NuGetPackageExpectation*> missing;
  for (const NuGetPackageExpectation& package : *expected_packages) {
    // The manifest names the file; it must not name one outside the package directory,
    // not even to look whether it exists.
    if (!NupkgFeedFetcher::IsPlainPathSegment(package.Id) ||
        !NupkgFeedFetcher::IsPlainPathSegment(package.Version)) {
      throw errors::InstallationAbortedException(
          kPackageErrorCode, "Framework dependency " + Identity(package) +
                                 " cannot be stored in the package directory: the package id "
                                 "and the version must each be a single path segment.");
    }
    // Nor one Windows would write elsewhere: "CON.1.0.nupkg" is the console device.
    const std::string file = LocalFileName(package);
    // The complete file name is judged, not the id alone, because that is the name Windows would
    // be asked to create.
    if (const std::optional<common::fs::WindowsNameFinding> finding =
            common::fs::JudgeWindowsNameToMake(file)) {
      throw errors::InstallationAbortedException(
          kPackageErrorCode, "Framework dependency " + Identity(package) +
                                 " cannot be stored in the package directory: its file " +
                                 common::fs::DescribeWindowsNameFinding(
                                     *finding, file, common::fs::WindowsNameKind::kFile));
    }
    // Present in any letter case: on Windows that is the same file.
    if (common::fs::Files().Exists(package_dir /
                                   common::fs::PathFromUtf8(LocalFileName(package)))) {
      ++present;
    } else {
      missing.push_back(&package);
    }
  }

  if (missing.empty()) {
    ReportTo(sink, "Framework dependencies: all " + std::to_string(present) +
                       " declared package(s) travelled inside the payload; nothing to download.");
    // With an empty list this path is taken too, and the result is all zeros.
    return {present, 0, 0};
  }
  const std::string missing_count = std::to_string(missing.size());
  ReportTo(sink, "Framework dependencies: " + std::to_string(present) +
                     " package(s) came with the payload, " + missing_count +
                     " will be fetched from the NuGet feed" +
                     DescribeFeed(private_feed_url, anonymous_mount_url, feed_key) + ".");

  std::int32_t downloaded = 0;
  std::int64_t total_bytes = 0;
  for (const NuGetPackageExpectation* package : missing) {
    // Stops between two packages; the same token goes to the fetcher for a stop during a transfer.
    if (cancellation.stop_requested()) {
      throw net::HttpCancelledError("The package download was cancelled.");
    }
    const fs::path destination = package_dir / common::fs::PathFromUtf8(LocalFileName(*package));
    // The fetcher gets no sink, so its line for each file and its retry lines stay out of the log;
    // the summary below reports progress instead. A digest mismatch is thrown from here and does
    // not pass through AbortFor.
    const NupkgFetchResult result =
        fetcher.FetchAsync(http, package->Id, package->Version, destination, private_feed_url,
                           anonymous_mount_url, feed_key, package->Sha256, nullptr, cancellation);
    if (result.Status != NupkgFetchStatus::Downloaded) AbortFor(*package, result);
    ++downloaded;
    // An unreadable size adds 0, so the total may come out too low but never fails an install
    // whose files are in place.
    total_bytes += SafeLength(destination);
    // Reports each tenth package and the last one. With 23 missing the lines come at 10, 20 and
    // 23; with 20 they come at 10 and 20, the last only once because both conditions share one
    // report.
    if (downloaded % kProgressEvery == 0 ||
        static_cast<std::size_t>(downloaded) == missing.size()) {
      ReportTo(sink, "  fetched " + std::to_string(downloaded) + "/" + missing_count +
                         " package(s) (" + GroupedNumber(total_bytes) + " bytes)");
    }
  }

  ReportTo(sink, "Framework dependencies: " + std::to_string(downloaded) +
                     " package(s) downloaded (" + GroupedNumber(total_bytes) + " bytes), " +
                     std::to_string(present) +
                     " already present. Digests verified against manifest.packages[].");
  return {present, downloaded, total_bytes};
}

std::int64_t FrameworkFeedAcquisition::SafeLength(const std::filesystem::path& path) {
  return static_cast<std::int64_t>(common::fs::Files().TryFileSize(path).value_or(0));
}

std::string FrameworkFeedAcquisition::DescribeFeed(std::string_view private_feed_url,
                                                   std::string_view anonymous_mount_url,
                                                   std::string_view feed_key) {
  // Without a key the private feed is not named, since the fetcher then reads private ids from the
  // anonymous mount. Both addresses are shortened by the fetcher's own rule, so a mount given as
  // ".../nuget/index.json" is shown as ".../nuget".
  if (feed_key.empty()) {
    const std::string base = NupkgFeedFetcher::ResolvePrivateFeedBase(anonymous_mount_url);
    return base.empty() ? "" : " (anonymous mount " + base + ")";
  }
  const std::string base = NupkgFeedFetcher::ResolvePrivateFeedBase(private_feed_url);
  return base.empty() ? "" : " (" + base + ")";
}

}  // namespace morvantel::core::feed
