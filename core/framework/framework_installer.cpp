/*
 * Carries one install from the store's packages to the version markers. RunAsync prepares the
 * folders and owns failure handling, InstallBody performs the steps and simply throws, and the Run
 * value passed between them holds the paths, the staged pool, the undo actions and the agreed
 * version. Packages are judged while still closed, unpacked into staging, judged again, and then
 * deployed one category after another. Each step that changes the install adds its undo to
 * Run.Rollback, which RunAsync plays back on failure. The markers are written last, because they
 * are what makes the new version count as installed.
 */
#include "core/framework/framework_installer.h"

#include <set>

#include "common/archive/extractor.h"
#include "common/errors/argument_error.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/exception_text.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/feed/framework_feed_acquisition.h"
#include "core/framework/announced_release.h"
#include "core/framework/framework_install_cancelled.h"
#include "core/framework/framework_install_run.h"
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

using common::fs::Files;
using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;
using errors::setup_error_codes::kSignatureVerification;
using feed::NuGetPackageExpectation;
using logging::ReportTo;

// Prefix of the lines this installer writes to the errors stream, for failed undo actions and for
// a failed backup prune.
constexpr std::string_view kInstallerOwner = "[FrameworkInstaller]";
// Length in bytes of an Ed25519 public key. ChooseLegacyKey takes a key of this length and treats
// every other length as no key.
constexpr std::size_t kLegacyKeySize = 32;

// Tells two causes of a missing Binaries folder apart. With a layout the recipe ran and left
// nothing, so the entry count is given (an absent entry list counts as 0); without one the
// binaries had to come inside the archive.
std::string MissingBinariesMessage(
    std::string_view category,
    const std::optional<serialization::FrameworkManifestPayloadLayout>& layout) {
  std::string message =
      "Category '" + std::string(category) +
      "' has no Binaries/ directory and none was produced from manifest.payloadLayout, so there "
      "is nothing to deploy. Continuing would copy the package metadata into the service "
      "directory and report a successful install of a host that owns no assemblies — the "
      "failure would surface later as a service that starts and immediately cannot resolve a "
      "type. ";
  if (layout) {
    message += "This release declares " +
               std::to_string(layout->Entries ? layout->Entries->size() : 0) +
               " payloadLayout entr(ies), so materialisation ran but wrote nothing — check the "
               "entries' target paths.";
  } else {
    message +=
        "This release declares no payloadLayout at all: it was produced by a tool older than the "
        "recipe format, and its binaries were expected inside the archive.";
  }
  return message + " " + std::string(kRetryInAnotherFolder);
}

// Keeps the order and any duplicates of the manifest's list. A field the manifest left out becomes
// an empty string, so the feed code gets three texts for each package.
std::vector<NuGetPackageExpectation> Expectations(
    const std::vector<serialization::FrameworkManifestNuGetPackage>& packages) {
  std::vector<NuGetPackageExpectation> expectations;
  for (const auto& package : packages) {
    expectations.emplace_back(package.Id.value_or(""), package.Version.value_or(""),
                              package.Sha256.value_or(""));
  }
  return expectations;
}

// A package from the store is code from the network: without a pinned key nothing proves
// who made it, so it is refused rather than installed unverified. Local media the operator
// supplies (the offline payload) is the operator's to vouch for and is not held to this.
void RequirePinnedStoreKey(std::string_view store_key_base64, const std::string& label,
                           const fs::path& package) {
  // Only blankness is judged here. A key that is present but malformed is refused later, when the
  // signature check decodes and imports it.
  if (!common::text::IsBlank(store_key_base64)) return;
  throw InstallationAbortedException(
      kSignatureVerification,
      label +
          ": no Store public key is pinned (SetupCrypto:StorePublicKeyBase64 is empty), so "
          "the release store's signature on '" +
          package.string() +
          "' cannot be verified, and a package downloaded from the store is never installed "
          "unverified. Nothing was extracted. Pin the Store's ECDSA P-256 SPKI public key "
          "(base64) as SetupCrypto:StorePublicKeyBase64 in the installer's appsettings.json and "
          "run the install again, or install from an offline payload (--offline).");
}

}  // namespace

