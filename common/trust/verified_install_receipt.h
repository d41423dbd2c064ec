#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvantel::common::trust {

// Package or receipt content that cannot be trusted or written as it stands: a malformed
// digest, a missing or oversized entry, a bad signature envelope, a package that changed
// after it was checked, a path through a link.
class VerifiedInstallDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store signature does not verify under the pinned key, or the key is not one that a
// verification may use.
class VerifiedInstallSignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another receipt already stands where this one would be written.
class VerifiedInstallConflictError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an installed application version keeps its receipt.
inline constexpr std::string_view kReceiptFolderName = ".morvantel";
inline constexpr std::string_view kReceiptFileName = "verified-install.json";
// The entry in which the store signs a package.
inline constexpr std::string_view kStoreSignatureEntry = "manifest.sig.store";

inline constexpr std::string_view kPackageManifestSignatureProfile =
    "morvantel.package-manifest-signature@1";
inline constexpr std::string_view kServicePackageSignatureProfile =
    "morvantel.service-package-signature@2";

// The evidence that a store application package was verified before it was installed: the
// archive's digest, the exact manifest bytes that the store signed, the signature and how
// it was checked. Made only by CreateFromVerifiedArchive and never changed afterwards;
// written byte for byte into the installed version and compared byte for byte, never
// read back.
class VerifiedInstallReceipt final {
 public:
  // Empty texts and byte sequences.
  VerifiedInstallReceipt() = default;

  // Verifies the store signature over the archive's "manifest.json" against a key pinned
  // from outside the package, and returns the receipt of that verification.
  //
  // archive_sha256 is the caller's SHA-256 of the archive file, 64 lower-case hexadecimal
  // characters; the file is hashed again after the check and must still match, so the
  // receipt never vouches for bytes other than those the caller will unpack.
  // signature_entry names the entry holding the signature: when it is
  // "manifest.sig.store" and the manifest declares a service package signed under the
  // second profile, the entry is a JSON envelope and the signature covers a header that
  // binds it to the key id and the manifest's role; otherwise it holds Base64 of a DER
  // signature over the manifest bytes. The pinned key is DER SubjectPublicKeyInfo of a
  // P-256 key with nothing after it.
  //
  // Throws common::errors::ArgumentError (blank archive path or signature entry, no key),
  // VerifiedInstallDataError, VerifiedInstallSignatureError; errors of the archive reader,
  // the JSON reader and the key import (KeyImportError) pass through.
  static VerifiedInstallReceipt CreateFromVerifiedArchive(
      const std::filesystem::path& archive_path, std::string_view archive_sha256,
      std::string_view signature_entry,
      std::optional<std::span<const std::uint8_t>> externally_pinned_store_spki);

  const std::string& ArchiveSha256() const { return archive_sha256_; }
  const std::vector<std::uint8_t>& Manifest() const { return manifest_; }
  const std::string& ManifestSha256() const { return manifest_sha256_; }
  const std::vector<std::uint8_t>& SignatureBytes() const { return signature_bytes_; }
  const std::string& SignatureEntry() const { return signature_entry_; }
  const std::string& SignatureProfile() const { return signature_profile_; }
  const std::string& SignatureRole() const { return signature_role_; }
  const std::string& KeyId() const { return key_id_; }
  const std::string& SignedInputProfile() const { return signed_input_profile_; }

  // The receipt file's bytes: one compact JSON object of strings with a fixed member
  // order and the default encoder's escaping, no final line break. The same receipt
  // always gives the same bytes.
  std::string Serialize() const;

  // Refuses a receipt path whose folders include a link, a receipt file that is a link,
  // and an existing file whose bytes are not exactly Serialize()
  // (VerifiedInstallConflictError). No file there: nothing to do.
  void EnsureWriteCompatible(const std::filesystem::path& receipt_path) const;

  // Writes the bytes as a new file at the path, creating its folders, without ever
  // replacing a file: an existing file with the same bytes counts as written, one with
  // other bytes is a VerifiedInstallConflictError. The content goes to a temporary file
  // beside the path first and is moved into place only when it is complete on the disk;
  // when two writers race, the first move wins and an identical second counts as done. A
  // failed write leaves no temporary file.
  static void WriteAtomicBytes(const std::filesystem::path& path, std::string_view bytes);

 private:
  std::string archive_sha256_;
  std::vector<std::uint8_t> manifest_;
  std::string manifest_sha256_;
  std::vector<std::uint8_t> signature_bytes_;
  std::string signature_entry_;
  std::string signature_profile_;
  std::string signature_role_;
  std::string key_id_;
  std::string signed_input_profile_;
};

}  // namespace morvantel::common::trust
