/*
 * Holds a framework package's unpacked files against the digests its manifest gives. The work runs
 * in two stages that meet in one map of digests by path: unpacking reads the manifest from the
 * closed archive, decides from it which digests each entry needs and records them while the entry
 * is written, and the two verifying methods later compare those recorded values with the manifest.
 * Nothing is hashed here after unpacking, so a digest that was not taken then cannot be supplied
 * later. A failed comparison ends in an exception, while files the manifest does not list only
 * produce a warning.
 */
#include "core/framework/package_file_proof.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/text/ascii_text.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_manifest_validator.h"
#include "core/framework/install_refusal.h"
#include "core/framework/payload_materializer.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

using common::trust::DigestAlgorithm;
using common::trust::UnprovenFile;
using serialization::FrameworkManifestNuGetPackage;
using serialization::FrameworkPackageManifest;

// The trailing slash is part of the prefix, so its length, 14, is also the index where the file
// name starts; the searches below rely on that.
constexpr std::string_view kPackageFolder = "NuGetPackages/";
constexpr std::string_view kManifestName = "manifest.json";
// Starts with a space because it is appended to a message that already ends with a full stop.
constexpr std::string_view kNothingDeployed =
    " The package was refused before any of its files was deployed.";
// How many of the files its list leaves out a warning names.
constexpr std::size_t kUnlistedFilesNamed = 10;

// Each refusal in this file ends with the same sentence, which holds only if the caller verifies
// before it deploys anything.
[[noreturn]] void RefuseUnproven(const std::string& message) {
  RefuseInstall(message + std::string(kNothingDeployed));
}

std::string QuotedFileName(std::string_view name) {
  return "'" + std::string(name) + "'";
}

// Turns the judged file's kind into message text. The not-hashed kind leaves the switch and gets
// the final return, which also gives the function a value on every path.
std::string DescribeUnproven(std::string_view label, DigestAlgorithm algorithm,
                             const UnprovenFile& file) {
  const std::string head = std::string(label) + ": " + QuotedFileName(file.name) + " ";
  const std::string title(common::trust::DigestAlgorithmTitle(algorithm));
  switch (file.kind) {
    case UnprovenFile::Kind::kMismatch:
      return head + "does not match its " + title + " in manifest.json checksum.files (expected " +
             file.expected + ", got " + file.actual + ").";
    case UnprovenFile::Kind::kMissing:
      return head + "is listed in manifest.json checksum.files but is missing from the package.";
    case UnprovenFile::Kind::kAmbiguous: {
      std::vector<std::string> candidates;
      for (const std::string& candidate : file.candidates)
        candidates.push_back(QuotedFileName(candidate));
      return head +
             "is listed in manifest.json checksum.files, but the package has more than one file "
             "of that name ignoring letter case (" +
             common::text::Join(candidates, ", ") +
             ") and none of exactly that name, so which one its digest vouches for cannot be "
             "told.";
    }
    case UnprovenFile::Kind::kNotHashed:
      break;
  }
  return head + "was not hashed with " + title +
         " as it was unpacked, so it cannot be compared with its digest in manifest.json "
         "checksum.files.";
}

std::string UnlistedFilesWarning(std::string_view label, const std::vector<std::string>& names) {
  const std::size_t count = names.size();
  std::vector<std::string> named;
  // With 12 names, the loop quotes the first 10 and the line ends in " and 2 more"; with 10 or
  // fewer the tail is left out.
  for (std::size_t i = 0; i < std::min(count, kUnlistedFilesNamed); ++i) {
    named.push_back(QuotedFileName(names[i]));
  }
  std::string line = "[warn] " + std::string(label) + ": ";
  line += count == 1 ? "1 file of the package is not listed in manifest.json checksum.files, so "
                       "its content was not verified: "
                     : std::to_string(count) +
                           " files of the package are not listed in manifest.json "
                           "checksum.files, so their content was not verified: ";
  line += common::text::Join(named, ", ");
  if (count > kUnlistedFilesNamed) {
    line += " and " + std::to_string(count - kUnlistedFilesNamed) + " more";
  }
  return line + ".";
}

std::vector<std::pair<std::string, std::string>> ListedDigests(
    const FrameworkPackageManifest& manifest) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& [name, digest] : manifest.Files()) {
    // Slashes are unified so that listed names compare with the forward-slash paths of the
    // unpacked files. An entry without a digest stays in the list with an empty one instead of
    // being dropped, so its file is still judged.
    listed.emplace_back(common::archive::ToForwardSlashes(name), digest.value_or(""));
  }
  return listed;
}

