#include "tools/package_builders/mvpck_builder.h"
#include "common/fs/path_text.h"

#include <utility>

namespace morvantel::tools::package_builders {

std::string SampleManifestJson(std::string_view category, std::string_view version) {
  return SampleManifestJson(category, version, {{"Binaries/a.dll", "00"}});
}

std::string SampleManifestJson(std::string_view category, std::string_view version,
                               const std::vector<std::pair<std::string, std::string>>& files) {
  std::string listed;
  for (const auto& [name, digest] : files) {
    listed += std::string(listed.empty() ? " " : ", ") + "\"" + name + "\": \"" + digest + "\"";
  }
  return "{\n  \"manifestVersion\": 1,\n  \"packageType\": \"framework\",\n"
         "  \"category\": \"" +
         std::string(category) + "\",\n  \"version\": \"" + std::string(version) +
         "\",\n"
         "  \"compatibility\": { \"minSupportedFramework\": \"1.0.0\", \"dotnetTfm\": "
         "\"net8.0\", \"breakingChange\": false },\n"
         "  \"checksum\": { \"algorithm\": \"sha-256\", \"files\": {" +
         listed + " } }\n}\n";
}

MvpckBuilder& MvpckBuilder::Manifest(std::string bytes) {
  manifest_ = std::move(bytes);
  return *this;
}

MvpckBuilder& MvpckBuilder::NoManifest() {
  manifest_.reset();
  return *this;
}

MvpckBuilder& MvpckBuilder::SignWith(const SigningKey& key, SignatureEntry entry) {
  signatures_.push_back({entry, std::nullopt, key});
  return *this;
}

MvpckBuilder& MvpckBuilder::SignatureText(std::string text, SignatureEntry entry) {
  signatures_.push_back({entry, std::move(text), std::nullopt});
  return *this;
}

MvpckBuilder& MvpckBuilder::Binary(std::string relative, std::string_view content) {
  zip_.Add("Binaries/" + relative, content);
  return *this;
}

MvpckBuilder& MvpckBuilder::BinaryFromFile(std::string relative, std::filesystem::path source) {
  zip_.AddFile("Binaries/" + relative, std::move(source));
  return *this;
}

MvpckBuilder& MvpckBuilder::Package(const NupkgBuilder& package,
                                    const std::filesystem::path& scratch_folder) {
  const auto file =
      package.WriteTo(scratch_folder / common::fs::PathFromUtf8("nupkg-" + package.FileName()));
  zip_.Add("NuGetPackages/" + package.FileName(), ReadBytes(file));
  std::filesystem::remove(file);
  return *this;
}

MvpckBuilder& MvpckBuilder::PackageFile(const std::filesystem::path& nupkg) {
  // A package is already compressed; deflating it again only costs time.
  zip_.AddFile("NuGetPackages/" + nupkg.filename().string(), nupkg).Stored();
  return *this;
}

MvpckBuilder& MvpckBuilder::Entry(std::string name, std::string_view content) {
  zip_.Add(std::move(name), content);
  return *this;
}

std::filesystem::path MvpckBuilder::WriteTo(const std::filesystem::path& file) const {
  ZipBuilder zip;
  if (manifest_) zip.Add("manifest.json", *manifest_);
  for (const auto& signature : signatures_) {
    const std::string name =
        signature.entry == SignatureEntry::Store ? "manifest.sig.store" : "manifest.sig";
    std::string text = signature.text.value_or(std::string());
    if (signature.key) text = Base64Encode(signature.key->Sign(manifest_.value_or(""))) + "\n";
    zip.Add(name, text);
  }
  zip.Append(zip_);
  return zip.WriteTo(file);
}

}  // namespace morvantel::tools::package_builders
