#pragma once

// A complete framework release of the product made at build or test time: the offline
// "payload.zip" and, for an online install, the release store's per-category packages and
// the package feed's recipe packages. The hosts are the sample host program, packed under
// each host's name; the packages are signed with a store key the builder makes or takes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/package_builders/signing_key.h"

namespace morvantel::tools::sample_payload {

// The four framework categories as the payload and the store name them.
inline constexpr std::string_view kFramework = "Framework";
inline constexpr std::string_view kApplicationService = "ApplicationService";
inline constexpr std::string_view kWorkflowService = "WorkflowService";
inline constexpr std::string_view kWeb = "Web";
inline constexpr std::string_view kCategories[] = {kFramework, kApplicationService,
                                                   kWorkflowService, kWeb};

// The host executables, as the host deployment names them.
inline constexpr std::string_view kApplicationServiceHost = "Morvantel.Application.Service.exe";
inline constexpr std::string_view kWorkflowServiceHost = "Morvantel.Workflow.Service.exe";
inline constexpr std::string_view kWebPortalHost = "Morvantel.Web.Portal.exe";

// The file beside the payload that holds the store key's public half (Base64 DER
// SubjectPublicKeyInfo, the value of SetupCrypto:StorePublicKeyBase64).
inline constexpr std::string_view kPublicKeyFileName = "store-public-key.txt";

struct SamplePayloadOptions {
  // The release's version text as manifests and "payload.version" carry it.
  std::string version = "v1.04.2";
  // The sample host program; empty packs a small placeholder script instead.
  std::filesystem::path host_binary;
  // Host categories whose binaries come as a recipe (payloadLayout and a host package).
  std::set<std::string, std::less<>> recipe_categories = {std::string(kWorkflowService)};
  // The Framework packages and manifest at the top of the payload instead of in
  // "Framework/".
  bool packages_at_top = false;
  // The online release leaves the recipe packages out of its category packages: the
  // installer fetches them from the feed.
  bool recipes_from_feed = true;

  // The algorithm "checksum"."algorithm" names and the per-file digests are written in:
  // "sha-256" and "sha-512" (also "sha256", "sha512", in any letter case) are computed;
  // any other name gets digests no installer can reproduce (SHA-256 over the name and the
  // bytes), so a package whose digests were compared anyway would be refused.
  std::string checksum_algorithm = "sha-256";
  // The category whose manifest lists every file name in lower case ("binaries/..."
  // for "Binaries/..."), as a list written on Windows may.
  std::optional<std::string> listed_in_lower_case_category;

  // Damaged payloads, for the tests of the refusals.
  bool write_payload_version = true;
  // The text "payload.version" carries instead of the version, the packages keeping theirs.
  std::optional<std::string> payload_version_text;
  std::optional<std::string> omit_category;
  bool omit_framework_manifest = false;
  bool bad_package_digest = false;
  // The category whose host executable (inside its host package, for a recipe) differs by
  // one byte from what its manifest lists, the manifest left as it was.
  std::optional<std::string> changed_host_category;
  // The category whose binaries carry one more file than its manifest lists.
  std::optional<std::string> unlisted_file_category;
  // A raw entry name added to the payload (a "zip-slip" name such as "../evil.txt"); in a
  // store release, one below a category's folder ("Web/Binaries/x") goes into that
  // category's package without the folder.
  std::optional<std::string> extra_entry;

  // Bulk for benchmarks: this many bytes of library data spread over that many extra
  // third-party packages of the Framework category.
  std::uint64_t filler_bytes = 0;
  int filler_packages = 8;
  // The library files the filler is cut into, spread evenly over its packages (at least one
  // per package): a real framework pool holds thousands of small files, and what an install
  // costs per file shows only with many of them.
  int filler_files = 0;
  // Deflate level of the payload's own entries and the packages' entries (1 fastest).
  int compression_level = 6;
};

// One package of the release store: the category, the file, its SHA-256 (lower case).
struct StorePackage {
  std::string category;
  std::filesystem::path file;
  std::string sha256;
};

struct StoreRelease {
  std::string version;
  std::vector<StorePackage> packages;                // in category order
  std::vector<std::filesystem::path> feed_packages;  // recipe packages the feed serves
};

class SamplePayloadBuilder {
 public:
  SamplePayloadBuilder(SamplePayloadOptions options, package_builders::SigningKey store_key);

  // Writes "payload.zip" (replacing a file at the path).
  void WritePayload(const std::filesystem::path& out_zip) const;
  // Writes "<version>-<category>.mvpck" for every category and, when recipes come from the
  // feed, the recipe packages under "feed/", into the folder.
  StoreRelease WriteStoreRelease(const std::filesystem::path& folder) const;
  // Writes the store key's public half as Base64 text (no line end).
  void WritePublicKey(const std::filesystem::path& file) const;

  const package_builders::SigningKey& store_key() const { return store_key_; }
  const SamplePayloadOptions& options() const { return options_; }

  // The NuGet spelling of a release version: "v1.04.2" gives "1.4.2".
  static std::string PackageVersion(std::string_view version);

 private:
  SamplePayloadOptions options_;
  package_builders::SigningKey store_key_;
};

}  // namespace morvantel::tools::sample_payload
