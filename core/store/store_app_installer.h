#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/archive/zip_archive.h"
#include "common/random/guid.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
#include "common/trust/verified_install_receipt.h"
#include "core/logging/progress_sink.h"
#include "core/net/http_client.h"
#include "core/serialization/json_option_set.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/store_app_records.h"
#include "core/store/store_app_install_result.h"
#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {

// The catalogue request answered with a status outside 200-299, or with a body that is no
// catalogue.
class StoreCatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The caller's cancellation ended a base-app install between two of its steps.
class StoreAppInstallCancelledError : public std::runtime_error {
 public:
  StoreAppInstallCancelledError() : std::runtime_error("The base-app install was cancelled.") {}
};

// Installs the instance's base applications from the application store: reads the
// catalogue, and for each application asks for an install grant, downloads the package
// and proves it three times (the granted digest, the store signature under the key pinned
// outside the store, the signed per-file digests) before one application version is
// unpacked into a staging folder of its own, promoted under PromotionLock with the
// previous content kept as a rollback copy, and registered in the instance's files.
//
// One object per run, used from one thread at a time. It keeps nothing between calls
// besides the caller's HTTP client, whose time limits are the only limits of its requests,
// and the clock and random source it was given.
class StoreAppInstaller {
 public:
  using BaseAppsResponse = serialization::BaseAppsResponse;
  using BaseAppDto = serialization::BaseAppDto;
  template <class T>
  using Envelope = serialization::Envelope<T>;
  using InstallGrantDto = serialization::InstallGrantDto;
  using InstallRequestDto = serialization::InstallRequestDto;
  using InstallRequestWithVersionDto = serialization::InstallRequestWithVersionDto;

  static constexpr std::string_view kBaseAppsPath = "/api/instance/baseapps";
  static constexpr std::string_view kInstallPath = "/api/instance/install";
  static constexpr std::string_view kInstallRequestStep = "install-request";
  static constexpr std::string_view kPackageDownloadStep = "package-download";
  static constexpr std::string_view kVerifySignatureStep = "verify-signature";
  static constexpr std::string_view kVerifyChecksumsStep = "verify-checksums";
  static constexpr std::string_view kExtractStep = "extract";
  static constexpr std::string_view kUnnamedLabel = "<unnamed>";

  // Below the instance root: the downloaded packages, and the application versions.
  static constexpr std::string_view kDownloadsFolder = "downloads";
  static constexpr std::string_view kApplicationsFolder = "Applications";
  static constexpr std::string_view kPackageExtension = ".mvpck";
  static constexpr std::string_view kPackageManifestEntry = "manifest.json";
  // Siblings of a version folder: one attempt's staging folder, the previous content kept
  // after a promotion, and a folder set aside after a failure; each name ends in 32
  // hexadecimal digits of a new GUID.
  static constexpr std::string_view kStagingInfix = ".installing.";
  static constexpr std::string_view kRollbackInfix = ".rollback.";
  static constexpr std::string_view kFailedInfix = ".failed.";

  // The root entries of a store package that are neither digest-checked nor extracted.
  // A name is reserved when it equals one of them ignoring letter case.
  static constexpr std::array<std::string_view, 6> ReservedEntryNames{
      "manifest.json",          "manifest.sig",           "manifest.sig.store",
      "manifest.developer.sig", "manifest.developer.pub", "init.xml"};

  // Store answers and the package manifest: names matched ignoring case, declared names.
  static const serialization::JsonOptionSet& ReadingOptions();
  // "instance.json": indented.
  static const serialization::JsonOptionSet& IndentedOptions();
  // Process-wide. A promotion takes PromotionLock before InstanceJsonLock, never the other
  // way round.
  static std::mutex& PromotionLock();
  static std::mutex& InstanceJsonLock();

  // Throws common::errors::ArgumentNullError ("httpClient") for a null client. The clock
  // times the downloader's retry waits and the registrations; the random source names the
  // staging, rollback and set-aside folders and the registrations' package ids.
  explicit StoreAppInstaller(
      std::shared_ptr<net::HttpClient> http_client,
      common::time::Clock& clock = common::time::SystemClockInstance(),
      common::random::RandomSource& random = common::random::SecureRandomInstance());

