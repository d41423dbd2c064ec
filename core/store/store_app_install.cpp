// The base-application install of a run: the catalogue, then one verified package install
// per application, strictly one after another.

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "common/net/url_resolution.h"
#include "common/text/unicode_text.h"
#include "core/errors/full_disk_failure.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/credential_transport.h"
#include "core/net/downloader.h"
#include "core/net/http_errors.h"
#include "core/net/partial_file_transfer.h"
#include "core/store/instance_files.h"
#include "core/store/staged_version_promotion.h"
#include "core/store/store_app_installer.h"
#include "core/store/store_package_extraction.h"
#include "core/store/store_package_names.h"
#include "core/store/store_package_verification.h"
#include "core/store/version_folder_sibling.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using common::text::IsBlank;

// Turns the store's catalogue into installed version folders. InstallAsync fetches the catalogue
// and passes its entries one at a time to InstallSingleAppAsync, which asks for a grant, downloads
// the package against the grant's hash and leaves the proofs, the unpacking and the swap to
// VerifyAndPromote. Failures below InstallAsync travel as exceptions; it turns them into the
// result's error text, except for a cancellation, which reaches the caller as an exception. The
// order matters: each step relies on what the one before it has checked.
constexpr std::string_view kNoBaseApps =
    "Store reported no base apps to install \u2014 skipping app installation.";
constexpr std::string_view kPinnedKeyRequired =
    "Externally pinned Store package public key is required; catalog-provided keys are not "
    "trusted.";

using logging::ReportTo;

// The per-application lines: "[<label>] ...", the store's label shown as an operator's
// text is.
class AppProgress {
 public:
  AppProgress(logging::ProgressSink* progress, const std::string& label)
      : progress_(progress), label_(common::text::EscapeControlCharacters(label)) {}
  // The literal brings its own closing bracket: label "CRM" with "] Store signature OK." gives
  // "[CRM] Store signature OK."
  void operator()(std::string_view literal) const {
    ReportTo(progress_, "[" + label_ + std::string(literal));
  }

 private:
  logging::ProgressSink* progress_;
  std::string label_;
};

// Callers append their own path to the result, so "host/shop//" becomes "host/shop". A text of
// slashes alone ends up empty, which also ends the loop.
std::string TrimTrailingSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// A relative download URL is read against the store's base path.
std::string ResolveDownloadUrl(std::string_view trimmed_base_url, const std::string& download_url) {
  // The slash put back makes the last part of the base count as a folder: "pkg/a" against
  // "host/shop/" gives "host/shop/pkg/a", while against "host/shop" it would replace "shop".
  std::optional<std::string> resolved =
      common::net::ResolveUrlReference(std::string(trimmed_base_url) + "/", download_url);
  if (!resolved) {
    throw StoreAppInstallStepException(kInstallRequestStep,
                                       "Store response's downloadUrl '" +
                                           common::text::EscapeControlCharacters(download_url) +
                                           "' is not a URL.");
  }
  return *std::move(resolved);
}

bool SameOrigin(std::string_view first, std::string_view second) {
  const std::optional<common::net::UrlOrigin> a = common::net::OriginOf(first);
  // The leading test keeps two unreadable URLs from matching, since two empty optionals compare
  // equal. An unreadable URL on either side gives false, and the token then stays here.
  return a && a == common::net::OriginOf(second);
}

// Removes what a failed attempt left in the version's neighbourhood, whatever the outcome.
class StagingCleanup {
 public:
  explicit StagingCleanup(common::random::RandomSource& random) : random_(random) {}
  // Runs on a normal return and during unwinding alike, so it relies on DiscardDirectory never
  // throwing; an exception leaving a destructor here would end the process.
  ~StagingCleanup() { DiscardDirectory(path, random_); }
  // A copy would have two destructors discard the same folder.
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;

  // Empty means there is nothing to discard: DiscardDirectory returns at its blank check. The
  // owner sets it before the folder is created and clears it after the swap.
  fs::path path;

 private:
  common::random::RandomSource& random_;
};

bool IsCancellation(const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the type behind an exception_ptr can be told. The two cancellation types
    // come from the checks between steps and from a request in flight.
    std::rethrow_exception(failure);
  } catch (const StoreAppInstallCancelledError&) {
    return true;
  } catch (const net::HttpCancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The step handler must stay ahead of the one for std::exception, its base class, or the step name
// would be lost. With label "CRM" and step "extract" the text starts "App 'CRM' failed at step
// 'extract': ".
std::string FailureText(const std::string& store_label, const std::exception_ptr& failure,
                        const fs::path& instance_root) {
  // The label arrives raw and is escaped here; a step exception has already escaped its own
  // message in its constructor.
  const std::string label = common::text::EscapeControlCharacters(store_label);
  try {
    std::rethrow_exception(failure);
  } catch (const StoreAppInstallStepException& error) {
    return "App '" + label + "' failed at step '" + error.Step() + "': " + error.what();
  } catch (const std::exception&) {
    return "App '" + label +
           "' installation failed: " + errors::MessageNamingAFullDisk(failure, {instance_root});
  } catch (...) {
    return "App '" + label + "' installation failed: unknown error";
  }
}

}  // namespace