// The initialisers depend on the order in which the header declares the members: downloader_ reads
// http_ and the clock in services_, and feed_fetcher_ reads the feed in services_. Moving those
// declarations would hand over members that are not built yet. The clock is dereferenced only
// after RequireInstallServices has refused a null one.
FrameworkInstaller::FrameworkInstaller(std::shared_ptr<net::HttpClient> http,
                                       std::optional<std::string> bearer_token,
                                       FrameworkInstallServices services)
    : http_(http ? std::move(http) : throw common::errors::ArgumentNullError("http")),
      services_(RequireInstallServices(std::move(services))),
      downloader_(http_, std::move(bearer_token), *services_.clock),
      feed_fetcher_(services_.feed) {}

FrameworkInstallResult FrameworkInstaller::RunAsync(const FrameworkInstallOptions& options,
                                                    logging::ProgressSink* log,
                                                    std::stop_token cancellation) {
  if (common::text::IsBlank(options.InstallPath)) {
    throw common::errors::ArgumentError("options", "InstallPath is required.");
  }
  if (options.Categories.empty()) {
    throw common::errors::ArgumentError("options", "At least one install category is required.");
  }
  const auto paths = InstanceFrameworkPaths::For(common::fs::PathFromUtf8(options.InstallPath),
                                                 options.InstanceName);
  // Downloads lie below the temporary folder while staging lies below the install root, so one run
  // can write to two disks. That is why both folders are passed along wherever a failure is
  // translated.
  const fs::path download_dir = common::instance_layout::FrameworkDownloadFolder(
      services_.temp_folder(), paths.InstallRoot, paths.InstanceName.Text());
  common::instance_layout::CreateProgramTempFolder(download_dir);
  // One stamp names both the staging folder and the staged pool, which ties the two to the same
  // run.
  const std::string stamp = common::time::FormatFolderStamp(services_.clock->UtcNowTicks());
  const fs::path staging =
      paths.InstallRoot /
      common::fs::PathFromUtf8(common::instance_layout::InstallStagingFolderName(stamp));
  // Run keeps a reference to the options, so they must outlive it. The values follow the member
  // order of the struct: the three empty braces are the undo list, the placements and the version,
  // which stays empty until InstallBody has agreed on one.
  Run run{options, paths, staging,     StagedPool(paths.VersionDir, stamp), {}, {},
          {},      log,   cancellation};
  // The folders of the run come before the undo road: what they made so far stays.
  try {
    Files().CreateFolders(download_dir);
    install_run::CreateFoldersWithUndo(paths.InstallRoot, run.Rollback);
    // Registered for failures inside InstallBody; a successful run deletes the folder itself at
    // the end. The lambda copies the path, so it does not depend on the local variable.
    run.Rollback.push_back(
        [this, staging] { InstallSwapHelper::TryDeleteDirectory(staging, *services_.errors); });
    Files().CreateFolder(staging);
  } catch (...) {
    std::rethrow_exception(install_run::AsFrameworkInstallFailure(
        std::current_exception(), {paths.InstallRoot, download_dir}, services_.free_space));
  }
  // Read before InstallBody replaces the markers. The value feeds the check against older
  // releases, the new marker's record of the previous version and the closing log line; it is
  // empty on a first install.
  const std::optional<std::string> previous = ReadCurrentVersion(paths.VersionDir);
  std::vector<UnpackedCategory> unpacked;
  try {
    InstallBody(run, download_dir, previous, unpacked);
  } catch (...) {
    // The failure is translated before the undo actions run, so the free space is judged while the
    // run's files still occupy the disk. After a rollback had deleted them, a full disk might no
    // longer look full.
    std::exception_ptr failure = install_run::AsFrameworkInstallFailure(
        std::current_exception(), {paths.InstallRoot, download_dir}, services_.free_space);
    // The undo actions end with the staging folders and the folders the run created.
    failure = install_run::RollBackAfter(failure, run.Rollback, kInstallerOwner, *services_.errors);
    std::rethrow_exception(failure);
  }
  // The markers name the new version: from here on the install stands.
  ReportTo(log, install_run::InstalledLine(run.Version, previous, false));
  // Runs after the markers are in place, so a problem with old backups cannot undo a finished
  // install.
  PruneBackups(run);
  FrameworkInstallResult result;
  result.Version = run.Version;
  for (const UnpackedCategory& category : unpacked) {
    result.Directories[category.Kind] = paths.CategoryDirectory(category.Kind).string();
  }
  result.Installed = true;
  // The success path clears its own leftovers, since the undo list is not played back here.
  // Folders that cannot be removed are reported to the errors stream.
  run.Pool.Discard(*services_.errors);
  InstallSwapHelper::TryDeleteDirectory(staging, *services_.errors);
  return result;
}