std::string FileNameOf(const FrameworkManifestNuGetPackage& package) {
  return package.Id.value_or("") + "." + package.Version.value_or("") + ".nupkg";
}

// A listed package file the feed brings: a package the manifest declares. A SHA-256
// listing must give it the digest the declaration gives it; a listing in another
// algorithm cannot be held against that SHA-256, and the feed still proves what it brings
// against the declared digest, which the same signed manifest carries.
bool FeedBrings(std::string_view name, const std::string& listed_digest,
                DigestAlgorithm listing_algorithm, const FrameworkPackageManifest& manifest) {
  if (!common::text::StartsWithIgnoreCase(name, kPackageFolder)) return false;
  const std::string_view file = name.substr(kPackageFolder.size());
  // Only a file directly in the folder qualifies: "NuGetPackages/sub/a.nupkg" leaves
  // "sub/a.nupkg", whose slash rules it out.
  if (file.empty() || file.find('/') != std::string_view::npos || !manifest.Packages) return false;
  for (const FrameworkManifestNuGetPackage& package : *manifest.Packages) {
    if (!common::text::EqualsIgnoreCase(FileNameOf(package), file)) continue;
    // A differing digest does not end the search: the loop goes on, so a later declaration that
    // gives the same file name can still match.
    if (listing_algorithm != DigestAlgorithm::kSha256 ||
        common::text::EqualsIgnoreCase(package.Sha256.value_or(""), listed_digest)) {
      return true;
    }
  }
  return false;
}

// Returns the first match, ignoring letter case, or null. The pointer refers into the manifest's
// own package list, so it must not outlive the manifest or a change to that list.
const FrameworkManifestNuGetPackage* Declared(const FrameworkPackageManifest& manifest,
                                              std::string_view id, std::string_view version) {
  if (!manifest.Packages) return nullptr;
  for (const FrameworkManifestNuGetPackage& package : *manifest.Packages) {
    if (common::text::EqualsIgnoreCase(package.Id.value_or(""), id) &&
        common::text::EqualsIgnoreCase(package.Version.value_or(""), version)) {
      return &package;
    }
  }
  return nullptr;
}

}  // namespace

bool PackageFileProof::IsManifestOrSignature(std::string_view name) {
  // Whole paths are compared with exact letter case, so "sub/manifest.json" is not exempt.
  return name == kManifestName || name == "manifest.sig.store" || name == "manifest.sig";
}

std::optional<DigestAlgorithm> PackageFileProof::DeclaredAlgorithm(
    const FrameworkPackageManifest& manifest) {
  const std::string algorithm =
      manifest.Checksum ? manifest.Checksum->Algorithm.value_or("") : std::string();
  if (algorithm.empty()) return DigestAlgorithm::kSha256;
  return common::trust::DigestAlgorithmNamed(algorithm);
}

std::optional<DigestAlgorithm> PackageFileProof::DeclaredAlgorithmBeforeUnpacking(
    const std::optional<std::string>& manifest_bytes, const fs::path& manifest_path) {
  if (!manifest_bytes) return std::nullopt;
  try {
    // Its warnings come when it is read again, unpacked.
    return DeclaredAlgorithm(
        FrameworkManifestValidator::ParseManifest(*manifest_bytes, manifest_path, nullptr));
  } catch (const errors::InstallationAbortedException&) {
    // Only the validator's refusal becomes "nothing"; any other exception passes through to the
    // caller.
    return std::nullopt;
  }
}

std::set<DigestAlgorithm> PackageFileProof::DigestsToTake(std::string_view name,
                                                          std::optional<DigestAlgorithm> declared) {
  // A set keeps one digest where both rules ask for SHA-256. If the manifest declares another
  // algorithm, "NuGetPackages/a.nupkg" gets both digests and "lib/a.dll" only the declared one;
  // with no usable algorithm the first gets SHA-256 alone and the second none.
  std::set<DigestAlgorithm> algorithms;
  if (declared) algorithms.insert(*declared);
  if (name.starts_with(kPackageFolder) &&
      name.find('/', kPackageFolder.size()) == std::string_view::npos) {
    algorithms.insert(DigestAlgorithm::kSha256);
  }
  return algorithms;
}