// Does its work before it returns, despite the name, and stops at the first application that
// fails. With three entries and a failure in the second, Installed holds the first, Error
// describes the second, and the third is never tried.
StoreAppInstallResult StoreAppInstaller::InstallAsync(
    std::string_view store_base_url, const fs::path& instance_root, std::string_view instance_id,
    std::string_view bearer_token, std::string_view pinned_store_key_base64,
    logging::ProgressSink* progress, std::stop_token cancellation) const {
  StoreAppInstallResult result;
  const std::string base = TrimTrailingSlashes(store_base_url);
  ReportTo(progress, "Querying Store base apps at " + base + std::string(kBaseAppsPath) + " ...");

  BaseAppsResponse catalogue;
  try {
    catalogue = FetchBaseAppsAsync(base, cancellation);
  } catch (const net::HttpCancelledError&) {
    // Stands ahead of the general handler so that a cancelled lookup is not reported as a failed
    // one.
    throw;
  } catch (const std::exception& error) {
    result.Error = "Base-app catalog lookup failed: " + std::string(error.what());
    return result;
  }
  // A missing list and an empty one are both a success. This comes before the key check, so a run
  // with nothing to install needs no pinned key.
  if (!catalogue.Apps || catalogue.Apps->empty()) {
    ReportTo(progress, std::string(kNoBaseApps));
    result.Success = true;
    return result;
  }
  // Tested before the first grant request, so without a key no token is sent and no package is
  // downloaded.
  if (IsBlank(pinned_store_key_base64)) {
    result.Error = std::string(kPinnedKeyRequired);
    return result;
  }

  for (const BaseAppDto& app : *catalogue.Apps) {
    ThrowIfCancelled(cancellation);
    const std::string label = AppLabel(app);
    try {
      result.Installed.push_back(InstallSingleAppAsync(base, instance_root, instance_id,
                                                       bearer_token, pinned_store_key_base64, app,
                                                       progress, cancellation));
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // IsCancellation has finished its own nested rethrow by now, so a bare throw passes on the
      // original exception. The partly filled result is lost with it, while versions already
      // promoted stay in place.
      if (IsCancellation(failure)) throw;
      result.Error = FailureText(label, failure, instance_root);
      return result;
    }
  }
  result.Success = true;
  return result;
}

InstalledAppInfo StoreAppInstaller::InstallSingleAppAsync(
    std::string_view trimmed_base_url, const fs::path& instance_root, std::string_view instance_id,
    std::string_view bearer_token, std::string_view pinned_store_key_base64, const BaseAppDto& app,
    logging::ProgressSink* progress, std::stop_token cancellation) const {
  const std::string label = AppLabel(app);
  const AppProgress say(progress, label);
  // AppLabel accepts an entry that has only a name, but the grant request needs the key itself.
  if (!app.AppKey || IsBlank(*app.AppKey)) {
    throw StoreAppInstallStepException(kInstallRequestStep, "Base-app entry has no appKey.");
  }

  say("] Requesting install grant from Store ...");
  const InstallGrantDto grant = RequestInstallGrantAsync(
      trimmed_base_url, instance_id, bearer_token, *app.AppKey, app.LatestVersion, cancellation);
  if (!grant.DownloadUrl || IsBlank(*grant.DownloadUrl)) {
    throw StoreAppInstallStepException(kInstallRequestStep,
                                       "Store response did not include a downloadUrl.");
  }
  if (!grant.ManifestSha256 || IsBlank(*grant.ManifestSha256)) {
    throw StoreAppInstallStepException(kInstallRequestStep,
                                       "Store response did not include a manifestSha256.");
  }
  // Resolved before any folder is created, so an unusable grant leaves nothing on disk.
  const std::string download_url = ResolveDownloadUrl(trimmed_base_url, *grant.DownloadUrl);

  const fs::path downloads = instance_root / kDownloadsFolder;
  common::fs::Files().CreateFolders(downloads);
  // The name depends on the label alone, so a later attempt for the same application uses the same
  // path.
  const fs::path package = downloads / common::fs::PathFromUtf8(PackageFileName(label));
  DownloadPackage(trimmed_base_url, download_url, package, bearer_token, label,
                  *grant.ManifestSha256, progress, cancellation);

  // The version returned is the one that names the installed folder, which is what the result must
  // list.
  const std::string version = VerifyAndPromote(instance_root, package, label, app,
                                               pinned_store_key_base64, progress, cancellation);
  // Runs once the swap is final: a failure here fails the application but does not undo the new
  // folder or its registration.
  EnsureSettingsXmlApplicationItem(instance_root, label, progress);
  return InstalledAppInfo{.Name = label, .Version = version};
}