  // Installs every base application of the store's catalogue into the instance, one after
  // another in catalogue order, with the instance token as bearer token, and reports the
  // outcome in the result: a failed application ends the run (later ones are not
  // attempted), the ones installed before it stay installed and listed. The pinned key
  // (Base64 DER SubjectPublicKeyInfo) is the only key a package signature is checked
  // with; without one nothing is installed. instance_root is <install>/Apps/Instance/<name>.
  // Never throws for store or package problems; throws StoreAppInstallCancelledError or
  // net::HttpCancelledError when the caller's cancellation ends it.
  StoreAppInstallResult InstallAsync(std::string_view store_base_url,
                                     const std::filesystem::path& instance_root,
                                     std::string_view instance_id, std::string_view bearer_token,
                                     std::string_view pinned_store_key_base64,
                                     logging::ProgressSink* progress = nullptr,
                                     std::stop_token cancellation = {}) const;

  // One catalogue entry: grant, download, the three proofs, staged extraction, promotion
  // with the registration in "instance.json", then the default site's "settings.xml".
  // Returns the label and the installed version. Throws StoreAppInstallStepException for
  // every failure that has a step; other errors (transport, time-out, the receipt
  // conflict, file system, malformed instance files, cancellation) as they come.
  InstalledAppInfo InstallSingleAppAsync(
      std::string_view trimmed_base_url, const std::filesystem::path& instance_root,
      std::string_view instance_id, std::string_view bearer_token,
      std::string_view pinned_store_key_base64, const BaseAppDto& app,
      logging::ProgressSink* progress = nullptr, std::stop_token cancellation = {}) const;

  // The pinned key's bytes. Throws StoreAppInstallStepException ("verify-signature") for a
  // blank text and for text that is not Base64.
  static std::vector<std::uint8_t> ReadStorePublicKey(std::string_view pinned_key_base64);

  // Checks the store's signature ("manifest.sig.store") over the package's manifest with
  // the key, and returns the receipt of that check. Throws StoreAppInstallStepException
  // ("verify-signature") when the package, its signature or the key does not hold; file
  // errors as they come.
  static common::trust::VerifiedInstallReceipt VerifyStoreSignature(
      const std::filesystem::path& package, std::span<const std::uint8_t> key);

  // Every file entry of the package must be listed in the signed manifest's
  // "checksum.files" with the SHA-256 of its content; only directory entries and the
  // reserved root entries are exempt, so nothing is ever unpacked that the signature does
  // not cover. Throws StoreAppInstallStepException ("verify-checksums"; "verify-signature"
  // for a missing manifest), StoreAppInstallCancelledError.
  static void VerifyPerFileChecksums(const std::filesystem::path& package,
                                     std::stop_token cancellation = {});

  // The application folder and version the package installs: those of the first entry
  // under "Applications/" whose folder is the label (ignoring case), else of the first
  // entry under "Applications/", else (label, ""). Either may be empty or no usable folder
  // name; RequireApplicationFolderNames decides.
  static std::pair<std::string, std::string> ResolveInstalledAppDirectory(
      const std::filesystem::path& package, std::string_view label);

  // Throws StoreAppInstallStepException ("extract") unless the application folder and the
  // version are each one folder name (not empty, ".", "..", rooted or holding a
  // separator): anything else would install beside, above or over the instance's
  // "Applications" folder.
  static void RequireApplicationFolderNames(std::string_view application_folder,
                                            std::string_view version);

  // Unpacks exactly the entries under "Applications/<folder>/<version>/" into the staging
  // root, created with its ancestors; directory entries and the reserved root entries are
  // passed over, every other entry fails the extraction. No entry is written through a
  // link, outside the staging root, past its declared size, or as the installer's own
  // receipt. Throws StoreAppInstallStepException ("extract"; "instance-json" for a link
  // on the way), StoreAppInstallCancelledError, file errors. Files written before a
  // failure stay in the staging root, which the caller removes.
  static void ExtractPackageVersionAsync(const std::filesystem::path& package,
                                         const std::filesystem::path& staging_root,
                                         std::string_view application_folder,
                                         std::string_view version,
                                         std::stop_token cancellation = {});