// Checks come before changes. Up to the agreed version the work stays in the download and staging
// folders; RefuseOrClearInstalledVersion is the first step that may touch an installed version.
// Cancellation is polled between steps, and a cancelled run leaves by exception like any other
// failure, so RunAsync undoes it.
void FrameworkInstaller::InstallBody(Run& run, const fs::path& download_dir,
                                     const std::optional<std::string>& previous_version,
                                     std::vector<UnpackedCategory>& unpacked) {
  ReportTo(run.Log, "Downloading framework packages (" +
                        std::to_string(run.Options.Categories.size()) + " categories)");
  const FrameworkDownloads downloads = Download(run, download_dir);
  // Must precede the check against older releases below. That check reads the version the store
  // announced, and only after this step is the announced version known to match the signed one.
  ProveAnnouncedReleases(run, downloads);
  const FrameworkVersionTag installed = InstalledReleaseTag(run.Paths.VersionDir, previous_version);
  // Each category is compared on its own, so a single package older than the installed release
  // refuses the whole run.
  for (const auto& [kind, download] : downloads) {
    RefuseOlderRelease(installed, download.Release.Version.value_or(""),
                       run.Options.RequestedVersion, run.Log);
  }
  // Covers what the closed packages already show. Packages fetched from the feed later add further
  // files, so DeployCategory and InstallFrameworkPool judge the unpack folder again after
  // fetching.
  JudgeDownloadedPackagePaths(services_, run.Paths, run.Staging, downloads);
  const std::optional<std::vector<std::uint8_t>> legacy_key = ChooseLegacyKey(run);
  // The downloads hold each category once, however often the request names it.
  for (const auto& [kind, download] : downloads) {
    unpacked.push_back(Unpack(run, kind, download, legacy_key));
  }
  // Needs the validated manifests of all categories, hence after the loop. From here run.Version
  // is set, and the deployment steps and markers use it.
  run.Version = AgreedVersion(unpacked);
  install_run::RequireVersionFolderName(run.Version);
  ThrowIfInstallCancelled(run.Cancellation);
  install_run::RefuseOrClearInstalledVersion(run.Paths, run.Version, run.Options.OverwriteExisting,
                                             run.Log);
  install_run::WarnAboutLegacyPool(run.Paths, run.Log);
  for (const fs::path& folder : {run.Paths.DllsDir, run.Paths.NugetsDir}) {
    install_run::CreateFoldersWithUndo(folder, run.Rollback);
  }
  // Host directories are swapped one at a time. If the second category fails, the undo of the
  // first is already in run.Rollback and restores it.
  for (const UnpackedCategory& category : unpacked) {
    ThrowIfInstallCancelled(run.Cancellation);
    DeployCategory(run, category);
  }
  ThrowIfInstallCancelled(run.Cancellation);
  // Every category passed its checks: only now does the new pool join the live one.
  run.Pool.CommitInto(run.Paths.NugetsDir, run.Rollback);
  // The placements were gathered while host directories were deployed; the Framework category adds
  // none, because it goes into the pool itself.
  install_run::WriteLedger(run.Paths, run.Placements, run.Rollback, run.Log, *services_.clock);
  // Last point at which a cancellation takes effect. The marker write gets no stop token, so a
  // request arriving after this line leaves the install in place.
  ThrowIfInstallCancelled(run.Cancellation);
  std::vector<std::string> names;
  for (const UnpackedCategory& category : unpacked) names.push_back(category.Name);
  VersionMarkers::Write(run.Paths.VersionDir,
                        install_run::BuildMarker(run.Version, names, std::nullopt, previous_version,
                                                 run.Paths.InstanceName.Text(), *services_.clock),
                        run.Rollback);
}

