/*
 * Installs a framework version into an instance from one payload zip. The archive is first
 * previewed for its manifests and version marker, then unpacked into a staging folder while file
 * digests are collected, and those digests are compared with the manifests before anything under
 * the install root changes. One run object carries the paths, the digests, the staged package pool
 * and a list of undo actions through the remaining steps. Packages gather in the staged pool, the
 * categories are deployed, the pool joins the live one, and the version markers are written last.
 * A failure during these steps runs the undo actions before the staging folder is removed.
 */
#include "core/framework/offline_framework_loader.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/archive/contained_path.h"
#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/net/absolute_uri.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/exception_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/announced_release.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/framework_install_run.h"
#include "core/framework/framework_installer.h"
#include "core/framework/framework_manifest_validator.h"
#include "core/framework/host_files.h"
#include "core/framework/install_refusal.h"
#include "core/framework/install_swap.h"
#include "core/framework/instance_pool_router.h"
#include "core/framework/nuget_payload_layout.h"
#include "core/framework/package_file_proof.h"
#include "core/framework/payload_materializer.h"
#include "core/framework/release_path_checks.h"
#include "core/framework/version_markers.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;
using logging::ReportTo;

constexpr std::string_view kLoaderOwner = "[OfflineFrameworkLoader]";
// The Framework's package folder when it travels at the payload's top.
constexpr std::string_view kTopPackageFolder = "NuGetPackages";
constexpr std::string_view kPayloadVersionFile = "payload.version";

using common::fs::Files;

// The names go into the version marker. Listing every category without a check is sound because
// DeployCategory has by then accepted each one or refused the whole install.
std::vector<std::string> AllCategoryNames() {
  std::vector<std::string> names;
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    names.emplace_back(FrameworkCategoryName(kind));
  }
  return names;
}

}  // namespace

OfflineFrameworkLoader::OfflineFrameworkLoader(FrameworkInstallServices services)
    : services_(RequireInstallServices(std::move(services))) {}

