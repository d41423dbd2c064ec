#include "common/trust/verified_install_receipt.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "common/archive/zip_archive.h"
#include "common/errors/argument_error.h"
#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "common/json/json_writer.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/base64.h"
#include "common/trust/ecdsa_p256.h"
#include "common/trust/sha256.h"

namespace morvantel::common::trust {
namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kManifestEntry = "manifest.json";
constexpr std::uint64_t kManifestLimit = 1'048'576;
constexpr std::uint64_t kSignatureEntryLimit = 16'384;

constexpr std::string_view kReceiptSchema = "morvantel.verified-install-receipt@1";
constexpr std::string_view kStoreRole = "store";
constexpr std::string_view kKeyIdPrefix = "spki-sha256:";
constexpr std::string_view kRawManifestInput = "raw-manifest";
constexpr std::string_view kServiceV2Input = "service-v2-domain-separated-manifest";
constexpr std::string_view kServiceV2Algorithm = "ecdsa-p256-sha256-der";
constexpr std::string_view kServiceV2Scope = "service-package/manifest.json";
constexpr std::string_view kServiceAppType = "service";

constexpr const char* kInvalidSignature = "The verified-install Store signature is invalid.";
constexpr const char* kDifferentReceipt =
    "A different verified-install receipt already exists for this version.";
constexpr const char* kLinkedPath =
    "Verified-install paths cannot contain links or reparse points.";
constexpr const char* kLinkedReceipt =
    "The verified-install receipt cannot be a link or reparse point.";

// Manifests and envelopes come from outside, so they are read strictly and shallowly.
constexpr json::ReadOptions kDocumentOptions{
    .allow_comments = false, .allow_trailing_commas = false, .max_depth = 32};

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsSha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsSafeKeyId(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
  });
}

// Field limits count UTF-16 code units, as the store's tools count the characters of a
// text. The JSON reader has already refused invalid UTF-8.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte starts one code point
    if (byte >= 0xF0) ++units;           // beyond U+FFFF: a surrogate pair
  }
  return units;
}

std::string Sha256(std::span<const std::uint8_t> bytes) {
  return Sha256Hex(bytes);
}

Bytes DecodeBase64(std::string_view text, const std::string& label) {
  try {
    return trust::DecodeBase64(text);
  } catch (const Base64FormatError&) {
    std::throw_with_nested(VerifiedInstallDataError(label + " is not valid base64."));
  }
}

Bytes ReadEntry(const archive::ZipArchive& archive, std::string_view name, std::uint64_t limit) {
  const std::optional<archive::ZipEntryInfo> entry = archive.Find(name);
  if (!entry) {
    throw VerifiedInstallDataError("Required package entry is missing: " + std::string(name));
  }
  if (entry->size == 0 || entry->size > limit) {
    throw VerifiedInstallDataError("Package entry exceeds its size limit: " + std::string(name));
  }
  const std::string content = archive.ReadAll(*entry);
  return Bytes(content.begin(), content.end());
}

// The last member of exactly that name, as the store's JSON reader finds it.
const json::Value* FindMember(const std::vector<json::Member>& members, std::string_view name) {
  const auto found = std::find_if(members.rbegin(), members.rend(),
                                  [&](const json::Member& member) { return member.name == name; });
  return found == members.rend() ? nullptr : &found->value;
}

std::string RequiredString(const json::Value& object, std::string_view name, std::size_t limit) {
  // A root of another kind fails the way the DOM refuses a value of the wrong kind.
  const json::Value* value = FindMember(object.members(), name);
  if (value == nullptr || !value->is_string()) {
    throw VerifiedInstallDataError("Required receipt field is missing: " + std::string(name));
  }
  const std::size_t length = Utf16Length(value->as_string());
  if (length < 1 || length > limit) {
    throw VerifiedInstallDataError("Receipt field exceeds its size limit: " + std::string(name));
  }
  return value->as_string();
}

// A string member's text; nothing for an absent or null member. A member of any other
// kind fails as the DOM refuses it.
std::optional<std::string> OptionalString(const json::Value* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return value->as_string();
}

bool IsServiceV2Manifest(std::span<const std::uint8_t> manifest) {
  const json::Value root = json::Parse(AsText(manifest), kDocumentOptions);
  const std::vector<json::Member>& members = root.members();
  const std::optional<std::string> app_type = OptionalString(FindMember(members, "appType"));
  const std::optional<std::string> profile =
      OptionalString(FindMember(members, "signatureProfile"));
  return app_type && common::text::EqualsIgnoreCase(*app_type, kServiceAppType) && profile &&
         *profile == kServicePackageSignatureProfile;
}

