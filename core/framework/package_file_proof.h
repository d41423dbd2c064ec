#pragma once

// Binds the files of a framework category to the digests of its "manifest.json": the
// per-file digests of "checksum"."files" in the algorithm "checksum"."algorithm" names and,
// for the packages a recipe materializes, the SHA-256 digests of "packages". The store
// signature covers only the manifest; these digests are what carries that proof to every
// file that becomes part of a host.

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/trust/digest.h"
#include "common/trust/extracted_digests.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

class PackageFileProof final {
 public:
  PackageFileProof() = delete;

  // The files at a category's root that the digests cannot list: the manifest itself and
  // the store's signatures of it.
  static bool IsManifestOrSignature(std::string_view name);

  // The algorithm of the manifest's per-file digests: the one "checksum"."algorithm" names
  // (common::trust::DigestAlgorithmNamed), SHA-256 when it names none (the older top-level
  // "files" list carries "sha256" digests); nothing for an algorithm this installer cannot
  // compute, whose digests are not compared (the manifest's reader has warned).
  static std::optional<common::trust::DigestAlgorithm> DeclaredAlgorithm(
      const serialization::FrameworkPackageManifest& manifest);
  // The same of a manifest read from its package before the package is unpacked (its
  // bytes; nothing when the package carries none), so that its files are hashed in that
  // algorithm as they are unpacked. Nothing also for a manifest that cannot be read: its
  // reading after the unpacking refuses it as before.
  static std::optional<common::trust::DigestAlgorithm> DeclaredAlgorithmBeforeUnpacking(
      const std::optional<std::string>& manifest_bytes, const std::filesystem::path& manifest_path);

  // Unpacks a category's package (overwriting) with the digests its files' proof needs,
  // taken as they are written: its manifest, read from the closed package first, names the
  // algorithm (DigestsToTake). Failures are those of common::trust::ExtractZipWithDigests,
  // which looks at the stop token between entries.
  static common::trust::FileDigests UnpackCategoryPackage(const std::filesystem::path& package,
                                                          const std::filesystem::path& unpack_dir,
                                                          const std::stop_token& stop = {});

  // The digests to take of a category's file as it is unpacked, by its path below the
  // category root: the declared algorithm's, and SHA-256 too for a file directly in
  // "NuGetPackages/", which the manifest's "packages" declare by SHA-256.
  static std::set<common::trust::DigestAlgorithm> DigestsToTake(
      std::string_view name, std::optional<common::trust::DigestAlgorithm> declared);

  // Refuses, with errors::InstallationAbortedException code 6 and a message that names
  // the file, a listed file whose digest differs, a listed file that is missing and a
  // listed name that matches more than one file ignoring letter case and none exactly
  // (common::trust::ListedNameIndex). `files` are the category's files by their path below
  // the category root, as their extraction hashed them. Files the digests do not list
  // (besides the manifest and its signatures) are no refusal: one "[warn] " line to the
  // log names them. With `feed_brings_packages` a listed "NuGetPackages/<id>.<version>.nupkg"
  // may be missing when the manifest declares that package (in a SHA-256 listing, with the
  // same digest): the package feed brings it and proves it against the declared SHA-256 as
  // it arrives. A manifest without digests proves nothing, nor does one whose algorithm
  // this installer cannot compute; both are let through (their reader has warned).
  static void Verify(std::string_view label, const common::trust::FileDigests& files,
                     const serialization::FrameworkPackageManifest& manifest,
                     bool feed_brings_packages, logging::ProgressSink* log);

  // Each package a recipe row routes, found in the package folder as the materializer
  // finds it, must match the digest the manifest's "packages" declares for that id and
  // version; code 6 otherwise. Its digest is the SHA-256 its extraction took (`files`, by
  // path below `category_root`); a package that did not come from the extraction came from
  // the feed, which proved it against the same digest.
  static void VerifyRecipePackages(std::string_view label,
                                   const std::filesystem::path& category_root,
                                   const std::filesystem::path& package_dir,
                                   const common::trust::FileDigests& files,
                                   const serialization::FrameworkManifestPayloadLayout& layout,
                                   const serialization::FrameworkPackageManifest& manifest);
};

}  // namespace morvantel::core::framework