// Returns only when the install has finished or failed, whatever its suffix suggests. The work is
// split into two guarded halves: a failure in the first has only the staging folder to clear,
// while one in the second must also undo changes under the install root.
FrameworkInstallResult OfflineFrameworkLoader::LoadFromPayloadAsync(
    const fs::path& payload_zip_path, const fs::path& install_path,
    const common::instance_layout::InstanceName& instance_name, logging::ProgressSink* log,
    std::stop_token cancellation, bool reinstall, std::string_view requested_version) {
  // A blank path is a mistake of the caller and raises ArgumentError, while a path that reaches
  // nothing is a refused install. These checks come before any folder is created, so they can
  // throw without cleaning up.
  if (common::text::IsBlank(common::fs::PathUtf8(payload_zip_path))) {
    throw common::errors::ArgumentError("payloadZipPath", "payloadZipPath is required.");
  }
  if (!host_files::ReachesEntry(payload_zip_path)) {
    RefuseInstall("Offline payload zip not found: " +
                  common::text::EscapeControlCharacters(payload_zip_path.string()));
  }
  if (common::text::IsBlank(common::fs::PathUtf8(install_path))) {
    throw common::errors::ArgumentError("installPath", "installPath is required.");
  }
  ThrowIfInstallCancelled(cancellation);

  // One stamp names both this run's staging folder and its staged pool. The folder above the
  // stamped one belongs to the instance and can hold the folders of other runs.
  const std::string stamp = common::time::FormatFolderStamp(services_.clock->UtcNowTicks());
  const auto paths = InstanceFrameworkPaths::For(install_path, instance_name);
  const fs::path instance_staging = common::instance_layout::OfflineStagingFolder(
      services_.temp_folder(), paths.InstallRoot, paths.InstanceName.Text());
  const fs::path staging = instance_staging / common::fs::PathFromUtf8(stamp);
  // The staging folder goes with the run however it ends, a refused or cut-short
  // extraction included; only a killed run leaves it, for the next run to remove.
  const auto remove_staging = [&] {
    // Removal goes from the inside out, because an outer folder can only go once the stamped
    // folder inside it has gone.
    InstallSwapHelper::TryDeleteDirectory(staging, *services_.errors);
    host_files::RemoveWhenPossible(instance_staging);  // only when no other run's folder is in it
    common::instance_layout::RemoveEmptiedStagingParents(services_.temp_folder());
  };
  // Declared outside the first guarded half because the second one needs both values.
  common::trust::FileDigests payload_files;
  std::string version;
  try {
    common::instance_layout::CreateProgramTempFolder(staging);
    // The preview has to precede the extraction for two reasons: it yields the manifests that
    // decide which digests to take, and it yields the version, so that an older payload is refused
    // before it is unpacked.
    const common::trust::UnpackPreview preview = Preview(payload_zip_path, staging, cancellation);
    const std::optional<std::string> marker_text = PayloadVersionText(preview);
    RefuseOlderPayload(paths, marker_text, requested_version, log);
    // The version judged is the version installed.
    version = MarkedPayloadVersion(marker_text).value_or(std::string(kDefaultVersion));
    payload_files = Extract(payload_zip_path, staging, preview, log, cancellation);
  } catch (...) {
    // The folders passed along are those this run may have written to so far. Here that is staging
    // alone; the later handler adds the install root.
    const std::exception_ptr failure = install_run::AsFrameworkInstallFailure(
        std::current_exception(), {staging}, services_.free_space);
    remove_staging();
    std::rethrow_exception(failure);
  }

  // The values are positional and must follow the order of the fields in Run. Those left empty are
  // filled on the way: the version just below, the package folder in InstallBody, the declared
  // packages in InstallPool, the placements in DeployCategory, and the undo list and the result by
  // several steps.
  Run run{paths,
          staging,
          {},
          StagedPool(paths.VersionDir, stamp),
          {},
          {},
          {},
          {},
          {},
          log,
          std::move(payload_files),
          cancellation};
  // Kept outside the guarded block because the closing log line names it too.
  std::optional<std::string> previous;
  try {
    run.Version = version;
    // The version is text taken from the payload, so it must pass as a folder name before the
    // install goes on to use it.
    install_run::RequireVersionFolderName(run.Version);
    // Nothing of the payload reaches the install root before its files are proven, and
    // before its paths are known to fit there.
    ProveCategoryFiles(run);
    JudgeStagedPayloadPaths(services_, paths, staging, PackageDirOf(staging));
    // The first change under the install root.
    ThrowIfInstallCancelled(cancellation);
    install_run::CreateFoldersWithUndo(paths.InstallRoot, run.Rollback);
    // Read before InstallBody, which writes new version markers; afterwards the version being
    // replaced could no longer be told from them.
    previous = ReadCurrentVersion(paths.VersionDir);
    InstallBody(run, previous, reinstall);
  } catch (...) {
    std::exception_ptr failure = install_run::AsFrameworkInstallFailure(
        std::current_exception(), {paths.InstallRoot, staging}, services_.free_space);
    // The undo actions end with the staged pool and the folders the run created.
    failure = install_run::RollBackAfter(failure, run.Rollback, kLoaderOwner, *services_.errors);
    remove_staging();
    std::rethrow_exception(failure);
  }
  ReportTo(log, install_run::InstalledLine(run.Version, previous, true));
  // The staged pool may go only now. Its set-aside folder holds the replaced portal package, which
  // the undo action would need for as long as the install could still fail.
  run.Pool.Discard(*services_.errors);
  remove_staging();
  run.Result.Version = run.Version;
  run.Result.Installed = true;
  return run.Result;
}

namespace {

// Must be called from inside a catch block, since it takes both its message and the nested cause
// from the exception being handled at that moment.
[[noreturn]] void ThrowExtractFailure() {
  throw InstallationAbortedException(
      kInstallFailed,
      "Offline payload extract failed: " + errors::ExceptionMessage(std::current_exception()),
      std::current_exception());
}

// The whole payload name is compared, so "Payload.Version" at the top matches and
// "Framework/payload.version" does not.
bool IsPayloadVersionFile(std::string_view payload_name) {
  return common::text::EqualsIgnoreCase(payload_name, kPayloadVersionFile);
}

}  // namespace

