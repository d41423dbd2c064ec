// Reads the fuzzer's bytes as a framework package's "manifest.json": through the hand
// reader, then through the whole check with a legacy Ed25519 signer key, so that the
// "signature" member is decoded and verified. Every refusal is an
// InstallationAbortedException; nothing else escapes. Oracle: a manifest read, written back
// in the package's own camelCase form, reads as the same manifest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/framework_manifest_validator.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_files.h"

namespace json = morvantel::common::json;
using morvantel::core::errors::InstallationAbortedException;
using morvantel::core::framework::FrameworkManifestValidator;
using morvantel::core::serialization::FrameworkPackageManifest;
using morvantel::fuzz::Require;

namespace {

// An absent text becomes null and an empty one stays "", so the round trip can tell the two apart.
json::Value Text(const std::optional<std::string>& text) {
  return text ? json::Value::String(*text) : json::Value::Null();
}

// An absent list is written as an empty array, so the oracle also demands that a parsed manifest
// without packages equals one read from an empty array.
json::Value PackagesOf(const FrameworkPackageManifest& manifest) {
  json::Value list = json::Value::Array();
  if (!manifest.Packages) return list;
  for (const auto& package : *manifest.Packages) {
    json::Value entry = json::Value::Object();
    entry.Append("id", Text(package.Id));
    entry.Append("version", Text(package.Version));
    entry.Append("sha256", Text(package.Sha256));
    list.PushBack(std::move(entry));
  }
  return list;
}

// Without a checksum the algorithm is written as an empty text, while a file whose digest is
// absent keeps its path with a null value.
json::Value ChecksumOf(const FrameworkPackageManifest& manifest) {
  json::Value files = json::Value::Object();
  for (const auto& [path, digest] : manifest.Files()) files.Append(path, Text(digest));
  json::Value checksum = json::Value::Object();
  checksum.Append("algorithm", Text(manifest.Checksum ? manifest.Checksum->Algorithm : ""));
  checksum.Append("files", std::move(files));
  return checksum;
}

// The manifest as a producer writes it.
std::string WriteBack(const FrameworkPackageManifest& m) {
  json::Value root = json::Value::Object();
  root.Append("manifestVersion", json::Value::Integer(m.ManifestVersion));
  root.Append("packageType", Text(m.PackageType));
  root.Append("releaseId", Text(m.ReleaseId));
  root.Append("category", Text(m.Category));
  root.Append("variant", Text(m.Variant));
  root.Append("version", Text(m.Version));
  root.Append("major", json::Value::Integer(m.Major));
  root.Append("minor", json::Value::Integer(m.Minor));
  root.Append("revision", json::Value::Integer(m.Revision));
  root.Append("sizeBytes", json::Value::Integer(m.SizeBytes));
  root.Append("signer", Text(m.Signer));
  root.Append("releaseNotes", Text(m.ReleaseNotes));
  // The signature is left out when absent, unlike the other optional texts, which are written as
  // null.
  if (m.Signature) root.Append("signature", json::Value::String(*m.Signature));
  json::Value compatibility = json::Value::Object();
  // Compatibility and BuildMetadata are dereferenced untested, so WriteBack may be given only a
  // manifest that has both; its one caller passes what ParseManifest returned.
  compatibility.Append("minSupportedFramework", Text(m.Compatibility->MinSupportedFramework));
  compatibility.Append("dotnetTfm", Text(m.Compatibility->DotnetTfm));
  compatibility.Append("breakingChange", json::Value::Bool(m.Compatibility->BreakingChange));
  root.Append("compatibility", std::move(compatibility));
  json::Value build = json::Value::Object();
  build.Append("commitSha", Text(m.BuildMetadata->CommitSha));
  build.Append("buildConfiguration", Text(m.BuildMetadata->BuildConfiguration));
  build.Append("builtAt", Text(m.BuildMetadata->BuiltAt));
  build.Append("builtBy", Text(m.BuildMetadata->BuiltBy));
  root.Append("buildMetadata", std::move(build));
  root.Append("packages", PackagesOf(m));
  root.Append("checksum", ChecksumOf(m));
  return json::Write(root);
}

// Only the expected refusal becomes an empty result. Another exception passes through and ends the
// run as a finding.
std::optional<FrameworkPackageManifest> Parse(std::string_view bytes) {
  try {
    return FrameworkManifestValidator::ParseManifest(bytes, "manifest.json", nullptr);
  } catch (const InstallationAbortedException&) {
    return std::nullopt;
  }
}

void LoadWithSignerKey(std::string_view bytes) {
  // The validator takes a path, so the input is written to the process's own scratch folder, under
  // the same name for each input.
  const std::filesystem::path file = morvantel::fuzz::ScratchFolder::Root() / "manifest.json";
  morvantel::testing::WriteFile(file, bytes);
  // An Ed25519 public key is 32 bytes long. The fixed fill makes an input behave the same when it
  // is replayed, and static builds the key once.
  static const std::vector<std::uint8_t> key(32, 0x5A);
  try {
    // The result is dropped: this step checks only which exceptions come out.
    FrameworkManifestValidator::LoadAndValidate(file, "v0.00.0", std::span(key), nullptr);
  } catch (const InstallationAbortedException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = morvantel::fuzz::AsText(data, size);
  const std::optional<FrameworkPackageManifest> manifest = Parse(bytes);
  // Refused bytes end here, so the signer-key check runs only for input that the plain reader
  // accepts.
  if (!manifest) return 0;
  const std::optional<FrameworkPackageManifest> again = Parse(WriteBack(*manifest));
  // An empty optional never equals a filled one, so a written form that the reader refuses fails
  // the oracle just as a differing manifest does.
  Require(again == manifest, "a manifest written back in its own form reads otherwise");
  // The fuzzer's own bytes are used, not the rewritten form, so the validator meets the input's
  // original spelling and layout.
  LoadWithSignerKey(bytes);
  return 0;
}
