#pragma once

// Store application packages (".mvpck") for tests, written with the package builders' ZIP
// writer and signing keys: one application version's files under
// "Applications/<folder>/<version>/", a "manifest.json" whose "checksum.files" lists the
// digest of every entry added as listed, and the store's signature over that manifest in
// "manifest.sig.store". Each part can be left out or spoiled on purpose.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_keys.h"
#include "tests/support/zip_builder.h"
#include "tools/package_builders/digest.h"

namespace morvantel::testing {

class StoreAppPackage {
 public:
  StoreAppPackage(std::string folder, std::string version)
      : prefix_("Applications/" + folder + "/" + version + "/") {}

  // A file of the version, listed with its digest.
  StoreAppPackage& File(const std::string& relative, std::string content) {
    return Entry(prefix_ + relative, std::move(content));
  }
  // The version's "app.xml", naming its solution.
  StoreAppPackage& AppXml(const std::string& solution_id) {
    return File("app.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<App><SolutionId>" +
                               solution_id + "</SolutionId></App>\n");
  }
  // An entry of exactly this name; listed with its digest unless `listed` is false.
  StoreAppPackage& Entry(std::string name, std::string content, bool listed = true) {
    if (listed) digests_.emplace_back(name, tools::package_builders::Sha256Hex(content));
    zip_.Add(std::move(name), content);
    return *this;
  }
  StoreAppPackage& Directory(std::string name) {
    zip_.AddDirectory(std::move(name));
    return *this;
  }
  // The entry added last declares this uncompressed size in its headers.
  StoreAppPackage& DeclaredSize(std::uint32_t size) {
    zip_.DeclaredSize(size);
    return *this;
  }
  // Lists the name with this digest, whatever the entries hold.
  StoreAppPackage& ListDigest(std::string name, std::string digest) {
    digests_.emplace_back(std::move(name), std::move(digest));
    return *this;
  }
  // A manifest without its "checksum" part.
  StoreAppPackage& NoChecksums() {
    checksums_ = false;
    return *this;
  }
  // This text as "manifest.json" instead of the one built from the digests.
  StoreAppPackage& ManifestText(std::string text) {
    manifest_text_ = std::move(text);
    return *this;
  }
  StoreAppPackage& SignWith(const TestKey& key) {
    key_ = key;
    return *this;
  }
  // This text in "manifest.sig.store" instead of a signature.
  StoreAppPackage& SignatureText(std::string text) {
    signature_text_ = std::move(text);
    return *this;
  }

  std::string ManifestJson() const {
    if (manifest_text_) return *manifest_text_;
    std::string json = "{\n  \"manifestVersion\": 1,\n  \"packageType\": \"app\"";
    if (checksums_) {
      json += ",\n  \"checksum\": { \"algorithm\": \"sha-256\", \"files\": {";
      for (std::size_t i = 0; i < digests_.size(); ++i) {
        json += std::string(i == 0 ? "\n" : ",\n") + "    \"" + JsonEscaped(digests_[i].first) +
                "\": \"" + digests_[i].second + "\"";
      }
      json += "\n  } }";
    }
    return json + "\n}\n";
  }

  std::filesystem::path WriteTo(const std::filesystem::path& file) const {
    const std::string manifest = ManifestJson();
    ZipBuilder zip;
    zip.Add("manifest.json", manifest);
    if (signature_text_) {
      zip.Add("manifest.sig.store", *signature_text_);
    } else if (key_) {
      zip.Add("manifest.sig.store", Base64Encode(key_->Sign(manifest)) + "\n");
    }
    zip.Append(zip_);
    return zip.WriteTo(file);
  }
  // The package file's bytes, written through a file in the folder.
  std::string Build(const std::filesystem::path& scratch_folder) const {
    const std::filesystem::path file = WriteTo(scratch_folder / "store-app-package.mvpck");
    std::string bytes = ReadText(file);
    std::filesystem::remove(file);
    return bytes;
  }

 private:
  static std::string JsonEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  std::string prefix_;
  ZipBuilder zip_;
  std::vector<std::pair<std::string, std::string>> digests_;
  bool checksums_ = true;
  std::optional<std::string> manifest_text_;
  std::optional<TestKey> key_;
  std::optional<std::string> signature_text_;
};

}  // namespace morvantel::testing