// Selects the entries whose contents are needed before unpacking: anything that could be a
// category manifest, and the version marker. A stop is caught ahead of the general handler;
// otherwise a cancelled run would be reported as a failed extraction.
common::trust::UnpackPreview OfflineFrameworkLoader::Preview(const fs::path& payload,
                                                             const fs::path& staging,
                                                             const std::stop_token& cancellation) {
  try {
    return common::trust::PreviewUnpack(
        payload, staging,
        [](std::string_view name) {
          return IsManifestCandidate(name) || IsPayloadVersionFile(name);
        },
        cancellation);
  } catch (const common::errors::StopRequestedError&) {
    throw FrameworkInstallCancelledError();
  } catch (...) {
    ThrowExtractFailure();
  }
}

// Unpacks the payload and returns the digests that ProveCategoryFiles and ProveRecipePackages
// later compare with the manifests. What is taken for each entry is decided by the plan, which is
// built from the preview and so must exist before the first entry is unpacked. Errors are mapped
// as in Preview.
common::trust::FileDigests OfflineFrameworkLoader::Extract(
    const fs::path& payload, const fs::path& staging, const common::trust::UnpackPreview& preview,
    logging::ProgressSink* log, const std::stop_token& cancellation) const {
  ReportTo(log, "Extracting offline payload.zip");
  try {
    return common::trust::ExtractZipWithDigests(payload, staging, true,
                                                DigestPlanOf(preview, staging), cancellation);
  } catch (const common::errors::StopRequestedError&) {
    throw FrameworkInstallCancelledError();
  } catch (...) {
    ThrowExtractFailure();
  }
}

// Gives the marker's raw bytes, or nothing when the payload has no marker. Trimming and the
// treatment of a blank marker are left to MarkedPayloadVersion.
std::optional<std::string> OfflineFrameworkLoader::PayloadVersionText(
    const common::trust::UnpackPreview& preview) {
  for (const auto& [name, bytes] : preview.read) {
    if (IsPayloadVersionFile(name)) return bytes;
  }
  return std::nullopt;
}

// A payload without a version of its own cannot be shown to be older than the instance:
// it installs as it always has, under the default version.
void OfflineFrameworkLoader::RefuseOlderPayload(const InstanceFrameworkPaths& paths,
                                                const std::optional<std::string>& marker_text,
                                                std::string_view requested_version,
                                                logging::ProgressSink* log) {
  const std::optional<std::string> release = MarkedPayloadVersion(marker_text);
  if (!release) return;
  RefuseOlderRelease(InstalledReleaseTag(paths.VersionDir, ReadCurrentVersion(paths.VersionDir)),
                     *release, requested_version, log, ReleaseOrigin::kOfflinePayload);
}

// The folder at the top wins when both places exist. The second path is returned without a check
// that it is there, so callers must test the result with ReachesFolder before relying on it.
fs::path OfflineFrameworkLoader::PackageDirOf(const fs::path& staging) {
  return host_files::ReachesFolder(staging / kTopPackageFolder)
             ? staging / kTopPackageFolder
             : staging / "Framework" / "NuGetPackages";
}

// Looks at the unpacked folders, so it can only be asked after extraction. DigestPlanOf has to
// answer the same question earlier and does so from the entry names.
bool OfflineFrameworkLoader::PackagesAtTop(const fs::path& staging) {
  return PackageDirOf(staging) == staging / kTopPackageFolder;
}

// Turns a payload name into a category and a name relative to that category's manifest.
// "Framework/Binaries/a.dll" becomes Framework with "Binaries/a.dll". With the packages at the
// top, "NuGetPackages/a.nupkg" also belongs to Framework but keeps its full name, because the
// manifest then lies beside that folder. Names outside these folders give nothing, and the
// comparison is case-sensitive.
std::optional<OfflineFrameworkLoader::CategoryFile> OfflineFrameworkLoader::CategoryOf(
    std::string_view payload_name, bool packages_at_top) {
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    // The slash is part of the prefix so that a folder whose name merely begins with a category's
    // name is not taken for that category.
    const std::string prefix = std::string(FrameworkCategoryName(kind)) + "/";
    if (payload_name.starts_with(prefix)) {
      return CategoryFile{kind, std::string(payload_name.substr(prefix.size()))};
    }
  }
  if (packages_at_top && payload_name.starts_with(std::string(kTopPackageFolder) + "/")) {
    return CategoryFile{FrameworkCategoryKind::Framework, std::string(payload_name)};
  }
  return std::nullopt;
}

