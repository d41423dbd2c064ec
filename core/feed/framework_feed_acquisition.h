#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/nuget_package_expectation.h"
#include "core/feed/nupkg_feed_fetcher.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"

namespace morvantel::core::feed {

struct FeedAcquisitionResult {
  std::int32_t AlreadyPresent = 0;   // declared packages already in the package directory
  std::int32_t Downloaded = 0;       // packages fetched by this call
  std::int64_t DownloadedBytes = 0;  // total size of the fetched files

  // "FeedAcquisitionResult { AlreadyPresent = 1, Downloaded = 2, DownloadedBytes = 3 }"
  std::string ToString() const;
  bool operator==(const FeedAcquisitionResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FeedAcquisitionResult& result);

// Makes sure every package a framework release declares stands in the payload's package
// directory before the pool is installed from it: what travelled inside the payload is
// counted, the rest is fetched from the NuGet feed one by one in declaration order. Digests
// of packages already present are checked later, by the pool installation.
class FrameworkFeedAcquisition final {
 public:
  FrameworkFeedAcquisition() = delete;

  // Throws common::errors::ArgumentNullError ("http", "expectedPackages") for a missing
  // client or list; errors::InstallationAbortedException code 6 for a package that cannot
  // be had (the message says whether running the install again can help) or whose id or
  // version would lead outside the package directory; NupkgIntegrityException, cancellation
  // and transfer errors unchanged. Packages fetched before a failure stay in the directory.
  static FeedAcquisitionResult EnsurePackagesPresentAsync(
      net::HttpClient* http, const std::filesystem::path& package_dir,
      const std::optional<std::vector<NuGetPackageExpectation>>& expected_packages,
      std::string_view private_feed_url, std::string_view anonymous_mount_url,
      std::string_view feed_key, logging::ProgressSink* sink, std::stop_token cancellation,
      const NupkgFeedFetcher& fetcher);

  // The file's length; 0 when it is missing or its attributes cannot be read.
  static std::int64_t SafeLength(const std::filesystem::path& path);
  // " (anonymous mount <base>)" without a key, " (<base>)" with one; "" when the base is
  // empty.
  static std::string DescribeFeed(std::string_view private_feed_url,
                                  std::string_view anonymous_mount_url, std::string_view feed_key);
};

}  // namespace morvantel::core::feed
