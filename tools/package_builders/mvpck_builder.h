#pragma once

// Builds framework packages (".mvpck"): "manifest.json" with exactly the bytes given, a
// store signature made with a key (or any text in its place), and the payload folders
// "Binaries/" and "NuGetPackages/".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/package_builders/nupkg_builder.h"
#include "tools/package_builders/signing_key.h"
#include "tools/package_builders/zip_builder.h"

namespace morvantel::tools::package_builders {

// A small valid manifest of the given category and version, with one per-file digest.
std::string SampleManifestJson(std::string_view category = "Framework",
                               std::string_view version = "1.2.3");
// The same listing exactly these per-file digests (name, SHA-256), none for an empty list:
// the honest manifest of a package that carries those files.
std::string SampleManifestJson(std::string_view category, std::string_view version,
                               const std::vector<std::pair<std::string, std::string>>& files);

class MvpckBuilder {
 public:
  enum class SignatureEntry { Store, Legacy };  // "manifest.sig.store" or "manifest.sig"

  MvpckBuilder& Manifest(std::string bytes);
  // Leaves "manifest.json" out.
  MvpckBuilder& NoManifest();
  // Signs the manifest's bytes with the key into the named entry (Base64 of the DER
  // signature, with a trailing line feed as a producer's tool writes it).
  MvpckBuilder& SignWith(const SigningKey& key, SignatureEntry entry = SignatureEntry::Store);
  // Puts the text into the signature entry as it stands.
  MvpckBuilder& SignatureText(std::string text, SignatureEntry entry = SignatureEntry::Store);
  MvpckBuilder& Binary(std::string relative, std::string_view content);
  // A binary streamed from the file when the package is written.
  MvpckBuilder& BinaryFromFile(std::string relative, std::filesystem::path source);
  // The package under "NuGetPackages/", written through a file in the scratch folder.
  MvpckBuilder& Package(const NupkgBuilder& package, const std::filesystem::path& scratch_folder);
  // A ".nupkg" file already on disk, under "NuGetPackages/<its file name>".
  MvpckBuilder& PackageFile(const std::filesystem::path& nupkg);
  MvpckBuilder& Entry(std::string name, std::string_view content);

  const std::optional<std::string>& manifest() const { return manifest_; }

  std::filesystem::path WriteTo(const std::filesystem::path& file) const;

 private:
  struct Signature {
    SignatureEntry entry;
    std::optional<std::string> text;
    std::optional<SigningKey> key;
  };

  std::optional<std::string> manifest_ = SampleManifestJson();
  std::vector<Signature> signatures_;
  ZipBuilder zip_;
};

}  // namespace morvantel::tools::package_builders