// The order matters, since callers stop at the first candidate they find. Only the Framework has
// two places for its manifest; other categories have just the one in their own folder.
std::vector<std::string> OfflineFrameworkLoader::ManifestCandidates(FrameworkCategoryKind kind,
                                                                    bool packages_at_top) {
  const std::string own = std::string(FrameworkCategoryName(kind)) + "/manifest.json";
  if (kind != FrameworkCategoryKind::Framework) return {own};
  // The manifest beside the package folder first, as the Framework's manifest is resolved.
  if (packages_at_top) return {"manifest.json", own};
  return {own, "manifest.json"};
}

bool OfflineFrameworkLoader::IsManifestCandidate(std::string_view payload_name) {
  // Both layouts are tried because this runs while the entries are still being previewed, before
  // it is known where the packages lie. More manifests may therefore be read than are used;
  // DigestPlanOf picks among them once it has all the names.
  for (bool packages_at_top : {false, true}) {
    for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
      for (const std::string& candidate : ManifestCandidates(kind, packages_at_top)) {
        if (candidate == payload_name) return true;
      }
    }
  }
  return false;
}

// Builds the function that tells the extraction which digests to take for an entry. Each
// category's declared algorithm comes from its first manifest candidate found in the preview. An
// entry that belongs to no category gets an empty set, so no digest is asked for it.
common::trust::DigestPlan OfflineFrameworkLoader::DigestPlanOf(
    const common::trust::UnpackPreview& preview, const fs::path& staging) {
  const bool packages_at_top =
      std::any_of(preview.names.begin(), preview.names.end(), [](const std::string& name) {
        return name.starts_with(std::string(kTopPackageFolder) + "/");
      });
  std::map<FrameworkCategoryKind, std::optional<common::trust::DigestAlgorithm>> declared;
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    // Every category gets an entry even without a manifest, which is what lets the lookup with
    // at() in the returned function succeed for any kind CategoryOf reports.
    declared[kind] = std::nullopt;
    for (const std::string& candidate : ManifestCandidates(kind, packages_at_top)) {
      const auto manifest = preview.read.find(candidate);
      if (manifest == preview.read.end()) continue;
      declared[kind] = PackageFileProof::DeclaredAlgorithmBeforeUnpacking(
          manifest->second, staging / common::fs::PathFromUtf8(candidate));
      break;
    }
  }
  // The map is moved into the function rather than referenced, because the function is used after
  // this method has returned.
  return [declared = std::move(declared), packages_at_top](std::string_view name) {
    const std::optional<CategoryFile> file = CategoryOf(name, packages_at_top);
    if (!file) return std::set<common::trust::DigestAlgorithm>{};
    return PackageFileProof::DigestsToTake(file->name, declared.at(file->kind));
  };
}

// Narrows the payload's digests to one category and renames them relative to its manifest, so that
// they can be matched with the names the manifest declares.
common::trust::FileDigests OfflineFrameworkLoader::CategoryFiles(const Run& run,
                                                                 FrameworkCategoryKind kind) {
  const bool packages_at_top = PackagesAtTop(run.Staging);
  common::trust::FileDigests files;
  for (const auto& [name, digest] : run.PayloadFiles) {
    std::optional<CategoryFile> file = CategoryOf(name, packages_at_top);
    if (file && file->kind == kind) files.emplace(std::move(file->name), digest);
  }
  return files;
}

// Searches the unpacked files in the same candidate order DigestPlanOf used on the preview. Both
// must pick the same manifest, or the digests taken could be of another algorithm than the one the
// manifest declares.
std::optional<fs::path> OfflineFrameworkLoader::CategoryManifest(const Run& run,
                                                                 FrameworkCategoryKind kind) {
  for (const std::string& candidate : ManifestCandidates(kind, PackagesAtTop(run.Staging))) {
    if (host_files::ReachesEntry(run.Staging / common::fs::PathFromUtf8(candidate)))
      return run.Staging / common::fs::PathFromUtf8(candidate);
  }
  return std::nullopt;
}

