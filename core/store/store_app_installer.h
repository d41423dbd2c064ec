#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/random/guid.h"
#include "common/random/random_source.h"
#include "common/time/clock.h"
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

// Installs the instance's base applications from the application store. This half talks
// to the store: the anonymous catalogue request and the authenticated install grant.
//
// One object per run, used from one thread at a time. It keeps nothing between calls
// besides the caller's HTTP client, whose time limits are the only limits of its requests.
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
  static constexpr std::string_view kUnnamedLabel = "<unnamed>";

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

  // Throws common::errors::ArgumentNullError ("httpClient") for a null client.
  explicit StoreAppInstaller(std::shared_ptr<net::HttpClient> http_client);

  // How progress lines and errors name an application: its Name when present (even
  // empty), else its AppKey, else "<unnamed>".
  static std::string AppLabel(const BaseAppDto& app);

  // The store's catalogue of base applications. The request carries no credential.
  // Throws StoreCatalogueError "HTTP <status> at <url>" for a status outside 200-299, and
  // "HTTP <status> at <url>: the answer is not a base-app catalogue (Content-Type <type>)."
  // for a successful answer that reads as no catalogue (not JSON, null, wrong kinds); the
  // client's errors (net::HttpError kinds, net::InvalidHttpRequestError) unchanged.
  BaseAppsResponse FetchBaseAppsAsync(std::string_view trimmed_base_url,
                                      std::stop_token cancellation = {}) const;

  // Asks the store to let this instance download one application package. A version
  // that is given, even empty, is asked for by name. The grant's members may still be
  // absent; the caller checks them.
  // Throws StoreAppInstallStepException ("install-request") for a refusal (status outside
  // 200-299, with the store's message when it sent one) and for an answer that reads as
  // no grant; the client's errors unchanged. A token that cannot be a header value (CR,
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
  std::shared_ptr<net::HttpClient> http_client_;
};

}  // namespace morvantel::core::store