  // Swaps the staged version into place under PromotionLock: an existing installed root
  // becomes "<installed>.rollback.<digits>" (kept after a success), the staging root
  // becomes the installed root, and the commit action (the registration in
  // "instance.json") runs while the lock is held. When any of it fails the promoted folder
  // is set aside and removed, the previous content is moved back, and the first error
  // passes on. Throws common::errors::ArgumentError for a blank staging or installed root
  // ("stagingRoot", "installedRoot") and ArgumentNullError for no action
  // ("commitRegistry").
  static void PromoteStagedVersion(
      const std::filesystem::path& staging_root, const std::filesystem::path& installed_root,
      const std::function<void()>& commit_registry,
      common::random::RandomSource& random = common::random::SecureRandomInstance());

  // Moves an existing folder aside to "<path>.failed.<digits>" and returns where it went;
  // nothing for a blank path, no folder there, or a move that fails. Never throws.
  static std::optional<std::filesystem::path> QuarantineDirectory(
      const std::filesystem::path& path,
      common::random::RandomSource& random = common::random::SecureRandomInstance());
  // Quarantines the folder and then deletes it: a failed attempt leaves nothing that a
  // host could take for an application version. A deletion that fails is one line on
  // standard error, and the folder stays set aside. Never throws.
  static void DiscardDirectory(
      const std::filesystem::path& path,
      common::random::RandomSource& random = common::random::SecureRandomInstance());
  // Deletes the file when it exists; never throws.
  static void TryDeleteFile(const std::filesystem::path& path);

  // The text with every character Windows forbids in file names (control characters, the
  // double quote, "<", ">", "|", ":", "*", "?", "\\", "/") replaced by "_"; "app" when
  // that leaves nothing.
  static std::string SanitizeFileName(std::string_view text);
  // The package's file name in "downloads": the sanitized label + ".mvpck" when the label
  // is a file name as it stands; otherwise the sanitized label, "-", the first 12
  // hexadecimal digits of the label's SHA-256 and ".mvpck", so that two labels that
  // sanitize alike ("A:B", "A_B") never share one package file.
  static std::string PackageFileName(std::string_view label);
  // Equal to one of ReservedEntryNames ignoring letter case.
  static bool IsReservedEntryName(std::string_view entry_name);
  // The whole entry of exactly that name. Throws StoreAppInstallStepException
  // ("verify-signature") when the archive has none.
  static std::string ReadRequiredEntry(const common::archive::ZipArchive& archive,
                                       std::string_view entry_name);
  // SHA-256 of the entry's content (streamed), of a whole file: 64 lower-case hexadecimal
  // digits.
  static std::string ComputeSha256Hex(const common::archive::ZipArchive& archive,
                                      const common::archive::ZipEntryInfo& entry);
  static std::string ComputeFileSha256Hex(const std::filesystem::path& file);

  // How progress lines and errors name an application: its Name when present (even
  // empty), else its AppKey, else "<unnamed>".
  static std::string AppLabel(const BaseAppDto& app);

  // The store's catalogue of base applications. The request carries no credential.
  // Throws StoreCatalogueError "HTTP <status> at <url>" for a status outside 200-299, and
  // "HTTP <status> at <url>: the answer is not a base-app catalogue (Content-Type <type>)."
  // for a successful answer that reads as no catalogue (not JSON, null, wrong kinds), and
  // "HTTP <status> at <url>: the Store reported failure[: <message>]" for an envelope whose
  // Success is false; the client's errors (net::HttpError kinds,
  // net::InvalidHttpRequestError) unchanged.
  BaseAppsResponse FetchBaseAppsAsync(std::string_view trimmed_base_url,
                                      std::stop_token cancellation = {}) const;

  // Asks the store to let this instance download one application package. A version
  // that is given, even empty, is asked for by name. The grant's members may still be
  // absent; the caller checks them.
  // Throws StoreAppInstallStepException ("install-request") for a refusal (status outside
  // 200-299, with the store's message when it sent one; an envelope whose Success is
  // false, whatever data it holds) and for an answer that reads as no grant; the client's
  // errors unchanged. A token that cannot be a header value (CR,
  // LF or NUL) is refused with net::InvalidHttpRequestError before anything is sent.
  InstallGrantDto RequestInstallGrantAsync(std::string_view trimmed_base_url,
                                           std::string_view instance_id,
                                           std::string_view bearer_token, std::string_view app_key,
                                           const std::optional<std::string>& version,
                                           std::stop_token cancellation = {}) const;