// Without a "Framework" folder the payload brings only the Framework's packages, and only
// they are installed: the digests of its other files have nothing to prove.
void OfflineFrameworkLoader::KeepWhatTravels(const Run& run,
                                             serialization::FrameworkPackageManifest& manifest) {
  if (host_files::ReachesFolder(run.Staging / "Framework") || !manifest.Checksum ||
      !manifest.Checksum->Files) {
    return;
  }
  serialization::TextMap packages;
  // Slashes and case are evened out only for the test; the entry is kept under its original name.
  // A name such as "nugetpackages\a.nupkg" stays, while "Binaries/a.dll" is dropped.
  for (const auto& [name, digest] : *manifest.Checksum->Files) {
    if (common::text::StartsWithIgnoreCase(common::archive::ToForwardSlashes(name),
                                           std::string(kTopPackageFolder) + "/")) {
      packages.Set(name, digest);
    }
  }
  manifest.Checksum->Files = std::move(packages);
}

// Compares the digests collected during extraction with each category's manifest. It covers the
// whole payload before InstallBody starts, so a mismatch in the last category is found while there
// is still nothing to undo in the install root.
void OfflineFrameworkLoader::ProveCategoryFiles(const Run& run) {
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    const std::optional<fs::path> manifest_path = CategoryManifest(run, kind);
    // A payload without the manifest is refused where the manifest is needed.
    if (!manifest_path) continue;
    const std::optional<std::string> bytes = common::fs::TryReadWholeFile(*manifest_path);
    if (!bytes) continue;
    // The Framework manifest's own warnings come when it is validated, later on.
    logging::ProgressSink* log = kind == FrameworkCategoryKind::Framework ? nullptr : run.Log;
    serialization::FrameworkPackageManifest manifest =
        FrameworkManifestValidator::ParseManifest(*bytes, *manifest_path, log);
    if (kind == FrameworkCategoryKind::Framework) KeepWhatTravels(run, manifest);
    PackageFileProof::Verify("Offline payload " + std::string(FrameworkCategoryName(kind)),
                             CategoryFiles(run, kind), manifest,
                             /*feed_brings_packages=*/false, run.Log);
  }
}

// The stop token is looked at before each change of the install (and between the entries
// of the packages it unpacks): a stop ends the install there, and the undo takes back what
// it made.
void OfflineFrameworkLoader::InstallBody(Run& run,
                                         const std::optional<std::string>& previous_version,
                                         bool reinstall) const {
  // Comes first so that a version already in place is dealt with, by refusal or by clearing it for
  // a reinstall, before this run creates folders beside it.
  install_run::RefuseOrClearInstalledVersion(run.Paths, run.Version, reinstall, run.Log);
  install_run::WarnAboutLegacyPool(run.Paths, run.Log);
  install_run::CreateFoldersWithUndo(run.Paths.CurrentDir, run.Rollback);

  const fs::path framework_dir = run.Staging / "Framework";
  run.PackageDir = PackageDirOf(run.Staging);
  // Either folder alone is enough to go on: a payload may bring just the packages at its top.
  // DeployCategory and DeployFrameworkCategory then judge the combinations more closely.
  if (!host_files::ReachesFolder(framework_dir) && !host_files::ReachesFolder(run.PackageDir)) {
    RefuseInstall("Offline payload contains neither Framework nor NuGetPackages directory.");
  }
  // The manifest beside the package folder is preferred. With packages at the top that is the one
  // in staging itself; otherwise it is the one in "Framework". The layout is read once here and
  // handed to the Framework's turn in the loop below.
  const std::optional<fs::path> layout_manifest =
      FindExistingManifest({run.PackageDir.parent_path(), framework_dir, run.Staging});
  const auto framework_layout =
      layout_manifest ? FrameworkPayloadMaterializer::ReadPayloadLayout(*layout_manifest, run.Log)
                      : std::nullopt;
  // The pool has to be filled before the loop, because the Framework category copies its prebuilt
  // files over it and uses the package list InstallPool records.
  if (host_files::ReachesFolder(run.PackageDir)) InstallPool(run);
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    ThrowIfInstallCancelled(run.Cancellation);
    DeployCategory(run, kind, framework_layout);
  }
  ThrowIfInstallCancelled(run.Cancellation);
  // Every category passed its checks: only now does the new pool join the live one.
  run.Pool.CommitInto(run.Paths.NugetsDir, run.Rollback);
  // The ledger needs the placements of all categories, so it can be written only after the loop
  // has collected them.
  install_run::WriteLedger(run.Paths, run.Placements, run.Rollback, run.Log, *services_.clock);
  ThrowIfInstallCancelled(run.Cancellation);
  PlacePortalPackage(run);
  ThrowIfInstallCancelled(run.Cancellation);
  // The markers come last, so the new version is not recorded as current until the pool, the
  // ledger and the portal package are in place.
  VersionMarkers::Write(
      run.Paths.VersionDir,
      install_run::BuildMarker(run.Version, AllCategoryNames(), std::string(kSource),
                               previous_version, run.Paths.InstanceName.Text(), *services_.clock),
      run.Rollback);
}