common::trust::FileDigests PackageFileProof::UnpackCategoryPackage(const fs::path& package,
                                                                   const fs::path& unpack_dir,
                                                                   const std::stop_token& stop) {
  // The preview must come before the extraction because the algorithm has to be known when the
  // first entry is written. The predicate picks out the root manifest as the one entry to read.
  const common::trust::UnpackPreview preview = common::trust::PreviewUnpack(
      package, unpack_dir, [](std::string_view name) { return name == kManifestName; }, stop);
  const auto manifest = preview.read.find(std::string(kManifestName));
  const std::optional<DigestAlgorithm> declared = DeclaredAlgorithmBeforeUnpacking(
      manifest == preview.read.end() ? std::nullopt : std::optional<std::string>(manifest->second),
      unpack_dir / kManifestName);
  return common::trust::ExtractZipWithDigests(
      package, unpack_dir, true,
      [declared](std::string_view name) { return DigestsToTake(name, declared); }, stop);
}

void PackageFileProof::Verify(std::string_view label, const common::trust::FileDigests& files,
                              const FrameworkPackageManifest& manifest, bool feed_brings_packages,
                              logging::ProgressSink* log) {
  if (manifest.Files().size() == 0) return;
  const std::optional<DigestAlgorithm> algorithm = DeclaredAlgorithm(manifest);
  if (!algorithm) return;
  const std::vector<std::pair<std::string, std::string>> listed = ListedDigests(manifest);
  // Answers for a listed name that has no file. It looks the name up again to get its digest;
  // should a name be listed twice, the first entry decides.
  const auto may_be_absent = [&](std::string_view name) {
    if (!feed_brings_packages) return false;
    for (const auto& [listed_name, digest] : listed) {
      if (listed_name == name) return FeedBrings(name, digest, *algorithm, manifest);
    }
    return false;
  };
  const common::trust::ListedFilesJudgement judgement = common::trust::JudgeListedFiles(
      listed, files, *algorithm, &PackageFileProof::IsManifestOrSignature, may_be_absent);
  // The refusal throws, so the warning about unlisted files is logged only when no listed file
  // failed.
  if (judgement.unproven) RefuseUnproven(DescribeUnproven(label, *algorithm, *judgement.unproven));
  if (!judgement.unlisted.empty()) {
    logging::ReportTo(log, UnlistedFilesWarning(label, judgement.unlisted));
  }
}

void PackageFileProof::VerifyRecipePackages(
    std::string_view label, const fs::path& category_root, const fs::path& package_dir,
    const common::trust::FileDigests& files,
    const serialization::FrameworkManifestPayloadLayout& layout,
    const FrameworkPackageManifest& manifest) {
  if (!layout.Entries) return;
  for (const serialization::FrameworkManifestPayloadEntry& row : *layout.Entries) {
    const std::string id = row.Id.value_or("");
    const std::string version = row.Version.value_or("");
    const FrameworkManifestNuGetPackage* declared = Declared(manifest, id, version);
    if (declared == nullptr || declared->Sha256.value_or("").empty()) continue;
    // The key for the digest map is built from the path found on disk, not from the name put
    // together here, so it follows the spelling of the file that was found.
    const std::optional<fs::path> file = FrameworkPayloadMaterializer::ResolvePackageFile(
        package_dir, id + "." + version + ".nupkg");
    if (!file) continue;  // the materializer refuses a missing package itself
    // With root "/s/F" and file "/s/F/NuGetPackages/a.1.0.nupkg" the key is
    // "NuGetPackages/a.1.0.nupkg". The relative path is worked out from the text alone, so the
    // root and the package folder must be given in the same form, both absolute or both relative
    // to the same place.
    const auto extracted = files.find(file->lexically_relative(category_root).generic_string());
    if (extracted == files.end()) continue;
    const std::string head = std::string(label) + ": recipe package '" + id + "' " + version +
                             " ('" + file->filename().string() + "') ";
    const auto sha256 = extracted->second.find(DigestAlgorithm::kSha256);
    if (sha256 == extracted->second.end()) {
      RefuseUnproven(head +
                     "was not hashed with SHA-256 as it was unpacked, so it cannot be compared "
                     "with its SHA-256 in manifest.json packages.");
    }
    // Letter case is ignored because hex digests may be written either way. The declared digest
    // has a value here, since rows with an empty one were skipped above.
    if (!common::text::EqualsIgnoreCase(sha256->second, *declared->Sha256)) {
      RefuseUnproven(head + "does not match its SHA-256 in manifest.json packages (expected " +
                     *declared->Sha256 + ", got " + sha256->second + ").");
    }
  }
}

}  // namespace morvantel::core::framework
