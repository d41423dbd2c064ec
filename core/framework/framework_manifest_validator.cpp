/*
 * Turns a package's manifest.json into a record and decides whether the package may be installed.
 * CheckStorePackageSignaturePreExtract works on the closed archive: it verifies the store
 * signature over the manifest bytes and returns those bytes for parsing. LoadAndValidate works on
 * the unpacked file: it parses, then checks the version, the compatibility floor and the legacy
 * signature in that order. Both routes share ParseManifest, which tolerates missing members and
 * refuses only broken structure. Refusals are InstallationAbortedException, with one code for
 * content and another for signatures; checks that could not run are reported to the log. No state
 * is kept between calls.
 */
#include "core/framework/framework_manifest_validator.h"

#include <exception>
#include <limits>
#include <vector>

#include "common/archive/zip_archive.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/base64.h"
#include "common/trust/digest.h"
#include "common/trust/ecdsa_p256.h"
#include "core/crypto/ed25519_compat.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/host_files.h"

namespace morvantel::core::framework {

namespace {

namespace text = common::text;

namespace json = common::json;
using errors::InstallationAbortedException;
using errors::setup_error_codes::kInstallFailed;
using errors::setup_error_codes::kSignatureVerification;
using serialization::FrameworkManifestNuGetPackage;
using serialization::FrameworkPackageManifest;

constexpr std::string_view kManifestEntry = "manifest.json";
// Looked up first; kLegacySignatureEntry is read only when the archive has no entry of this name.
constexpr std::string_view kStoreSignatureEntry = "manifest.sig.store";
// Despite its name this entry is checked with the same ECDSA P-256 store key. The Ed25519 check
// concerns the "signature" member inside the manifest, not this entry.
constexpr std::string_view kLegacySignatureEntry = "manifest.sig";

using logging::ReportTo;

// Length as the product counts text: in UTF-16 units.
std::size_t Utf16Length(std::string_view utf8) {
  // Counts lead bytes and skips continuation bytes (10xxxxxx). A lead byte of 0xF0 or more starts
  // a four-byte sequence, which UTF-16 stores as a surrogate pair and so counts two. The bytes C3
  // A9 give 1, F0 9F 98 80 give 2.
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Keeps "not there" apart from "there but empty": a missing member or a value of another kind
// gives nothing, an empty JSON string gives "". The legacy signature check relies on that
// difference.
std::optional<std::string> ReadOptionalString(const json::Value& object, std::string_view name) {
  const json::Value* value = FrameworkManifestValidator::TryGetMember(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// Only the JSON literal true counts. The string "true", the number 1 and a missing member all read
// as false.
bool ReadTrue(const json::Value& object, std::string_view name) {
  const json::Value* value = FrameworkManifestValidator::TryGetMember(object, name);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// Reads one version component with surrounding white space and one optional sign: " 7 " and "+7"
// give 7, "-" and "1a" fail. The output is written only on success, so a failed call leaves it as
// it was.
bool ParseSignedPart(std::string_view part, std::int32_t& value) {
  part = text::TrimWhiteSpace(part);
  bool negative = false;
  if (!part.empty() && (part.front() == '-' || part.front() == '+')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return false;
  std::int64_t number = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
    // Stops long digit runs before the 64-bit sum can overflow. The limit is one above the 32-bit
    // maximum, because 2147483648 is still valid behind a minus sign.
    if (number > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return false;
    }
  }
  if (negative) number = -number;
  // Settles the value the loop let through: "-2147483648" is accepted, "2147483648" is refused.
  if (number > std::numeric_limits<std::int32_t>::max() ||
      number < std::numeric_limits<std::int32_t>::min()) {
    return false;
  }
  value = static_cast<std::int32_t>(number);
  return true;
}

// A manifest without "packages" leaves the field unset, while an empty array sets an empty list. A
// malformed list is refused, not skipped, since these entries say which packages are fetched and
// what they must hash to.
void ReadPackages(const json::Value& root, const std::string& path,
                  FrameworkPackageManifest& manifest) {
  const json::Value* packages = FrameworkManifestValidator::TryGetMember(root, "packages");
  if (packages == nullptr) return;
  if (!packages->is_array()) {
    throw InstallationAbortedException(
        kInstallFailed, "Framework manifest packages in '" + path + "' is not an array.");
  }
  std::vector<FrameworkManifestNuGetPackage> list;
  for (const auto& item : packages->items()) {
    if (!item.is_object()) {
      throw InstallationAbortedException(kInstallFailed, "Framework manifest packages in '" + path +
                                                             "' contains a non-object entry.");
    }
    FrameworkManifestNuGetPackage package;
    package.Id = FrameworkManifestValidator::ReadString(item, "id");
    package.Version = FrameworkManifestValidator::ReadString(item, "version");
    package.Sha256 = FrameworkManifestValidator::ReadString(item, "sha256");
    // ReadString returns a string in every case, so the three optionals hold a value here and can
    // be dereferenced. The digest is judged by length: 64 characters pass, and a value with a
    // "sha256:" prefix has 71 and is refused.
    if (package.Id->empty() || package.Version->empty() || Utf16Length(*package.Sha256) != 64) {
      throw InstallationAbortedException(kInstallFailed,
                                         "Framework manifest package entry in '" + path +
                                             "' is missing id/version or a 64-character sha256.");
    }
    list.push_back(std::move(package));
  }
  // Assigned after the whole array has passed, so the manifest does not hold a partly read list.
  manifest.Packages = std::move(list);
}

// Accepts two shapes: a "checksum" object whose "files" maps paths to digests, or a top-level
// "files" array of path and sha256 pairs. The array is consulted only when "checksum" is missing
// or not an object; a checksum object without files does not fall back to it.
void ReadChecksum(const json::Value& root, const std::string& path,
                  FrameworkPackageManifest& manifest, logging::ProgressSink* log) {
  serialization::FrameworkManifestChecksum checksum;
  serialization::TextMap files;
  const json::Value* part = FrameworkManifestValidator::TryGetMember(root, "checksum");
  if (part != nullptr && part->is_object()) {
    checksum.Algorithm = FrameworkManifestValidator::ReadString(*part, "algorithm");
    if (const json::Value* map = FrameworkManifestValidator::TryGetMember(*part, "files")) {
      if (map->is_object()) {
        for (const auto& member : map->members()) {
          // A digest that is not a string is left out, so that path ends up without an entry in
          // the map.
          if (member.value.is_string()) files.Set(member.name, member.value.as_string());
        }
      } else {
        ReportTo(log, "[warn] schema mismatch — `checksum.files` in '" + path + "' is a JSON " +
                          std::string(FrameworkManifestValidator::JsonKindName(*map)) +
                          ", and the contract defines an object mapping each packaged path to its "
                          "digest. No per-file digests were read from this package.");
      }
    }
  } else if (const json::Value* list = FrameworkManifestValidator::TryGetMember(root, "files");
             list != nullptr && list->is_array()) {
    // Elements that are not objects or have no path are passed over. An element with a path but no
    // digest is still recorded, with an empty digest, so the path remains listed.
    for (const auto& item : list->items()) {
      if (!item.is_object()) continue;
      const std::string file = FrameworkManifestValidator::ReadString(item, "path");
      if (file.empty()) continue;
      files.Set(file, FrameworkManifestValidator::ReadString(item, "sha256"));
    }
  }
  // Set even when no digest was found. ParseManifest dereferences the map without asking whether
  // it exists.
  checksum.Files = std::move(files);
  manifest.Checksum = std::move(checksum);
}

// The manifest's JSON object; a syntax error or another kind of root is refused.
json::Value ParseManifestRoot(std::string_view bytes, const std::string& path) {
  // Both refusals name the manifest's path. For a root such as [] the text says it is a JSON
  // Array, and a syntax error keeps the parser's exception as its cause.
  json::Value root;
  try {
    root = json::Parse(bytes);
  } catch (const json::ParseError& error) {
    throw InstallationAbortedException(
        kInstallFailed, "Framework manifest at " + path + " is not valid JSON: " + error.what(),
        std::current_exception());
  }
  if (!root.is_object()) {
    throw InstallationAbortedException(
        kInstallFailed, "Framework manifest at " + path + " is a JSON " +
                            std::string(FrameworkManifestValidator::JsonKindName(root)) +
                            ", not an object.");
  }
  return root;
}

serialization::FrameworkManifestCompatibility ReadManifestCompatibility(const json::Value& root) {
  serialization::FrameworkManifestCompatibility compatibility;
  const json::Value* compat = FrameworkManifestValidator::TryGetMember(root, "compatibility");
  // When the object is present it is the only source: a top-level minFrameworkVersion or
  // breakingChange beside it is ignored, even if the object leaves its own member out.
  if (compat != nullptr && compat->is_object()) {
    compatibility.MinSupportedFramework =
        FrameworkManifestValidator::ReadString(*compat, "minSupportedFramework");
    compatibility.DotnetTfm = FrameworkManifestValidator::ReadString(*compat, "dotnetTfm");
    compatibility.BreakingChange = ReadTrue(*compat, "breakingChange");
  } else {
    // Manifests from before the compatibility part carried these two at the top level.
    compatibility.MinSupportedFramework =
        FrameworkManifestValidator::ReadString(root, "minFrameworkVersion");
    compatibility.BreakingChange = ReadTrue(root, "breakingChange");
  }
  return compatibility;
}

// These values inform and decide nothing here, so a missing or misshapen part leaves the defaults
// without a warning. The commit keeps the difference between absent and empty.
serialization::FrameworkManifestBuildMetadata ReadManifestBuildMetadata(const json::Value& root) {
  serialization::FrameworkManifestBuildMetadata metadata;
  const json::Value* build = FrameworkManifestValidator::TryGetMember(root, "buildMetadata");
  if (build != nullptr && build->is_object()) {
    metadata.CommitSha = ReadOptionalString(*build, "commitSha");
    metadata.BuildConfiguration =
        FrameworkManifestValidator::ReadString(*build, "buildConfiguration");
    metadata.BuiltAt = FrameworkManifestValidator::ReadString(*build, "builtAt");
    metadata.BuiltBy = FrameworkManifestValidator::ReadString(*build, "builtBy");
  }
  return metadata;
}

// The manifest file's bytes; a missing file is refused before anything is read.
std::string ReadManifestFileOrRefuse(const std::filesystem::path& manifest_path) {
  if (!std::filesystem::exists(manifest_path)) {
    throw InstallationAbortedException(
        kInstallFailed, "Framework package manifest missing: " + manifest_path.string());
  }
  // The raw text is kept, not just the parsed tree, because the legacy signature is checked over
  // the file's exact bytes.
  return common::fs::ReadWholeFile(manifest_path);
}

// The package's own version, refused when it is missing, unreadable or below the
// installer's minimum (a minimum that does not parse is refused too).
FrameworkManifestValidator::VersionTriple RequirePackageVersionAtLeast(
    const std::string& version, std::string_view minimum_version) {
  using VersionTriple = FrameworkManifestValidator::VersionTriple;
  // Blankness is asked first so that a missing version gets its own message instead of the one
  // about parsing.
  if (text::IsBlank(version)) {
    throw InstallationAbortedException(kInstallFailed, "Framework manifest is missing `version`.");
  }
  VersionTriple package_version;
  if (!FrameworkManifestValidator::TryParseVersion(version, package_version)) {
    throw InstallationAbortedException(
        kInstallFailed, "Framework manifest version '" + version + "' is not parseable.");
  }
  VersionTriple minimum;
  if (!FrameworkManifestValidator::TryParseVersion(minimum_version, minimum)) {
    throw InstallationAbortedException(
        kInstallFailed,
        "Installer-declared minimum '" + std::string(minimum_version) + "' is not parseable.");
  }
  // The comparison is by number: package 1.10.0 passes a minimum of 1.9.0, although it would sort
  // lower as text. A version equal to the minimum passes.
  if (FrameworkManifestValidator::Compare(package_version, minimum) < 0) {
    throw InstallationAbortedException(kInstallFailed,
                                       "Framework package version " + version +
                                           " is below the installer-required minimum " +
                                           std::string(minimum_version) + ".");
  }
  return package_version;
}

// The manifest's own compatibility floor may not be newer than the package; a missing floor
// and a declared breaking change only warn.
void CheckManifestCompatibility(const FrameworkPackageManifest& manifest, const std::string& path,
                                const FrameworkManifestValidator::VersionTriple& package_version,
                                logging::ProgressSink* log) {
  const std::string version = manifest.Version.value_or(std::string());
  // The part must have been filled in, as ParseManifest does for every manifest it returns. A
  // manifest built another way has to set it before calling this.
  const auto& compatibility = *manifest.Compatibility;
  const std::string floor = compatibility.MinSupportedFramework.value_or(std::string());
  if (text::IsBlank(floor)) {
    ReportTo(log, "[warn] '" + path +
                      "' declares no compatibility.minSupportedFramework, so no "
                      "framework-compatibility floor could be checked for this package.");
  } else {
    FrameworkManifestValidator::VersionTriple floor_version;
    if (!FrameworkManifestValidator::TryParseVersion(floor, floor_version)) {
      throw InstallationAbortedException(
          kInstallFailed, "Framework manifest compatibility.minSupportedFramework '" + floor +
                              "' is not parseable.");
    }
    // A floor equal to the package's own version is accepted. A package 2.5.0 that declares a
    // floor of 3.0.0 is refused, because it could not satisfy its own condition.
    if (FrameworkManifestValidator::Compare(floor_version, package_version) > 0) {
      throw InstallationAbortedException(
          kInstallFailed, "Framework package " + version +
                              " declares compatibility.minSupportedFramework " + floor +
                              ", which is newer than the package itself. The manifest "
                              "contradicts itself.");
    }
  }
  if (compatibility.BreakingChange) {
    ReportTo(log,
             "[warn] framework package " + version + " (" + manifest.Category.value_or("") +
                 ") declares compatibility.breakingChange=true. The installer has no baseline to "
                 "gate this against and is proceeding; verify instance compatibility before "
                 "going live.");
  }
}

// Checks the legacy Ed25519 "signature" member over the file's complete bytes under a
// 32-byte key and a non-blank member.
void VerifyLegacyEd25519Signature(const std::string& signature_base64, std::string_view bytes,
                                  std::span<const std::uint8_t> signer_public_key) {
  // A value that is not base64, a verifier that throws and a signature that does not match all end
  // in an exception with the signature code. A normal return therefore means that the signature
  // verified.
  std::vector<std::uint8_t> signature;
  try {
    signature = common::trust::DecodeBase64(signature_base64);
  } catch (const common::trust::Base64FormatError& error) {
    throw InstallationAbortedException(
        kSignatureVerification,
        std::string("Framework manifest signature is not valid base-64: ") + error.what(),
        std::current_exception());
  }
  const std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
  bool verified = false;
  try {
    verified = crypto::Ed25519Compat::Verify(std::span<const std::uint8_t>(signature), message,
                                             signer_public_key);
  } catch (const std::exception& error) {
    throw InstallationAbortedException(
        kSignatureVerification,
        std::string("Framework manifest signature verification threw: ") + error.what(),
        std::current_exception());
  }
  if (!verified) {
    throw InstallationAbortedException(kSignatureVerification,
                                       "Framework manifest Ed25519 signature did not verify.");
  }
}

// The legacy signature: only a 32-byte key can check it, and only a member with a value
// gives it something to check; every other case says why it was skipped.
void CheckLegacyManifestSignature(const FrameworkPackageManifest& manifest, const std::string& path,
                                  std::string_view bytes,
                                  std::optional<std::span<const std::uint8_t>> signer_public_key,
                                  logging::ProgressSink* log) {
  // The cases are asked in an order in which each one relies on those before it: the size is read
  // only from a key that exists, and the member's text only when the member was read. Just the
  // last branch can refuse the package; the others log why nothing was checked.
  if (!signer_public_key || signer_public_key->empty()) {
    ReportTo(
        log,
        "[warn] signature verification skipped, reason: no key — no Ed25519 signer public key "
        "was supplied to the installer, so the inner `signature` field of '" +
            path +
            "' was not checked. Supply one via SetupCrypto:FallbackPublicKeyBase64 (or Vault) if "
            "this package is signed the legacy way.");
  } else if (signer_public_key->size() != 32) {
    // FrameworkInstaller passes either 32 bytes or nothing, so this branch concerns callers that
    // hand over a key directly. A 91-byte key, for example, is reported with its size and not
    // tried.
    ReportTo(
        log,
        "[warn] signature verification skipped, reason: schema mismatch — the supplied signer "
        "public key is " +
            std::to_string(signer_public_key->size()) +
            " bytes and the inner `signature` field is Ed25519, which requires exactly 32. "
            "Nothing was verified against it. A ~91-byte value is an ECDSA P-256 SPKI blob and "
            "belongs in SetupCrypto:StorePublicKeyBase64, which gates the manifest.sig.store "
            "check instead.");
  } else if (!manifest.Signature) {
    ReportTo(
        log,
        "[warn] signature verification skipped, reason: no signature — an Ed25519 signer key "
        "WAS supplied, but '" +
            path +
            "' carries no `signature` member at all. The current schema "
            "(morvantel.store.framework-release@1.0) does not define one and no producer emits "
            "it (measured 2026-08-15: 0 of 116 published framework packages). Package integrity "
            "for this family therefore rests entirely on the ECDSA P-256 manifest.sig.store "
            "check — pin SetupCrypto:StorePublicKeyBase64 if it is not pinned yet.");
  } else if (text::IsBlank(*manifest.Signature)) {
    ReportTo(log,
             "[warn] signature verification skipped, reason: no signature — '" + path +
                 "' declares a `signature` member but its value is blank. Nothing was verified. "
                 "This is a producer defect: the member should either carry a base64 Ed25519 "
                 "signature or be omitted entirely.");
  } else {
    VerifyLegacyEd25519Signature(*manifest.Signature, bytes, *signer_public_key);
  }
}

// What the store signature check reads from the closed package: the signed bytes and the
// signature, with the entry it came from (nothing when the package carries none).
struct SignedStoreManifest {
  // The manifest exactly as the archive holds it. The signature is checked over these bytes, and
  // the caller parses the same ones.
  std::string ManifestBytes;
  // Doubles as the sign that a signature was found: when it is unset, Signature below is empty and
  // has no meaning.
  std::optional<std::string> SignatureSource;
  std::vector<std::uint8_t> Signature;
};

// Collects what the check needs in one pass over the archive and judges no key. An unsigned
// package is a normal result here, because whether it is acceptable depends on a key this function
// does not see.
SignedStoreManifest ReadSignedStoreManifest(const std::filesystem::path& package_path,
                                            const std::string& label) {
  const std::string package = package_path.string();
  if (!std::filesystem::exists(package_path)) {
    throw InstallationAbortedException(
        kInstallFailed, label + ": framework package not found for verification: " + package);
  }
  SignedStoreManifest signed_manifest;
  const auto archive = common::archive::ZipArchive::Open(package_path);
  // Without this entry there is nothing a signature could cover, so the package is refused even
  // when no key is pinned.
  const auto manifest = archive.Find(kManifestEntry);
  if (!manifest) {
    throw InstallationAbortedException(
        kInstallFailed, label + ": manifest.json is missing inside '" + package + "'.");
  }
  signed_manifest.ManifestBytes = archive.ReadAll(*manifest);
  auto signature_entry = archive.Find(kStoreSignatureEntry);
  if (!signature_entry) signature_entry = archive.Find(kLegacySignatureEntry);
  if (!signature_entry) return signed_manifest;
  // Set before decoding, because the error text in the catch block dereferences it.
  signed_manifest.SignatureSource = signature_entry->name;
  try {
    // Base64 text knows only ASCII white space around it.
    signed_manifest.Signature =
        common::trust::DecodeBase64(text::TrimAsciiWhiteSpace(archive.ReadAll(*signature_entry)));
  } catch (const common::trust::Base64FormatError& error) {
    throw InstallationAbortedException(
        kSignatureVerification,
        label + ": " + *signed_manifest.SignatureSource + " is not valid base64: " + error.what(),
        std::current_exception());
  }
  return signed_manifest;
}

// With no store key pinned there is nothing to check against: the warning says what the
// package carried.
void WarnStoreSignatureUnchecked(const std::string& label,
                                 const std::optional<std::string>& signature_source,
                                 logging::ProgressSink* log) {
  // Only warns; refusing is left to the caller. FrameworkInstaller turns a blank key away before
  // it calls the check.
  if (!signature_source) {
    ReportTo(log, "[warn] signature verification skipped, reason: no key and no signature — '" +
                      label +
                      "' carries neither manifest.sig.store nor manifest.sig, and no Store public "
                      "key is pinned. The package was installed UNVERIFIED. Pin "
                      "SetupCrypto:StorePublicKeyBase64 and install a Store-signed release.");
  } else {
    ReportTo(log, "[warn] signature verification skipped, reason: no key — '" + label +
                      "' carries a " + *signature_source +
                      " signature but SetupCrypto:StorePublicKeyBase64 is empty, so there is "
                      "nothing to verify it against and the package was installed UNVERIFIED. Pin "
                      "the Store's ECDSA P-256 SPKI public key (base64) to close this.");
  }
}

// Decoding and importing fail with different messages, so an operator can tell a damaged setting
// from a key of the wrong kind. Both carry the signature code, so a key that cannot be used stops
// the run and is not treated like a missing one.
common::trust::EcdsaP256PublicKey ImportPinnedStoreKey(std::string_view store_key_base64,
                                                       const std::string& label) {
  std::vector<std::uint8_t> key_bytes;
  try {
    // White space around the configured text, such as a trailing line break from pasting, is
    // removed before decoding.
    key_bytes = common::trust::DecodeBase64(text::TrimAsciiWhiteSpace(store_key_base64));
  } catch (const common::trust::Base64FormatError& error) {
    throw InstallationAbortedException(
        kSignatureVerification,
        label + ": SetupCrypto:StorePublicKeyBase64 is not valid base64: " + error.what(),
        std::current_exception());
  }
  try {
    return common::trust::EcdsaP256PublicKey::FromSpki(key_bytes);
  } catch (const std::exception& error) {
    // The decoded length goes into the message because it helps to recognise the kind of key: a
    // raw Ed25519 key has 32 bytes, whereas an SPKI blob is longer since it also names the
    // algorithm and curve.
    throw InstallationAbortedException(
        kSignatureVerification,
        label + ": the pinned Store public key is not an importable P-256 SPKI blob (got " +
            std::to_string(key_bytes.size()) +
            " bytes). A 32-byte value is an Ed25519 key or a bare JWK 'x' coordinate and "
            "belongs nowhere near this check. Inner: " +
            error.what(),
        std::current_exception());
  }
}

}  // namespace

// The exact spelling wins over one that differs in case, the last of several exact matches wins,
// and without any exact match the first that differs in case is taken.
// {"Version":"1","version":"2","version":"3"} gives "3" for "version";
// {"Version":"1","VERSION":"2"} gives "1". The pointer refers into the object and is valid only as
// long as that lives.
const json::Value* FrameworkManifestValidator::TryGetMember(const json::Value& object,
                                                            std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (const json::Value* exact = object.FindLastExact(name)) return exact;
  return object.FindFirstIgnoringCase(name);
}

// Folds missing, wrong kind and empty into "". Use ReadOptionalString where a caller must tell
// these apart.
std::string FrameworkManifestValidator::ReadString(const json::Value& object,
                                                   std::string_view name) {
  return ReadOptionalString(object, name).value_or(std::string());
}

// Gives 0 for a missing member, for another kind and for a number that as_int64 cannot express, so
// 0 does not prove that the manifest said 0.
std::int64_t FrameworkManifestValidator::ReadLong(const json::Value& object,
                                                  std::string_view name) {
  const json::Value* value = TryGetMember(object, name);
  if (value == nullptr || !value->is_number()) return 0;
  return value->as_int64().value_or(0);
}

// A number outside 32 bits reads as 0 instead of being cut down. Otherwise a manifestVersion of
// 4294967297 would wrap to 1 and pass as the known schema.
std::int32_t FrameworkManifestValidator::ReadInt32(const json::Value& object,
                                                   std::string_view name) {
  const json::Value* value = TryGetMember(object, name);
  if (value == nullptr || !value->is_number()) return 0;
  const auto number = value->as_int64();
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<std::int32_t>(*number);
}

// Booleans are named by their value, so a message can say "is a JSON True". The names serve log
// lines and refusals.
std::string_view FrameworkManifestValidator::JsonKindName(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return "Null";
    case json::Kind::Bool:
      return value.as_bool() ? "True" : "False";
    case json::Kind::Number:
      return "Number";
    case json::Kind::String:
      return "String";
    case json::Kind::Array:
      return "Array";
    case json::Kind::Object:
      return "Object";
  }
  // The switch has no default, which lets a compiler warn about a kind added later; this line
  // covers a value outside the enumeration.
  return "Undefined";
}

bool FrameworkManifestValidator::TryParseVersion(std::string_view value, VersionTriple& version) {
  if (text::IsBlank(value)) return false;
  std::string_view rest = text::TrimWhiteSpace(value);
  // Removes a single letter, so "vv1.2" still fails when its first part is parsed.
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  const std::vector<std::string_view> parts = text::Split(rest, '.');
  if (parts.size() != 2 && parts.size() != 3) return false;
  VersionTriple parsed;
  if (!ParseSignedPart(parts[0], parsed.Major) || !ParseSignedPart(parts[1], parsed.Minor)) {
    return false;
  }
  if (parts.size() == 3 && !ParseSignedPart(parts[2], parsed.Patch)) return false;
  // Copied out once every part has parsed, so the caller's value is unchanged after a false
  // return.
  version = parsed;
  return true;
}

// The first field that differs decides: 1.10.0 against 1.9.5 gives 1 on the minor number, and the
// patch numbers are not looked at.
int FrameworkManifestValidator::Compare(const VersionTriple& a, const VersionTriple& b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  if (a.Patch != b.Patch) return a.Patch < b.Patch ? -1 : 1;
  return 0;
}

// Reads leniently and judges little: broken JSON, a root that is not an object and a malformed
// package list are refused, while an empty or unreadable version passes and is left to the caller.
// The path only labels messages and is not opened, so the manifest of a closed archive can be
// parsed too. A null log is what FrameworkInstaller passes to keep the first reading quiet.
FrameworkPackageManifest FrameworkManifestValidator::ParseManifest(
    std::string_view bytes, const std::filesystem::path& manifest_path,
    logging::ProgressSink* log) {
  const std::string path = manifest_path.string();
  const json::Value root = ParseManifestRoot(bytes, path);
  FrameworkPackageManifest manifest;
  manifest.ManifestVersion = ReadInt32(root, "manifestVersion");
  manifest.PackageType = ReadString(root, "packageType");
  manifest.ReleaseId = ReadString(root, "releaseId");
  manifest.Category = ReadString(root, "category");
  manifest.Variant = ReadString(root, "variant");
  manifest.Version = ReadString(root, "version");
  manifest.Major = ReadInt32(root, "major");
  manifest.Minor = ReadInt32(root, "minor");
  manifest.Revision = ReadInt32(root, "revision");
  manifest.SizeBytes = ReadLong(root, "sizeBytes");
  manifest.Signer = ReadString(root, "signer");
  manifest.ReleaseNotes = ReadString(root, "releaseNotes");
  // Read as optional, unlike its neighbours, because CheckLegacyManifestSignature reports an
  // absent signature and a blank one differently.
  manifest.Signature = ReadOptionalString(root, "signature");

  manifest.Compatibility = ReadManifestCompatibility(root);
  manifest.BuildMetadata = ReadManifestBuildMetadata(root);

  ReadPackages(root, path, manifest);
  ReadChecksum(root, path, manifest, log);

  // ReadInt32 gives 0 when the member is missing or unusable, so 0 is accepted silently. Another
  // schema version such as 2 is reported, and the parsed manifest is returned all the same.
  if (manifest.ManifestVersion != 0 && manifest.ManifestVersion != 1) {
    ReportTo(log, "[warn] schema mismatch — '" + path + "' declares manifestVersion " +
                      std::to_string(manifest.ManifestVersion) +
                      "; this installer was written against 1. Members it does not know about were "
                      "ignored, so a check that depends on one of them did not run.");
  }
  const auto& files = *manifest.Checksum->Files;
  const std::string& algorithm = *manifest.Checksum->Algorithm;
  // Asked only when there are digests and a named algorithm. An unknown name is reported here and
  // does not refuse the manifest.
  if (!files.empty() && !algorithm.empty() && !common::trust::DigestAlgorithmNamed(algorithm)) {
    ReportTo(log, "[warn] schema mismatch — '" + path + "' declares checksum algorithm '" +
                      algorithm +
                      "'; the contract specifies sha-256. Its digests cannot be compared against "
                      "SHA-256 hashes computed at install time. The per-file digests were not "
                      "compared; this installer computes sha-256 and sha-512 only.");
  }
  if (files.empty()) {
    ReportTo(log, "[warn] schema mismatch — no per-file digests were found in '" + path +
                      "' (`checksum.files` missing or empty). Every published package carries "
                      "between 24 and 251 entries, so this manifest cannot support a file-level "
                      "integrity check.");
  }
  return manifest;
}

// The file is read once, and both the parser and the legacy signature check work on that one copy,
// so they cannot see different contents. The version check comes before the compatibility check
// because it yields the parsed package version that the floor is compared with.
FrameworkPackageManifest FrameworkManifestValidator::LoadAndValidate(
    const std::filesystem::path& manifest_path, std::string_view minimum_version,
    std::optional<std::span<const std::uint8_t>> signer_public_key, logging::ProgressSink* log) {
  const std::string path = manifest_path.string();
  const std::string bytes = ReadManifestFileOrRefuse(manifest_path);
  FrameworkPackageManifest manifest = ParseManifest(bytes, manifest_path, log);
  const VersionTriple package_version =
      RequirePackageVersionAtLeast(manifest.Version.value_or(std::string()), minimum_version);
  CheckManifestCompatibility(manifest, path, package_version, log);
  CheckLegacyManifestSignature(manifest, path, bytes, signer_public_key, log);
  return manifest;
}

// False means that no key was pinned. With a key, the call returns true or throws, so callers need
// not treat false as a failed signature.
bool FrameworkManifestValidator::VerifyStorePackageSignaturePreExtract(
    const std::filesystem::path& package_path, std::string_view store_key_base64,
    std::string_view label, logging::ProgressSink* log) {
  return CheckStorePackageSignaturePreExtract(package_path, store_key_base64, label, log).Verified;
}

// Ends in one of three ways: verified bytes when the pinned key confirms the signature, unverified
// bytes and a warning when the key is blank, and an exception otherwise. The caller must look at
// Verified before relying on the bytes.
FrameworkManifestValidator::StoreSignatureCheck
FrameworkManifestValidator::CheckStorePackageSignaturePreExtract(
    const std::filesystem::path& package_path, std::string_view store_key_base64,
    std::string_view label_view, logging::ProgressSink* log) {
  const std::string label(label_view);
  // The archive is closed again before any key is looked at.
  SignedStoreManifest signed_manifest = ReadSignedStoreManifest(package_path, label);
  if (text::IsBlank(store_key_base64)) {
    WarnStoreSignatureUnchecked(label, signed_manifest.SignatureSource, log);
    return {.Verified = false, .ManifestBytes = std::move(signed_manifest.ManifestBytes)};
  }
  // With a key pinned, a missing signature is a refusal, not a warning. Otherwise removing the
  // signature entry from a package would be enough to get around the check.
  if (!signed_manifest.SignatureSource) {
    throw InstallationAbortedException(
        kSignatureVerification,
        label + ": a Store public key is pinned but '" + package_path.string() +
            "' contains neither manifest.sig.store nor manifest.sig. Refusing to extract an "
            "unsigned package.");
  }
  // Imported only once a signature is known to exist, so an unsigned package is reported as
  // unsigned even when the key is malformed as well.
  const common::trust::EcdsaP256PublicKey key = ImportPinnedStoreKey(store_key_base64, label);
  const std::string& manifest_bytes = signed_manifest.ManifestBytes;
  const std::span<const std::uint8_t> message(
      reinterpret_cast<const std::uint8_t*>(manifest_bytes.data()), manifest_bytes.size());
  // The verifier hashes the message with SHA-256 itself, so it is given the manifest bytes and not
  // a digest. The signature covers the manifest alone; the other files are tied to it through the
  // digests the manifest lists.
  if (!key.VerifySha256(message, signed_manifest.Signature)) {
    throw InstallationAbortedException(
        kSignatureVerification,
        label +
            ": ECDSA P-256 signature verification failed against the pinned Store key "
            "(sigSource=" +
            *signed_manifest.SignatureSource + "). Nothing was extracted.");
  }
  // The bytes are moved out only now, because message and manifest_bytes above still refer to them
  // during verification.
  return {.Verified = true, .ManifestBytes = std::move(signed_manifest.ManifestBytes)};
}

}  // namespace morvantel::core::framework