// A refusal that already is an InstallationAbortedException keeps its own code and text. Other
// exceptions are wrapped under the general install code with the original attached as the cause.
FrameworkDownloads FrameworkInstaller::Download(const Run& run, const fs::path& download_dir) {
  try {
    return downloader_.DownloadAllAsync(run.Options.StoreBaseUrl, run.Options.StoreApiPath,
                                        run.Options.Categories, download_dir, run.Cancellation,
                                        run.Log);
  } catch (const InstallationAbortedException&) {
    throw;
  } catch (...) {
    throw InstallationAbortedException(kInstallFailed,
                                       "Framework download orchestration failed: " +
                                           errors::ExceptionMessage(std::current_exception()),
                                       std::current_exception());
  }
}

// Returns a copy of the key or nothing, and nothing means the legacy check is skipped rather than
// failed. InstallBody calls it once for the run, so this warning is not repeated for each
// category.
std::optional<std::vector<std::uint8_t>> FrameworkInstaller::ChooseLegacyKey(const Run& run) {
  if (run.Options.SignerPublicKey.size() == kLegacyKeySize) return run.Options.SignerPublicKey;
  // The warning keeps the wording that setup logs have always had, key provider and all.
  ReportTo(run.Log,
           "[warn] signature verification skipped, reason: no key — no ISignerKeyProvider was "
           "wired into this installer and FrameworkInstallOptions.SignerPublicKey is empty, so "
           "the legacy Ed25519 manifest check cannot run for any category.");
  return std::nullopt;
}

// Refusals leave the loop in two ways. A missing key, a failed signature or an unreadable manifest
// throws at once, while a version mismatch is held back until the loop ends. If the first and
// third of three packages mismatch, both are removed and the first refusal is raised.
void FrameworkInstaller::ProveAnnouncedReleases(const Run& run,
                                                const FrameworkDownloads& downloads) {
  // Every package is judged before a refusal is raised, so that none of another release
  // stays in the download directory under the announced version's name.
  std::exception_ptr refused;
  for (const auto& [kind, download] : downloads) {
    const std::string name(FrameworkCategoryName(kind));
    ReportTo(run.Log, "Verifying framework package signature: " + name);
    // The signature check itself only warns when the key is blank and returns an unverified
    // result. This call turns that case into a refusal, so below it the check either verifies or
    // throws.
    RequirePinnedStoreKey(run.Options.StorePublicKeyBase64, name, download.PackagePath);
    // The check hands back the manifest bytes it verified. The version is parsed from those same
    // bytes and not from a second read, so the judged text is the signed text.
    const FrameworkManifestValidator::StoreSignatureCheck check =
        FrameworkManifestValidator::CheckStorePackageSignaturePreExtract(
            download.PackagePath, run.Options.StorePublicKeyBase64, name, run.Log);
    if (check.Verified) {
      ReportTo(run.Log, "Signature verified (ECDSA P-256) before extract: " + name);
    }
    // Read without the log: its warnings come once, when the unpacked manifest is validated.
    const serialization::FrameworkPackageManifest manifest =
        FrameworkManifestValidator::ParseManifest(check.ManifestBytes,
                                                  download.PackagePath / "manifest.json", nullptr);
    try {
      RequireAnnouncedVersion(name, download.Release.Version.value_or(""),
                              manifest.Version.value_or(""));
    } catch (const InstallationAbortedException&) {
      host_files::RemoveWhenPossible(download.PackagePath);
      if (!refused) refused = std::current_exception();
    }
  }
  if (refused) std::rethrow_exception(refused);
}