// The header binds the signature to its profile, algorithm, role, key and the manifest's
// place in the package, so a signature made for another purpose never verifies here; the
// NUL byte ends the header, which holds no NUL itself.
Bytes ServiceV2SigningInput(std::span<const std::uint8_t> manifest, std::string_view key_id) {
  std::string header;
  header.append(kServicePackageSignatureProfile).append("\n");
  header.append(kServiceV2Algorithm).append("\n");
  header.append(kStoreRole).append("\n");
  header.append(key_id).append("\n");
  header.append(kServiceV2Scope);
  Bytes input(header.begin(), header.end());
  input.reserve(header.size() + 1 + manifest.size());
  input.push_back(0x00);
  input.insert(input.end(), manifest.begin(), manifest.end());
  return input;
}

void VerifyEcdsa(std::span<const std::uint8_t> signed_bytes,
                 std::span<const std::uint8_t> signature, std::span<const std::uint8_t> key) {
  // A key that is not elliptic-curve SPKI at all fails in the import and passes through;
  // a key of another size, or one with bytes after it, is not the pinned key.
  std::optional<EcdsaP256PublicKey> verifier;
  try {
    verifier = EcdsaP256PublicKey::FromSpki(key, SpkiTrailingBytes::Refused);
  } catch (const KeyCurveError&) {
    throw VerifiedInstallSignatureError(kInvalidSignature);
  } catch (const KeyTrailingBytesError&) {
    throw VerifiedInstallSignatureError(kInvalidSignature);
  }
  if (!verifier->VerifySha256(signed_bytes, signature)) {
    throw VerifiedInstallSignatureError(kInvalidSignature);
  }
}

// Paths are judged by their absolute, lexically normal form, and every later step uses
// that same form: a ".." after a link is never resolved through it.
stdfs::path FullPath(const stdfs::path& path) {
  if (path.empty()) throw errors::ArgumentError("path", "The path is empty.");
  return stdfs::absolute(path).lexically_normal();
}

// A file as Windows sees one: any name that is not a folder, a link that does not lead to
// a folder included (dangling or not), since the link is there even when its target is
// not.
// The entry's own status as the file interface finds it (a name in any letter case where
// the machine's names ignore it); unknown when it cannot be told.
stdfs::file_status OwnStatus(const stdfs::path& path) {
  try {
    return fs::Files().Status(path);
  } catch (const stdfs::filesystem_error&) {
    return {};
  }
}

bool FileExists(const stdfs::path& path) {
  const stdfs::file_status own = OwnStatus(path);
  if (!stdfs::exists(own) || stdfs::is_directory(own)) return false;
  if (!stdfs::is_symlink(own)) return true;
  std::error_code error;
  return !stdfs::is_directory(stdfs::status(path, error));
}

void RejectLinkedPath(const stdfs::path& path) {
  const stdfs::path full = FullPath(path);
  const bool file_there = FileExists(full);
  const stdfs::path directory = file_there ? full.parent_path() : full;
  // Every folder from the file system's root down; those that do not exist yet hold no link.
  if (common::fs::PassesThroughLink(directory.root_path(), directory)) {
    throw VerifiedInstallDataError(kLinkedPath);
  }
  if (file_there && stdfs::is_symlink(OwnStatus(full))) {
    throw VerifiedInstallDataError(kLinkedReceipt);
  }
}

std::string Sha256File(const stdfs::path& path) {
  RejectLinkedPath(path);
  return Sha256HexOfFile(FullPath(path));
}

bool HoldsExactly(const stdfs::path& file, std::string_view bytes) {
  if (!FileExists(file)) return false;
  try {
    return common::fs::ReadWholeFile(file) == bytes;
  } catch (const stdfs::filesystem_error&) {
    return false;
  }
}

}  // namespace