  // The text read as T under ReadingOptions; nothing for text that is not valid JSON for
  // T and for the literal null. Only read errors are absorbed.
  template <class T>
  static std::optional<T> TryDeserialize(std::string_view json) {
    try {
      return serialization::Deserialize<T>(json, ReadingOptions());
    } catch (const serialization::JsonReadError&) {
      return std::nullopt;
    }
  }

  const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }

  // Registration of an installed application version in the instance's files: the
  // solution list "Version/instance.json" and the application list of the default site's
  // "Sites/localhost/settings.xml". instance_root is <install>/Apps/Instance/<name>.
  static constexpr std::string_view kInstanceJsonStep = "instance-json";
  static constexpr std::string_view kSettingsXmlStep = "settings-xml";

  // Adds the solution entry of the application, or updates the entry whose SolutionName
  // matches ignoring letter case (its former Version becomes PreviosVersion; a new
  // PackageId and LastUpdate). Other members and entries stay as they are. Holds
  // InstanceJsonLock for the read-modify-write; the "Version" folder is created only after
  // RejectLinkedAncestors passed.
  // Throws StoreAppInstallStepException ("instance-json") for a link on the way or a root
  // that is not an object; common::json::ParseError for a file that is not JSON;
  // std::logic_error for a SolutionName or Version that is not a string; file errors as
  // they come. A failure leaves the file as it was.
  static void UpsertInstanceJson(
      const std::filesystem::path& instance_root, std::string_view solution_name,
      std::string_view application_folder, std::string_view version,
      logging::ProgressSink* progress = nullptr,
      common::time::Clock& clock = common::time::SystemClockInstance(),
      common::random::RandomSource& random = common::random::SecureRandomInstance());

  // The GUID in the first SolutionId element of Applications/<folder>/<version>/app.xml;
  // the all-zero GUID when there is none, and for a file that declares a document type:
  // its entities are never expanded. Never throws.
  static common::random::Guid TryReadSolutionIdFromAppXml(
      const std::filesystem::path& instance_root, std::string_view application_folder,
      std::string_view version);

  // Appends the application's item to the Applications element of the default site's
  // settings.xml unless an item of that name (trimmed, ignoring letter case) is there,
  // keeping the file's whitespace; saved through a temporary file and a rename. A missing
  // file is only a warning line. Throws StoreAppInstallStepException ("settings-xml") for
  // a file that cannot be read as XML or declares a document type, one without an
  // Applications element, and a name XML cannot hold; file errors as they come.
  static void EnsureSettingsXmlApplicationItem(const std::filesystem::path& instance_root,
                                               std::string_view application_name,
                                               logging::ProgressSink* progress = nullptr);

  // Replaces the file's content in one step: the text (UTF-8, no byte-order mark) goes to
  // a new temporary file beside it, flushed to the disk, which is then renamed over it.
  static void AtomicWriteUtf8(const std::filesystem::path& path, std::string_view text);

  // Throws StoreAppInstallStepException ("instance-json") when the folder or any existing
  // folder above it is a link (symbolic link; this machine's form of a reparse point).
  static void RejectLinkedAncestors(const std::filesystem::path& directory);

 private:
  // One application from the downloaded package to the promoted,
  // registered version; returns the installed version.
  std::string VerifyAndPromote(const std::filesystem::path& instance_root,
                               const std::filesystem::path& package, const std::string& label,
                               const BaseAppDto& app, std::string_view pinned_store_key_base64,
                               logging::ProgressSink* progress,
                               const std::stop_token& cancellation) const;
  // Downloads the granted package to the path; the instance token goes only to the
  // store's own origin.
  void DownloadPackage(std::string_view trimmed_base_url, const std::string& download_url,
                       const std::filesystem::path& package, std::string_view bearer_token,
                       const std::string& label, std::string_view expected_sha256,
                       logging::ProgressSink* progress, const std::stop_token& cancellation) const;

  std::shared_ptr<net::HttpClient> http_client_;
  common::time::Clock& clock_;
  common::random::RandomSource& random_;
};

}  // namespace morvantel::core::store