// Files are hashed while they are written, the manifest is validated next, and then the hashes are
// compared with its digests. The hashes travel on in the result because DeployCategory needs them
// again for recipe packages.
FrameworkInstaller::UnpackedCategory FrameworkInstaller::Unpack(
    const Run& run, FrameworkCategoryKind kind, const FrameworkPackageDownload& download,
    const std::optional<std::vector<std::uint8_t>>& legacy_key) {
  const std::string name(FrameworkCategoryName(kind));
  const fs::path unpack_dir = run.Staging / common::fs::PathFromUtf8(name + "-unpack");
  ReportTo(run.Log, "Unpacking framework package: " + name);
  Files().CreateFolders(unpack_dir);
  common::trust::FileDigests files;
  try {
    files =
        PackageFileProof::UnpackCategoryPackage(download.PackagePath, unpack_dir, run.Cancellation);
  } catch (const common::archive::ArchiveError& refused) {
    // A link or an escaping entry is the package's fault, a framework failure like any
    // other refused package.
    throw errors::InstallationAbortedException(
        errors::setup_error_codes::kInstallFailed,
        "Framework package " + name + " could not be unpacked: " + refused.what(),
        std::current_exception());
  }
  ReportTo(run.Log, "Verifying framework manifest: " + name);
  // The span only views the caller's vector, which outlives this call. An empty optional tells
  // LoadAndValidate to report the legacy check as skipped.
  std::optional<std::span<const std::uint8_t>> key;
  if (legacy_key) key = std::span<const std::uint8_t>(*legacy_key);
  serialization::FrameworkPackageManifest manifest = FrameworkManifestValidator::LoadAndValidate(
      unpack_dir / "manifest.json", run.Options.MinimumVersion, key, run.Log);
  // The signature covers the manifest; its digests carry the proof to every other file.
  PackageFileProof::Verify("Framework package " + name, files, manifest,
                           /*feed_brings_packages=*/true, run.Log);
  return {kind, name, unpack_dir, std::move(manifest), std::move(files)};
}

// Versions are compared as text without regard to case: "2.1.0-RC" and "2.1.0-rc" agree, "2.1" and
// "2.1.0" do not. The spelling of the first category is returned. An empty list gives zero
// distinct versions and is refused too, so front() below has an element.
std::string FrameworkInstaller::AgreedVersion(const std::vector<UnpackedCategory>& unpacked) {
  std::set<std::string, common::text::LessIgnoreCase> distinct;
  std::vector<std::string> pairs;
  for (const UnpackedCategory& category : unpacked) {
    const std::string version = category.Manifest.Version.value_or("");
    distinct.insert(version);
    pairs.push_back(category.Name + "=" + version);
  }
  if (distinct.size() != 1) {
    throw InstallationAbortedException(
        kInstallFailed,
        "Framework packages report inconsistent versions: " + common::text::Join(pairs, ", "));
  }
  return unpacked.front().Manifest.Version.value_or("");
}

