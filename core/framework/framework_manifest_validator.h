#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/json_value.h"
#include "core/logging/progress_sink.h"
#include "core/serialization/framework_package_manifest_records.h"

namespace morvantel::core::framework {

// What the installer trusts in a framework package (".mvpck") and how it reads the
// package's "manifest.json". Refusals are core::errors::InstallationAbortedException with
// code 1 (signature) or 6 (missing or invalid package or manifest); warnings go to the
// log sink, and are dropped when there is none.
class FrameworkManifestValidator final {
 public:
  FrameworkManifestValidator() = delete;

  // The release store's signature check, run on the closed archive before anything is
  // extracted: "manifest.sig.store" (else "manifest.sig") holds Base64 of a DER ECDSA
  // P-256 signature over the exact bytes of "manifest.json", checked under the pinned
  // key (Base64 DER SubjectPublicKeyInfo; blank when none is pinned). True when verified,
  // false when skipped for want of a key (with a warning); every failure throws. A
  // signature file that is not Base64 fails even when no key is pinned.
  static bool VerifyStorePackageSignaturePreExtract(const std::filesystem::path& package_path,
                                                    std::string_view store_key_base64,
                                                    std::string_view label,
                                                    logging::ProgressSink* log);

  // The same check, with the exact bytes of "manifest.json" that it read from the closed
  // archive, so that what the caller reads from the manifest before anything is extracted
  // is what the signature covers.
  struct StoreSignatureCheck {
    bool Verified = false;
    std::string ManifestBytes;
  };
  static StoreSignatureCheck CheckStorePackageSignaturePreExtract(
      const std::filesystem::path& package_path, std::string_view store_key_base64,
      std::string_view label, logging::ProgressSink* log);

  // Reads an extracted "manifest.json", checks its version against the minimum, its own
  // compatibility floor, and its legacy Ed25519 "signature" member when a 32-byte signer
  // key is given (std::nullopt: none), and returns it. The legacy signature is checked
  // over the complete bytes of the file as read, the member included.
  static serialization::FrameworkPackageManifest LoadAndValidate(
      const std::filesystem::path& manifest_path, std::string_view minimum_version,
      std::optional<std::span<const std::uint8_t>> signer_public_key, logging::ProgressSink* log);

  // The hand-written reader of a manifest's bytes; the path is used in messages only.
  static serialization::FrameworkPackageManifest ParseManifest(std::string_view bytes,
                                                               const std::filesystem::path& path,
                                                               logging::ProgressSink* log);

  // Member lookup of hand-read JSON: the exact name first (the last such member, as a
  // document lookup finds it), else the first member equal ignoring ASCII case.
  static const common::json::Value* TryGetMember(const common::json::Value& object,
                                                 std::string_view name);
  // The member's string, "" when absent or of another kind.
  static std::string ReadString(const common::json::Value& object, std::string_view name);
  // The member's number when it is a whole number that fits 64 bits, else 0.
  static std::int64_t ReadLong(const common::json::Value& object, std::string_view name);
  // The same for 32 bits.
  static std::int32_t ReadInt32(const common::json::Value& object, std::string_view name);
  // A JSON kind's name as messages show it: "Object", "Array", "String", "Number",
  // "True", "False", "Null".
  static std::string_view JsonKindName(const common::json::Value& value);

  struct VersionTriple {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Patch = 0;
  };
  // Two or three "."-separated, optionally signed decimal parts that fit 32 bits (blanks
  // around them allowed) after one leading "v" or "V"; a missing third part is 0.
  static bool TryParseVersion(std::string_view text, VersionTriple& version);
  // -1, 0 or 1, by major, minor, then patch.
  static int Compare(const VersionTriple& a, const VersionTriple& b);
};

}  // namespace morvantel::core::framework