VerifiedInstallReceipt VerifiedInstallReceipt::CreateFromVerifiedArchive(
    const stdfs::path& archive_path, std::string_view archive_sha256,
    std::string_view signature_entry,
    std::optional<std::span<const std::uint8_t>> externally_pinned_store_spki) {
  if (!IsSha256(archive_sha256)) {
    throw VerifiedInstallDataError("The verified package SHA-256 is invalid.");
  }
  if (text::IsBlank(common::fs::PathUtf8(archive_path))) {
    throw errors::ArgumentError("archivePath", "archivePath is required.");
  }
  if (text::IsBlank(signature_entry)) {
    throw errors::ArgumentError("signatureEntry", "signatureEntry is required.");
  }
  if (!externally_pinned_store_spki) {
    throw errors::ArgumentNullError("externallyPinnedStoreSpki");
  }
  const std::span<const std::uint8_t> pinned_key = *externally_pinned_store_spki;
  if (pinned_key.empty()) {
    throw VerifiedInstallDataError("An externally pinned Store public key is required.");
  }

  Bytes manifest;
  Bytes raw_signature;
  {
    const auto archive = archive::ZipArchive::Open(archive_path);
    manifest = ReadEntry(archive, kManifestEntry, kManifestLimit);
    raw_signature = ReadEntry(archive, signature_entry, kSignatureEntryLimit);
  }

  VerifiedInstallReceipt receipt;
  receipt.signature_role_ = kStoreRole;
  receipt.key_id_ = std::string(kKeyIdPrefix) + Sha256(pinned_key);
  receipt.signed_input_profile_ = kRawManifestInput;
  Bytes signed_bytes = manifest;

  if (signature_entry == kStoreSignatureEntry && IsServiceV2Manifest(manifest)) {
    std::string signature_text;
    {
      const json::Value envelope = json::Parse(AsText(raw_signature), kDocumentOptions);
      receipt.signature_profile_ = RequiredString(envelope, "profile", 128);
      const std::string algorithm = RequiredString(envelope, "algorithm", 64);
      receipt.signature_role_ = RequiredString(envelope, "role", 32);
      receipt.key_id_ = RequiredString(envelope, "keyId", 128);
      const std::string scope = RequiredString(envelope, "scope", 128);
      signature_text = RequiredString(envelope, "signature", 16'384);
      if (receipt.signature_profile_ != kServicePackageSignatureProfile ||
          algorithm != kServiceV2Algorithm || receipt.signature_role_ != kStoreRole ||
          scope != kServiceV2Scope || !IsSafeKeyId(receipt.key_id_)) {
        throw VerifiedInstallDataError("The Store signature envelope discriminator is invalid.");
      }
    }
    receipt.signature_bytes_ = DecodeBase64(signature_text, "Store signature envelope");
    receipt.signed_input_profile_ = kServiceV2Input;
    signed_bytes = ServiceV2SigningInput(manifest, receipt.key_id_);
  } else {
    const std::string_view text = text::TrimWhiteSpace(AsText(raw_signature));
    receipt.signature_bytes_ = DecodeBase64(text, std::string(signature_entry));
    receipt.signature_profile_ = kPackageManifestSignatureProfile;
  }

  VerifyEcdsa(signed_bytes, receipt.signature_bytes_, pinned_key);

  if (Sha256File(archive_path) != archive_sha256) {
    throw VerifiedInstallDataError("The package changed after verification.");
  }

  receipt.archive_sha256_ = archive_sha256;
  receipt.manifest_sha256_ = Sha256(manifest);
  receipt.manifest_ = std::move(manifest);
  receipt.signature_entry_ = signature_entry;
  return receipt;
}

std::string VerifiedInstallReceipt::Serialize() const {
  const auto text = [](std::string value) { return json::Value::String(std::move(value)); };
  json::Value object = json::Value::Object();
  object.Append("schema", text(std::string(kReceiptSchema)));
  object.Append("archiveSha256", text(archive_sha256_));
  object.Append("manifestBase64", text(EncodeBase64(manifest_)));
  object.Append("manifestSha256", text(manifest_sha256_));
  object.Append("signatureBytesBase64", text(EncodeBase64(signature_bytes_)));
  object.Append("signatureEntry", text(signature_entry_));
  object.Append("signatureProfile", text(signature_profile_));
  object.Append("signatureRole", text(signature_role_));
  object.Append("keyId", text(key_id_));
  object.Append("signedInputProfile", text(signed_input_profile_));
  // Receipts are compared byte for byte, so the escaping is the default encoder's and
  // nothing else: compact, "+" of Base64 as \u002B.
  return json::Write(object,
                     json::WriteOptions{.escaping = json::Escaping::Default, .indented = false});
}

void VerifiedInstallReceipt::EnsureWriteCompatible(const stdfs::path& receipt_path) const {
  RejectLinkedPath(receipt_path);
  const stdfs::path full = FullPath(receipt_path);
  if (!FileExists(full)) return;
  if (common::fs::ReadWholeFile(full) != Serialize()) {
    throw VerifiedInstallConflictError(kDifferentReceipt);
  }
}

void VerifiedInstallReceipt::WriteAtomicBytes(const stdfs::path& path, std::string_view bytes) {
  const stdfs::path full = FullPath(path);
  if (!full.has_relative_path()) {
    throw VerifiedInstallDataError("The receipt destination has no parent directory.");
  }
  const stdfs::path directory = full.parent_path();
  // Checked before the folders are made too, so that no folder is ever created through a
  // link; and again after, for a link put there meanwhile.
  RejectLinkedPath(directory);
  fs::Files().CreateFolders(directory);
  RejectLinkedPath(directory);

  if (FileExists(full)) {
    if (common::fs::ReadWholeFile(full) == bytes) return;
    throw VerifiedInstallConflictError(kDifferentReceipt);
  }

  try {
    fs::WriteNewFileAtomically(full, bytes);
  } catch (const stdfs::filesystem_error&) {
    // Another writer of the same receipt moved first: the receipt stands as it should.
    if (HoldsExactly(full, bytes)) return;
    throw;
  }
}

}  // namespace morvantel::common::trust