// Fills the staged pool from the payload's packages. The manifest checks and the assembly coverage
// check all come before the pool is created, so a refusal here has no staged pool to take back.
void OfflineFrameworkLoader::InstallPool(Run& run) const {
  const fs::path manifest_path =
      ResolveOfflineManifestPath(run.Staging, run.Staging / "Framework", run.PackageDir);
  const serialization::FrameworkPackageManifest manifest =
      FrameworkManifestValidator::LoadAndValidate(manifest_path, kDefaultVersion, std::nullopt,
                                                  run.Log);
  // NuGetPayloadLayout::Install checks packages against the list only when the list exists and is
  // not empty. Without this refusal an empty list would let every package through unchecked.
  if (!manifest.Packages || manifest.Packages->empty()) {
    RefuseInstall(
        "Offline payload manifest.json declares no NuGet packages, so the .nupkg files under "
        "NuGetPackages/ cannot be verified against anything. Refusing to install an unverifiable "
        "framework payload.");
  }
  FrameworkInstaller::VerifyPlatformAssemblyCoverage(
      run.PackageDir, InstancePoolRouter::ResolveBinariesDir(run.Staging / "Framework"),
      run.Version, run.Log);
  ThrowIfInstallCancelled(run.Cancellation);
  run.Pool.Create(run.Rollback, *services_.errors);
  // The packages go into the staged pool, not the live one, and the flag asks for their native
  // runtime assets as well.
  NuGetPayloadLayout::Install(run.PackageDir, run.Pool.Root(), manifest.Packages, run.Log, true,
                              run.Cancellation);
  // Kept for DeployFrameworkCategory, which passes the list on to ResolveForeignClosureChannel.
  run.Declared = *manifest.Packages;
  // Recorded here as well as in DeployFrameworkCategory, because a payload that has only the
  // package folder never reaches that method.
  run.Result.Directories[FrameworkCategoryKind::Framework] =
      run.Paths.CategoryDirectory(FrameworkCategoryKind::Framework).string();
}

// Handles one category from its staging folder: a recipe first gets its "Binaries" folder filled
// from packages, and then the result is deployed. The Framework goes into the staged pool, while
// the other categories are placed through DeployHostDirectory and add to the ledger's placements.
void OfflineFrameworkLoader::DeployCategory(
    Run& run, FrameworkCategoryKind kind,
    const std::optional<serialization::FrameworkManifestPayloadLayout>& framework_layout) const {
  const std::string name(FrameworkCategoryName(kind));
  const bool framework = kind == FrameworkCategoryKind::Framework;
  const fs::path category_dir = run.Staging / common::fs::PathFromUtf8(name);
  if (!host_files::ReachesFolder(category_dir)) {
    // With packages but no "Framework" folder there is nothing more to deploy, since InstallPool
    // has already staged the packages. For any other category a missing folder ends the install.
    if (framework && host_files::ReachesFolder(run.PackageDir)) return;
    RefuseInstall("Offline payload missing required category directory: " + name);
  }
  const auto layout = framework ? framework_layout
                                : FrameworkPayloadMaterializer::ReadPayloadLayout(
                                      category_dir / "manifest.json", run.Log);
  if (FrameworkPayloadMaterializer::RoutesPackages(layout)) {
    ReportTo(run.Log, "Materializing recipe payload for category: " + name);
    const fs::path package_dir = framework ? run.PackageDir : category_dir / "NuGetPackages";
    // The packages are proven before Materialize draws on them, so no file is produced from bytes
    // that do not match.
    ProveRecipePackages(run, kind, package_dir, *layout);
    ThrowIfInstallCancelled(run.Cancellation);
    Files().CreateFolders(category_dir / "Binaries");
    FrameworkPayloadMaterializer::Materialize(package_dir, category_dir / "Binaries", layout,
                                              run.Log, run.Cancellation);
  }
  // Resolved only after a recipe's files have been produced, so that recipe and prebuilt
  // categories take the same path from here on.
  const fs::path host_source = InstancePoolRouter::ResolveBinariesDir(category_dir);
  ReportTo(run.Log, "Deploying offline category: " + name);
  if (framework) {
    DeployFrameworkCategory(run, host_source, layout.has_value());
    return;
  }
  std::vector<PoolPlacement> placements =
      install_run::DeployHostDirectory(host_source, run.Paths, kind, run.Version, run.Rollback,
                                       run.Log, *services_.clock, services_.swap, run.Cancellation);
  run.Placements.insert(run.Placements.end(), placements.begin(), placements.end());
  run.Result.Directories[kind] = run.Paths.CategoryDirectory(kind).string();
}

