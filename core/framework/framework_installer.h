#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/trust/extracted_digests.h"
#include "core/framework/framework_downloader.h"
#include "core/framework/framework_install_services.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/pool_placement.h"
#include "core/framework/rollback_list.h"
#include "core/framework/staged_pool.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/options/framework_install_options.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

// Puts one instance's framework on disk from the release store: the latest package of
// every requested category, store signatures checked before anything is unpacked (a
// package is refused when no store key is pinned to check it against), each package's
// signed version the one the store announced, no release older than the installed one
// unless the operator asked for it by name, one version across all categories, recipes materialised
// from the package feed, the NuGet pool, the three host directories swapped with an undo each, the
// pool ledger and the two version markers. A failure undoes what the run changed (host directories,
// pool, markers) and removes its staging folders before it is passed on.
//
// The pool is assembled beside the live one and moved in only after every category has
// passed its checks, so that a release that fails part way never leaves its packages in
// the pool the hosts load from.
class FrameworkInstaller {
 public:
  static constexpr int kBackupsToKeep = 3;

  // The client is shared with the caller and also reaches the package feed; a missing token
  // counts as "". Throws common::errors::ArgumentNullError ("http") for a null client and
  // ("services") for services without their clock, or a feed without its clock or random
  // source.
  FrameworkInstaller(std::shared_ptr<net::HttpClient> http, std::optional<std::string> bearer_token,
                     FrameworkInstallServices services);

  // One install run (see the class comment). Throws common::errors::ArgumentError
  // ("options") for a blank InstallPath or no category; errors::
  // FrameworkAlreadyInstalledException for an installed version without OverwriteExisting;
  // errors::InstallationAbortedException for every refusal of the run and of the parts it
  // calls (download failures other than its own become code 6 "Framework download
  // orchestration failed: ..."); extraction and file-system errors unchanged.
  FrameworkInstallResult RunAsync(const FrameworkInstallOptions& options,
                                  logging::ProgressSink* log, std::stop_token cancellation = {});

  // The Framework payload carries its platform-owned assemblies ("Morvantel.*") twice, flat
  // in Binaries and inside its packages under the chosen "lib/<tfm>/": both must name the
  // same set, else errors::InstallationAbortedException code 6. Skipped with a line when
  // Binaries has none, silently when there are no packages.
  static void VerifyPlatformAssemblyCoverage(const std::filesystem::path& package_dir,
                                             const std::filesystem::path& binaries_dir,
                                             std::string_view version, logging::ProgressSink* log);
  // The assemblies that are not Morvantel-owned must come in one channel at least: the
  // payload (Binaries/NugetLibs, Binaries/runtimes, foreign flat assemblies) or foreign
  // packages declared by the manifest. Neither: errors::InstallationAbortedException code 6.
  static void ResolveForeignClosureChannel(
      const std::filesystem::path& binaries_dir,
      const std::vector<serialization::FrameworkManifestNuGetPackage>& declared_packages,
      logging::ProgressSink* log);

  // The "version" of "<version dir>/framework.version"; nothing when there is none.
  static std::optional<std::string> ReadCurrentVersion(const std::filesystem::path& version_dir);

  // The declared packages that the layout routes, in layout order (a package routed twice
  // is listed twice); a route to an undeclared id and version is code 6.
  static std::vector<serialization::FrameworkManifestNuGetPackage> ResolveLayoutPackages(
      const serialization::FrameworkPackageManifest& manifest,
      const serialization::FrameworkManifestPayloadLayout& layout);
  // Files in the folder and all below it; 0 for a missing folder.
  static std::int64_t CountFiles(const std::filesystem::path& directory);
  // "*.dll" directly in the folder that are not platform-owned; 0 for a missing folder.
  static std::int64_t CountFlatForeignAssemblies(const std::filesystem::path& directory);
  // "Morvantel", "Morvantel.*" and "MV_*", ASCII case ignored; false for none or "".
  static bool IsMorvantelOwnedPackageId(std::optional<std::string_view> package_id);
  // Platform-owned and not "MV_*": in effect the "Morvantel."-prefixed names.
  static bool IsCrossChannelComparable(std::string_view file_name);

 private:
  struct UnpackedCategory {
    FrameworkCategoryKind Kind;
    std::string Name;
    std::filesystem::path UnpackDir;
    serialization::FrameworkPackageManifest Manifest;
    // The package's files below the unpack folder, hashed as they were unpacked.
    common::trust::FileDigests Files;
  };
  // Everything one run works with besides the options.
  struct Run {
    const FrameworkInstallOptions& Options;
    InstanceFrameworkPaths Paths;
    std::filesystem::path Staging;
    StagedPool Pool;
    RollbackList Rollback;
    std::vector<PoolPlacement> Placements;
    std::string Version;
    logging::ProgressSink* Log;
    std::stop_token Cancellation;
  };

  void InstallBody(Run& run, const std::filesystem::path& download_dir,
                   const std::optional<std::string>& previous_version,
                   std::vector<UnpackedCategory>& unpacked);
  FrameworkDownloads Download(const Run& run, const std::filesystem::path& download_dir);
  // Each package's store signature, checked before anything is unpacked, and the version
  // its signed manifest declares against the one the store announced for it. A package of
  // another release is removed from the download directory, and the first such refusal is
  // raised once every package was judged.
  static void ProveAnnouncedReleases(const Run& run, const FrameworkDownloads& downloads);
  static std::optional<std::vector<std::uint8_t>> ChooseLegacyKey(const Run& run);
  UnpackedCategory Unpack(const Run& run, FrameworkCategoryKind kind,
                          const FrameworkPackageDownload& download,
                          const std::optional<std::vector<std::uint8_t>>& legacy_key);
  static std::string AgreedVersion(const std::vector<UnpackedCategory>& unpacked);
  void DeployCategory(Run& run, const UnpackedCategory& category);
  void InstallFrameworkPool(Run& run, const UnpackedCategory& category,
                            const std::filesystem::path& host_source);
  void EnsurePackagesPresent(
      const Run& run, const std::filesystem::path& package_dir,
      const std::vector<serialization::FrameworkManifestNuGetPackage>& packages);
  void PruneBackups(const Run& run);

  std::shared_ptr<net::HttpClient> http_;
  FrameworkInstallServices services_;
  FrameworkDownloader downloader_;
  feed::NupkgFeedFetcher feed_fetcher_;
};

}  // namespace morvantel::core::framework