// Brings in the routed packages, builds Binaries from the recipe, then deploys. Framework goes
// into the staged pool; the other categories replace a host directory.
void FrameworkInstaller::DeployCategory(Run& run, const UnpackedCategory& category) {
  const fs::path manifest_path = category.UnpackDir / "manifest.json";
  const fs::path package_dir = category.UnpackDir / "NuGetPackages";
  const fs::path binaries = category.UnpackDir / "Binaries";
  const auto layout = FrameworkPayloadMaterializer::ReadPayloadLayout(manifest_path, run.Log);
  // The order inside this block matters: fetch what the recipe routes, prove those packages
  // against the manifest, then judge the paths with the fetched files in place. Materialize below
  // copies from this folder, so it must see proven packages.
  if (FrameworkPayloadMaterializer::RoutesPackages(layout)) {
    EnsurePackagesPresent(run, package_dir, ResolveLayoutPackages(category.Manifest, *layout));
    PackageFileProof::VerifyRecipePackages("Framework package " + category.Name, category.UnpackDir,
                                           package_dir, category.Files, *layout, category.Manifest);
    JudgeUnpackedCategoryPaths(services_, run.Paths, category.Kind, category.UnpackDir);
  }
  FrameworkPayloadMaterializer::Materialize(package_dir, binaries, layout, run.Log,
                                            run.Cancellation);
  // Asked only after Materialize, which may have just created the folder. The fallback to the
  // unpack folder serves the Framework category alone, because the next check refuses the others
  // when Binaries is missing.
  const bool has_binaries = host_files::ReachesFolder(binaries);
  const fs::path host_source = has_binaries ? binaries : category.UnpackDir;
  if (category.Kind != FrameworkCategoryKind::Framework && !has_binaries) {
    throw InstallationAbortedException(kInstallFailed,
                                       MissingBinariesMessage(category.Name, layout));
  }
  ReportTo(run.Log, "Deploying: " + category.Name);
  if (category.Kind == FrameworkCategoryKind::Framework) {
    InstallFrameworkPool(run, category, host_source);
    return;
  }
  std::vector<PoolPlacement> placements = install_run::DeployHostDirectory(
      host_source, run.Paths, category.Kind, run.Version, run.Rollback, run.Log, *services_.clock,
      services_.swap, run.Cancellation);
  run.Placements.insert(run.Placements.end(), placements.begin(), placements.end());
}

// Fills the staged pool, not the live one. Every check here, including the last one after copying,
// throws before InstallBody commits the pool, so a refused release leaves the live pool without
// its packages.
void FrameworkInstaller::InstallFrameworkPool(Run& run, const UnpackedCategory& category,
                                              const fs::path& host_source) {
  const auto& declared = category.Manifest.Packages;
  if (!declared || declared->empty()) {
    throw InstallationAbortedException(
        kInstallFailed, "Framework package does not declare embedded NuGet packages.");
  }
  const fs::path package_dir = category.UnpackDir / "NuGetPackages";
  // Fetches every declared package, while the recipe step in DeployCategory asked just for the
  // routed ones. The checks and the pool install below read this folder, so it has to be complete
  // first.
  EnsurePackagesPresent(run, package_dir, *declared);
  JudgeUnpackedCategoryPaths(services_, run.Paths, category.Kind, category.UnpackDir);
  VerifyPlatformAssemblyCoverage(package_dir, host_source, run.Version, run.Log);
  ThrowIfInstallCancelled(run.Cancellation);
  run.Pool.Create(run.Rollback, *services_.errors);
  NuGetPayloadLayout::Install(package_dir, run.Pool.Root(), declared, run.Log, true,
                              run.Cancellation);
  NuGetPayloadLayout::CopySharedPayload(host_source, run.Pool.Root());
  ResolveForeignClosureChannel(host_source, *declared, run.Log);
}

// The fetcher borrows the shared HTTP client as a raw pointer; http_ keeps it alive for the
// duration of the call.
void FrameworkInstaller::EnsurePackagesPresent(
    const Run& run, const fs::path& package_dir,
    const std::vector<serialization::FrameworkManifestNuGetPackage>& packages) {
  feed::FrameworkFeedAcquisition::EnsurePackagesPresentAsync(
      http_.get(), package_dir, Expectations(packages), run.Options.FeedBaseUrl,
      run.Options.AnonymousFeedBaseUrl, run.Options.FeedApiKey, run.Log, run.Cancellation,
      feed_fetcher_);
}

// Swallows every exception and writes a line instead, because the new version is already installed
// when this runs.
void FrameworkInstaller::PruneBackups(const Run& run) {
  try {
    InstallBackupPruner::Prune(
        run.Paths.InstallRoot, kBackupsToKeep, services_.clock->UtcNowTicks(),
        [](const fs::path& path) { Files().RemoveTree(path); }, *services_.errors);
  } catch (...) {
    *services_.errors << kInstallerOwner << " backup prune failed: "
                      << errors::ExceptionMessage(std::current_exception()) << '\n';
  }
}

}  // namespace morvantel::core::framework