// Reached only when the "Framework" folder exists. Without packages both cases are refused, and
// the flag merely picks the message: a manifest that declares a layout is a recipe, one that does
// not is the legacy form.
void OfflineFrameworkLoader::DeployFrameworkCategory(Run& run, const fs::path& host_source,
                                                     bool recipe) const {
  if (!host_files::ReachesFolder(run.PackageDir)) {
    if (recipe) {
      RefuseInstall(
          "Framework payload is a RECIPE package (manifest declares payloadLayout) but carries "
          "no NuGetPackages directory, so the dependency bytes it names are nowhere on this "
          "medium. A recipe payload resolves those bytes from " +
          PublicFeedHost() +
          ", which is by definition unavailable to an offline install. Rebuild the offline "
          "payload with its packages embedded — this is NOT a legacy-format problem.");
    }
    RefuseInstall("Legacy Framework payload has no embedded NuGetPackages directory.");
  }
  // This runs after InstallPool and replaces files, so where both supply the same path the
  // prebuilt copy wins over the one extracted from a package. The live pool is still untouched.
  NuGetPayloadLayout::CopySharedPayload(host_source, run.Pool.Root());
  FrameworkInstaller::ResolveForeignClosureChannel(host_source, run.Declared, run.Log);
  run.Result.Directories[FrameworkCategoryKind::Framework] =
      run.Paths.CategoryDirectory(FrameworkCategoryKind::Framework).string();
}

void OfflineFrameworkLoader::ProveRecipePackages(
    const Run& run, FrameworkCategoryKind kind, const fs::path& package_dir,
    const serialization::FrameworkManifestPayloadLayout& layout) {
  const std::optional<fs::path> manifest_path = CategoryManifest(run, kind);
  const std::optional<std::string> bytes =
      manifest_path ? common::fs::TryReadWholeFile(*manifest_path) : std::nullopt;
  if (!bytes) return;
  // The root must fit the relative names CategoryFiles returns. For the Framework it is the folder
  // that holds "NuGetPackages", which is staging itself when the packages lie at the top, so that
  // "NuGetPackages/a.nupkg" resolves in either layout.
  const fs::path category_root =
      kind == FrameworkCategoryKind::Framework
          ? package_dir.parent_path()
          : run.Staging / common::fs::PathFromUtf8(FrameworkCategoryName(kind));
  // The manifest is parsed without a log because its warnings were already reported by an earlier
  // reading: in ProveCategoryFiles, or in InstallPool for the Framework.
  PackageFileProof::VerifyRecipePackages(
      "Offline payload " + std::string(FrameworkCategoryName(kind)), category_root, package_dir,
      CategoryFiles(run, kind), layout,
      FrameworkManifestValidator::ParseManifest(*bytes, *manifest_path, nullptr));
}

