#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/trust/extracted_digests.h"
#include "core/framework/framework_install_services.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/pool_placement.h"
#include "core/framework/rollback_list.h"
#include "core/framework/staged_pool.h"
#include "core/logging/progress_sink.h"
#include "core/options/framework_install_options.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

// Installs an instance's framework from an offline payload archive ("payload.zip") with no
// store, no package feed and no network: the same pool, host directories, ledger and
// markers as the online road, with the version taken from "payload.version" and all four
// categories. A failure undoes what the run changed and removes its staging folders before
// it is passed on; a payload refused before anything was installed leaves the install root
// as it was.
class OfflineFrameworkLoader {
 public:
  static constexpr std::string_view kDefaultVersion = "v0.00.0";
  static constexpr std::string_view kSource = "offline-installed";
  static constexpr std::string_view kPortalPackageName = "MVPortal.mvpck";

  // Throws common::errors::ArgumentNullError ("services") for services without their clock.
  explicit OfflineFrameworkLoader(FrameworkInstallServices services);

  // Throws common::errors::ArgumentError for a blank archive path ("payloadZipPath") or
  // install root ("installPath"); errors::InstallationAbortedException code 6 for a missing
  // archive and every refusal of the payload; errors::FrameworkAlreadyInstalledException for
  // an installed version without the reinstall flag; FrameworkInstallCancelledError when
  // the token is cancelled: it is looked at before the work starts, between the entries of
  // the payload and of the packages it unpacks (and the pieces of a large entry), and before
  // each change under the install root (a host directory's swap, the hosts stopped for it,
  // the pool, the portal package, the markers); what the run made is taken back first.
  // A payload whose "payload.version" names a release older than the installed one is
  // refused before anything of it is unpacked (RefuseOlderRelease, code 6), unless
  // `requested_version` (the operator's --version, blank for none) names it; a payload
  // without a version of its own cannot be shown to be older and is not judged.
  FrameworkInstallResult LoadFromPayloadAsync(
      const std::filesystem::path& payload_zip_path, const std::filesystem::path& install_path,
      const common::instance_layout::InstanceName& instance_name, logging::ProgressSink* log,
      std::stop_token cancellation = {}, bool reinstall = false,
      std::string_view requested_version = {});

  // The first of "<folder holding the package folder>/manifest.json", "<Framework
  // folder>/manifest.json" and "<staging>/manifest.json" that exists; none is code 6.
  static std::filesystem::path ResolveOfflineManifestPath(
      const std::filesystem::path& staging_dir, const std::filesystem::path& framework_dir,
      const std::filesystem::path& package_dir);
  // The first "manifest.json" that exists in one of the folders; empty entries are skipped.
  static std::optional<std::filesystem::path> FindExistingManifest(
      const std::vector<std::filesystem::path>& directories);
  // "payload.version" without surrounding white space; "v0.00.0" when missing or blank.
  static std::string ReadPayloadVersion(const std::filesystem::path& staging_dir);
  // The version a "payload.version" text names (none for no file): without a byte-order
  // mark and surrounding white space; none when blank, and the payload's release is then
  // not known.
  static std::optional<std::string> MarkedPayloadVersion(
      const std::optional<std::string>& marker_text);
  // As FrameworkInstaller::ReadCurrentVersion.
  static std::optional<std::string> ReadCurrentVersion(const std::filesystem::path& version_dir);

 private:
  struct Run {
    InstanceFrameworkPaths Paths;
    std::filesystem::path Staging;
    std::filesystem::path PackageDir;
    StagedPool Pool;
    RollbackList Rollback;
    std::vector<PoolPlacement> Placements;
    std::string Version;
    std::vector<serialization::FrameworkManifestNuGetPackage> Declared;
    FrameworkInstallResult Result;
    logging::ProgressSink* Log;
    // Every file of the payload below the staging folder, hashed as it was unpacked.
    common::trust::FileDigests PayloadFiles = {};
    // The caller's: looked at before each change and between the entries unpacked.
    std::stop_token Cancellation = {};
  };

