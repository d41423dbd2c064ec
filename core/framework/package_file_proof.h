#pragma once

// Binds the files of a framework category to the SHA-256 digests of its "manifest.json":
// the per-file digests of "checksum"."files" and, for the packages a recipe materializes,
// the digests of "packages". The store signature covers only the manifest; these digests
// are what carries that proof to every file that becomes part of a host.

#include <filesystem>
#include <string_view>

#include "common/trust/extracted_digests.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

class PackageFileProof final {
 public:
  PackageFileProof() = delete;

  // The files at a category's root that the digests cannot list: the manifest itself and
  // the store's signatures of it.
  static bool IsManifestOrSignature(std::string_view name);

  // Refuses, with errors::InstallationAbortedException code 6 and a message that names
  // the file, a listed file whose digest differs, a listed file that is missing and a
  // file that the digests do not list. `files` are the category's files by their path
  // below the category root, as their extraction hashed them. With `feed_brings_packages`
  // a listed "NuGetPackages/<id>.<version>.nupkg" may be missing when the manifest
  // declares that package with the same digest: the package feed brings it and proves it
  // against that digest as it arrives. A manifest without digests proves nothing and is
  // let through (its reader has already warned).
  static void Verify(std::string_view label, const common::trust::FileDigests& files,
                     const serialization::FrameworkPackageManifest& manifest,
                     bool feed_brings_packages);

  // Each package a recipe row routes, found in the package folder as the materializer
  // finds it, must match the digest the manifest's "packages" declares for that id and
  // version; code 6 otherwise. Its digest is the one its extraction took (`files`, by path
  // below `category_root`); a package that did not come from the extraction came from the
  // feed, which proved it against the same digest.
  static void VerifyRecipePackages(std::string_view label,
                                   const std::filesystem::path& category_root,
                                   const std::filesystem::path& package_dir,
                                   const common::trust::FileDigests& files,
                                   const serialization::FrameworkManifestPayloadLayout& layout,
                                   const serialization::FrameworkPackageManifest& manifest);
};

}  // namespace morvantel::core::framework