// The copy it replaces waits beside the staged pool until the install stands, so that a
// failure later on puts it back.
void OfflineFrameworkLoader::PlacePortalPackage(Run& run) const {
  // The portal package is optional; a payload without it leaves an installed copy as it is.
  const fs::path source = run.Staging / kPortalPackageName;
  if (!host_files::ReachesEntry(source)) return;
  const fs::path folder = run.Paths.InstanceRoot() / "Applications" / "MVPortal";
  Files().CreateFolders(folder);
  const fs::path target = folder / kPortalPackageName;
  std::optional<fs::path> aside;
  // Whatever stands at the name, a link too, is moved aside, so the copy never writes
  // through a link into another file.
  if (Files().Exists(target)) {
    run.Pool.Create(run.Rollback, *services_.errors);
    aside = run.Pool.SetAsideFolder() / kPortalPackageName;
    Files().CreateFolders(aside->parent_path());
    Files().Rename(target, *aside);
  }
  // Registered after the old file is moved and before the new one is copied, so a copy that breaks
  // off halfway is removed too. The paths are captured by value because the action may run after
  // this method has returned. When nothing was replaced, the undo only removes the new file.
  run.Rollback.push_back([target, aside] {
    Files().Remove(target);
    if (aside) Files().Rename(*aside, target);
  });
  Files().CopyFile(source, target, common::fs::CopyMode::Overwrite);
  ReportTo(run.Log, "MVPortal.mvpck placed under Applications/");
}

// Supplies the host named in the refusal of a recipe without packages. Everything from the first
// slash on is cut, so "host/container" gives "host"; without a slash the whole text is kept.
std::string OfflineFrameworkLoader::PublicFeedHost() const {
  const std::string_view container =
      common::net::WithoutScheme(services_.feed.default_public_container);
  return std::string(container.substr(0, container.find('/')));
}

fs::path OfflineFrameworkLoader::ResolveOfflineManifestPath(const fs::path& staging_dir,
                                                            const fs::path& framework_dir,
                                                            const fs::path& package_dir) {
  std::vector<fs::path> candidates;
  // For a bare relative "NuGetPackages" the parent path is empty, and joining it would look for
  // "manifest.json" in the working directory. That candidate is therefore left out.
  if (!package_dir.parent_path().filename().empty()) {
    candidates.push_back(package_dir.parent_path() / "manifest.json");
  }
  candidates.push_back(framework_dir / "manifest.json");
  candidates.push_back(staging_dir / "manifest.json");
  // Collects the paths tried for the message. A path can appear twice, since with packages at the
  // top the folder beside them is staging itself.
  std::vector<std::string> looked;
  for (const fs::path& candidate : candidates) {
    if (host_files::ReachesEntry(candidate)) return candidate;
    looked.push_back(candidate.string());
  }
  RefuseInstall(
      "Offline payload carries NuGetPackages but no manifest.json — package hashes cannot be "
      "verified. Looked in: " +
      common::text::Join(looked, ", ") +
      ". Rebuild the payload with scripts/assemble-payload.ps1 so the framework manifest "
      "travels with the packages; installing them unverified is not offered as an option.");
}

// Unlike ResolveOfflineManifestPath this does not refuse when nothing is found, because a missing
// layout is allowed at that point. An empty directory is skipped so that the search cannot fall
// back to the working directory.
std::optional<fs::path> OfflineFrameworkLoader::FindExistingManifest(
    const std::vector<fs::path>& directories) {
  for (const fs::path& directory : directories) {
    if (directory.empty()) continue;
    if (host_files::ReachesEntry(directory / "manifest.json")) return directory / "manifest.json";
  }
  return std::nullopt;
}

// Reads the marker from an unpacked folder, whereas LoadFromPayloadAsync takes it from the
// preview. Both go through MarkedPayloadVersion and fall back to the same default version.
std::string OfflineFrameworkLoader::ReadPayloadVersion(const fs::path& staging_dir) {
  return MarkedPayloadVersion(common::fs::TryReadWholeFile(staging_dir / kPayloadVersionFile))
      .value_or(std::string(kDefaultVersion));
}

// A missing marker and one with nothing but white space both count as no version, which makes
// callers use the default and skip the check for an older release. A marker holding "2.1.0" and a
// line break gives "2.1.0".
std::optional<std::string> OfflineFrameworkLoader::MarkedPayloadVersion(
    const std::optional<std::string>& marker_text) {
  if (!marker_text) return std::nullopt;
  // Read as a text file: a byte-order mark is not part of the version.
  const std::string_view version =
      common::text::TrimWhiteSpace(common::text::StripUtf8Bom(*marker_text));
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

std::optional<std::string> OfflineFrameworkLoader::ReadCurrentVersion(const fs::path& version_dir) {
  return VersionMarkers::ReadCurrentVersion(version_dir);
}

}  // namespace morvantel::core::framework