  // What unpacking the payload would write, "payload.version" and the manifests read from
  // the closed archive.
  static common::trust::UnpackPreview Preview(const std::filesystem::path& payload,
                                              const std::filesystem::path& staging,
                                              const std::stop_token& cancellation);
  common::trust::FileDigests Extract(const std::filesystem::path& payload,
                                     const std::filesystem::path& staging,
                                     const common::trust::UnpackPreview& preview,
                                     logging::ProgressSink* log,
                                     const std::stop_token& cancellation) const;
  // The text of the payload's "payload.version" as the preview read it.
  static std::optional<std::string> PayloadVersionText(const common::trust::UnpackPreview& preview);
  // The payload's release against the instance's, before anything of it is unpacked.
  static void RefuseOlderPayload(const InstanceFrameworkPaths& paths,
                                 const std::optional<std::string>& marker_text,
                                 std::string_view requested_version, logging::ProgressSink* log);
  // Proves every category's files against its manifest's digests before anything of the
  // payload is installed.
  static void ProveCategoryFiles(const Run& run);
  // Narrows the Framework manifest's digests to what the payload brings of it.
  static void KeepWhatTravels(const Run& run, serialization::FrameworkPackageManifest& manifest);
  // The files of the category by their path below its root; the Framework category's
  // packages may travel at the payload's top.
  static common::trust::FileDigests CategoryFiles(const Run& run, FrameworkCategoryKind kind);
  // The package folder: "NuGetPackages" at the top when there is one, else the Framework's.
  static std::filesystem::path PackageDirOf(const std::filesystem::path& staging);
  static bool PackagesAtTop(const std::filesystem::path& staging);
  // A file of the payload as its category sees it: "<category>/<name>" is the category's
  // "<name>"; with the packages at the top, "NuGetPackages/..." is the Framework's as it
  // is. The payload's own files ("payload.version", the portal package) belong to none.
  struct CategoryFile {
    FrameworkCategoryKind kind;
    std::string name;
  };
  static std::optional<CategoryFile> CategoryOf(std::string_view payload_name,
                                                bool packages_at_top);
  // The manifests, by their path in the payload, that may describe the category, in the
  // order they are looked for; the first that exists does.
  static std::vector<std::string> ManifestCandidates(FrameworkCategoryKind kind,
                                                     bool packages_at_top);
  static bool IsManifestCandidate(std::string_view payload_name);
  // How the payload's files are hashed as they are unpacked: each category's in the
  // algorithm its manifest declares, read from the closed payload first.
  static common::trust::DigestPlan DigestPlanOf(const common::trust::UnpackPreview& preview,
                                                const std::filesystem::path& staging);
  // The packages a recipe row routes must match the digests the category's manifest
  // declares for them.
  static void ProveRecipePackages(const Run& run, FrameworkCategoryKind kind,
                                  const std::filesystem::path& package_dir,
                                  const serialization::FrameworkManifestPayloadLayout& layout);
  // Where the category's manifest lies; nothing when it has none.
  static std::optional<std::filesystem::path> CategoryManifest(const Run& run,
                                                               FrameworkCategoryKind kind);
  void InstallBody(Run& run, const std::optional<std::string>& previous_version,
                   bool reinstall) const;
  void InstallPool(Run& run) const;
  void DeployCategory(
      Run& run, FrameworkCategoryKind kind,
      const std::optional<serialization::FrameworkManifestPayloadLayout>& framework_layout) const;
  void DeployFrameworkCategory(Run& run, const std::filesystem::path& host_source,
                               bool recipe) const;
  void PlacePortalPackage(Run& run) const;
  std::string PublicFeedHost() const;

  FrameworkInstallServices services_;
};

}  // namespace morvantel::core::framework