void StoreAppInstaller::DownloadPackage(std::string_view trimmed_base_url,
                                        const std::string& download_url, const fs::path& package,
                                        std::string_view bearer_token, const std::string& label,
                                        std::string_view expected_sha256,
                                        logging::ProgressSink* progress,
                                        const std::stop_token& cancellation) const {
  const AppProgress say(progress, label);
  // The instance token is the store's: a grant that sends the download elsewhere gets the
  // download, never the token.
  std::optional<std::string> token;
  if (SameOrigin(download_url, trimmed_base_url)) {
    token = std::string(bearer_token);
  } else {
    say("] Package is served by " + net::PeerAddress(download_url) +
        ", not the Store; the instance token is not sent there.");
  }
  say("] Downloading package to " + package.string() + " ...");
  net::Downloader downloader(http_client_, std::move(token), clock_);
  try {
    downloader.DownloadAndVerifyAsync(download_url, package, expected_sha256,
                                      label + std::string(kPackageExtension), cancellation);
  } catch (const errors::PayloadCorruptException& error) {
    // Becomes a step failure so that the error text names the download step; other exceptions keep
    // their type, which IsCancellation depends on.
    throw StoreAppInstallStepException(kPackageDownloadStep, error.what());
  } catch (...) {
    // A partial download of a failed application is not kept for a resume: the next
    // attempt may be granted another package under the same name.
    fs::path partial = package;
    // Appends to the file name itself; /= would name an entry below the package path.
    partial += std::string(net::Downloader::kPartialSuffix);
    // TryDeleteFile ignores an absent file and swallows filesystem errors, so the download's own
    // exception is the one passed on.
    TryDeleteFile(partial);
    TryDeleteFile(net::ValidatorPath(partial));
    throw;
  }
  say("] Package SHA-256 verified.");
}

std::string StoreAppInstaller::VerifyAndPromote(const fs::path& instance_root,
                                                const fs::path& package, const std::string& label,
                                                const BaseAppDto& app,
                                                std::string_view pinned_store_key_base64,
                                                logging::ProgressSink* progress,
                                                const std::stop_token& cancellation) const {
  const AppProgress say(progress, label);
  // Declared outside the try block, so it covers every way out, including exceptions the handler
  // below does not match.
  StagingCleanup staging(random_);
  try {
    say("] Verifying Store package signature ...");
    const common::trust::VerifiedInstallReceipt receipt =
        VerifyStoreSignature(package, ReadStorePublicKey(pinned_store_key_base64));
    say("] Store signature OK.");
    say("] Verifying per-file checksums ...");
    VerifyPerFileChecksums(package, clock_, cancellation);

    // Named, not a structured binding: the promotion's callback below captures both.
    std::string folder;
    std::string version;
    std::tie(folder, version) = ResolveInstalledAppDirectory(package, label);
    // A package that states no version takes the offered one; with neither, the text stays empty
    // for the checks below.
    if (version.empty()) version = app.LatestVersion.value_or("");
    RequireOfferedVersion(label, app.LatestVersion, version);
    // Both names become path components right below, so this check must come before installed_root
    // is built.
    RequireApplicationFolderNames(folder, version);
    const fs::path installed_root = instance_root / kApplicationsFolder /
                                    common::fs::PathFromUtf8(folder) /
                                    common::fs::PathFromUtf8(version);
    const fs::path receipt_path = common::fs::PathFromUtf8(common::trust::kReceiptFolderName) /
                                  common::trust::kReceiptFileName;
    // Asked before staging, so a refusal costs no extraction and leaves the installed version
    // untouched.
    receipt.EnsureWriteCompatible(installed_root / receipt_path);

    // Set before extraction starts, so that a half-filled folder is discarded too.
    staging.path = VersionFolderSibling(installed_root, kStagingInfix, random_);
    say("] Extracting package into an isolated staging directory ...");
    ExtractPackageVersionAsync(package, staging.path, folder, version, cancellation,
                               windows_path_ ? windows_path_(staging.path) : std::string());
    // Written into staging, so the receipt arrives with the content in the same move and the
    // promoted folder is never without it.
    common::trust::VerifiedInstallReceipt::WriteAtomicBytes(staging.path / receipt_path,
                                                            receipt.Serialize());
    PromoteStagedVersion(
        staging.path, installed_root,
        [&] {
          // This callback runs while the non-recursive promotion lock is held, so neither it nor
          // the progress sink may start another promotion. A throw from it makes
          // PromoteStagedVersion bring the previous content back.
          say("] Updating Version/instance.json ...");
          UpsertInstanceJson(instance_root, label, folder, version, progress, clock_, random_);
        },
        random_);
    // The folder is now the installed root; clearing the path leaves the cleanup nothing to do.
    staging.path.clear();
    say("] Extracted as Applications/" + common::text::EscapeControlCharacters(folder) + "/" +
        common::text::EscapeControlCharacters(version) + ".");
    return version;
  } catch (const StoreAppInstallStepException&) {
    // A package that failed a proof or could not be unpacked is not kept.
    TryDeleteFile(package);
    // Other failures, a cancellation among them, bypass this handler, so the package file then
    // stays in the downloads folder.
    throw;
  }
}

}  // namespace morvantel::core::store
