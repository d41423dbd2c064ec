#include "core/framework/package_file_proof.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/text/ascii_text.h"
#include "core/framework/install_refusal.h"
#include "core/framework/payload_materializer.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

using common::trust::UnprovenFile;
using serialization::FrameworkManifestNuGetPackage;
using serialization::FrameworkPackageManifest;

constexpr std::string_view kPackageFolder = "NuGetPackages/";
constexpr std::string_view kNothingDeployed =
    " The package was refused before any of its files was deployed.";

[[noreturn]] void Refuse(const std::string& message) {
  RefuseInstall(message + std::string(kNothingDeployed));
}

std::string Describe(std::string_view label, const UnprovenFile& file) {
  const std::string head = std::string(label) + ": '" + file.name + "' ";
  switch (file.kind) {
    case UnprovenFile::Kind::kMismatch:
      return head + "does not match its SHA-256 in manifest.json checksum.files (expected " +
             file.expected + ", got " + file.actual + ").";
    case UnprovenFile::Kind::kMissing:
      return head + "is listed in manifest.json checksum.files but is missing from the package.";
    case UnprovenFile::Kind::kUnlisted:
      break;
  }
  return head + "is not listed in manifest.json checksum.files, so its content cannot be verified.";
}

std::vector<std::pair<std::string, std::string>> ListedDigests(
    const FrameworkPackageManifest& manifest) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& [name, digest] : manifest.Files()) {
    listed.emplace_back(common::archive::ToForwardSlashes(name), digest.value_or(""));
  }
  return listed;
}

std::string FileNameOf(const FrameworkManifestNuGetPackage& package) {
  return package.Id.value_or("") + "." + package.Version.value_or("") + ".nupkg";
}

// A listed package file the feed brings: declared with the digest the listing gives it.
bool FeedBrings(std::string_view name, const std::string& listed_digest,
                const FrameworkPackageManifest& manifest) {
  if (!name.starts_with(kPackageFolder)) return false;
  const std::string_view file = name.substr(kPackageFolder.size());
  if (file.empty() || file.find('/') != std::string_view::npos || !manifest.Packages) return false;
  for (const FrameworkManifestNuGetPackage& package : *manifest.Packages) {
    if (common::text::EqualsIgnoreCase(FileNameOf(package), file) &&
        common::text::EqualsIgnoreCase(package.Sha256.value_or(""), listed_digest)) {
      return true;
    }
  }
  return false;
}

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
  return name == "manifest.json" || name == "manifest.sig.store" || name == "manifest.sig";
}

void PackageFileProof::Verify(std::string_view label, const common::trust::FileDigests& files,
                              const FrameworkPackageManifest& manifest, bool feed_brings_packages) {
  if (manifest.Files().size() == 0) return;
  const std::vector<std::pair<std::string, std::string>> listed = ListedDigests(manifest);
  const auto may_be_absent = [&](std::string_view name) {
    if (!feed_brings_packages) return false;
    for (const auto& [listed_name, digest] : listed) {
      if (listed_name == name) return FeedBrings(name, digest, manifest);
    }
    return false;
  };
  if (const std::optional<UnprovenFile> unproven = common::trust::FindUnprovenFile(
          listed, files, &PackageFileProof::IsManifestOrSignature, may_be_absent)) {
    Refuse(Describe(label, *unproven));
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
    const std::optional<fs::path> file = FrameworkPayloadMaterializer::ResolvePackageFile(
        package_dir, id + "." + version + ".nupkg");
    if (!file) continue;  // the materializer refuses a missing package itself
    const auto extracted = files.find(file->lexically_relative(category_root).generic_string());
    if (extracted == files.end()) continue;
    if (!common::text::EqualsIgnoreCase(extracted->second, *declared->Sha256)) {
      Refuse(std::string(label) + ": recipe package '" + id + "' " + version + " ('" +
             file->filename().string() +
             "') does not match its SHA-256 in manifest.json packages (expected " +
             *declared->Sha256 + ", got " + extracted->second + ").");
    }
  }
}

}  // namespace morvantel::core::framework
