// The proofs a downloaded store application package must pass before anything of it is
// unpacked: the store's signature over its manifest under the externally pinned key, and
// the signed per-file digests of every file it carries.

#include "core/store/store_package_verification.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/archive/contained_path.h"
#include "common/json/json_reader.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/trust/base64.h"
#include "common/trust/ecdsa_p256.h"
#include "common/trust/sha256.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/store_app_records.h"
#include "core/store/store_app_install_step_exception.h"
#include "core/store/store_json_reading.h"
#include "core/store/store_package_names.h"

namespace morvantel::core::store {
namespace {

namespace fs = std::filesystem;
using common::archive::ArchiveError;
using common::archive::ZipArchive;
using common::archive::ZipEntryInfo;

[[noreturn]] void FailSignature(const std::string& message) {
  throw StoreAppInstallStepException(kVerifySignatureStep,
                                     "Store package signature verification failed: " + message);
}

[[noreturn]] void FailChecksums(const std::string& message) {
  throw StoreAppInstallStepException(kVerifyChecksumsStep, message);
}

serialization::MvpckManifestDto ReadPackageManifest(const std::string& text,
                                                    const common::time::Clock& clock) {
  try {
    std::optional<serialization::MvpckManifestDto> manifest =
        serialization::Deserialize<serialization::MvpckManifestDto>(text, StoreReadingOptions(),
                                                                    clock);
    if (!manifest) throw serialization::JsonReadError("$", "manifest.json deserialized to null.");
    return *std::move(manifest);
  } catch (const serialization::JsonReadError& error) {
    FailChecksums("manifest.json parse error: " + std::string(error.what()));
  }
}

// The entry a listed name stands for: its exact name, else with "\" as "/".
std::optional<ZipEntryInfo> FindListed(const ZipArchive& archive, std::string_view name) {
  if (std::optional<ZipEntryInfo> entry = archive.Find(name)) return entry;
  return archive.Find(common::archive::ToForwardSlashes(name));
}

std::string EntryDigest(const ZipArchive& archive, const ZipEntryInfo& entry) {
  try {
    return ComputeSha256Hex(archive, entry);
  } catch (const ArchiveError& error) {
    // A damaged entry, or one that inflates past its declared size: never a digest.
    FailChecksums(error.what());
  }
}

// Checks each listed digest, in the manifest's order, and returns the entries it proved.
std::set<std::uint64_t> ProveListedEntries(const ZipArchive& archive,
                                           const serialization::TextMap& files,
                                           const std::stop_token& cancellation) {
  std::set<std::uint64_t> proved;
  for (const auto& [name, expected_digest] : files) {
    ThrowIfCancelled(cancellation);
    if (IsReservedEntryName(name)) continue;
    const std::optional<ZipEntryInfo> entry = FindListed(archive, name);
    if (!entry) {
      FailChecksums("Entry '" + name + "' listed in checksum.files is missing from the package.");
    }
    const std::string expected = expected_digest.value_or("");
    const std::string actual = EntryDigest(archive, *entry);
    if (!common::text::EqualsIgnoreCase(actual, expected)) {
      FailChecksums("Entry '" + name + "' SHA-256 mismatch \u2014 expected " + expected + ", got " +
                    actual + ".");
    }
    proved.insert(entry->index);
  }
  return proved;
}

// Entries that are never unpacked, and so need no digest: folders and the reserved root
// entries.
bool NeedsNoDigest(const ZipEntryInfo& entry) {
  const std::string name = common::archive::ToForwardSlashes(entry.name);
  if (name.ends_with('/')) return true;
  return name.find('/') == std::string::npos && IsReservedEntryName(name);
}

// Every entry that would be unpacked must be one that a listed digest proved; a second
// entry under a listed name is not the one that was proved.
void RequireEveryFileListed(const ZipArchive& archive, const std::set<std::uint64_t>& proved) {
  std::set<std::string> proved_names;
  for (const ZipEntryInfo& entry : archive.Entries()) {
    if (proved.contains(entry.index)) proved_names.insert(entry.name);
  }
  for (const ZipEntryInfo& entry : archive.Entries()) {
    if (proved.contains(entry.index) || NeedsNoDigest(entry)) continue;
    if (proved_names.contains(entry.name)) {
      FailChecksums("Entry '" + entry.name + "' appears more than once in the package.");
    }
    FailChecksums("Entry '" + entry.name +
                  "' is not listed in checksum.files, so its content cannot be verified.");
  }
}

}  // namespace

std::vector<std::uint8_t> ReadStorePublicKey(std::string_view pinned_key_base64) {
  if (common::text::IsBlank(pinned_key_base64)) {
    throw StoreAppInstallStepException(
        kVerifySignatureStep, "Externally pinned Store package public key is unavailable.");
  }
  try {
    return common::trust::DecodeBase64(common::text::TrimWhiteSpace(pinned_key_base64));
  } catch (const common::trust::Base64FormatError& error) {
    throw StoreAppInstallStepException(
        kVerifySignatureStep,
        "Store package public key is not valid base64: " + std::string(error.what()));
  }
}

common::trust::VerifiedInstallReceipt VerifyStoreSignature(const fs::path& package,
                                                           std::span<const std::uint8_t> key) {
  const std::string digest = common::trust::Sha256HexOfFile(package);
  try {
    return common::trust::VerifiedInstallReceipt::CreateFromVerifiedArchive(
        package, digest, common::trust::kStoreSignatureEntry, key);
  } catch (const common::trust::VerifiedInstallDataError& error) {
    FailSignature(error.what());
  } catch (const common::trust::VerifiedInstallSignatureError& error) {
    FailSignature(error.what());
  } catch (const common::trust::KeyImportError& error) {
    FailSignature(error.what());
  } catch (const ArchiveError& error) {
    FailSignature(error.what());
  } catch (const common::json::ParseError& error) {
    FailSignature(error.what());
  } catch (const std::logic_error& error) {
    // A manifest member of the wrong kind where the signature profile is decided.
    FailSignature(error.what());
  }
}

void VerifyPerFileChecksums(const fs::path& package, const common::time::Clock& clock,
                            std::stop_token cancellation) {
  std::optional<ZipArchive> opened;
  try {
    opened.emplace(ZipArchive::Open(package));
  } catch (const ArchiveError& error) {
    FailChecksums(error.what());
  }
  const ZipArchive& archive = *opened;
  const serialization::MvpckManifestDto manifest =
      ReadPackageManifest(ReadRequiredEntry(archive, kPackageManifestEntry), clock);

  std::set<std::uint64_t> proved;
  if (manifest.Checksum && manifest.Checksum->Files) {
    proved = ProveListedEntries(archive, *manifest.Checksum->Files, cancellation);
  }
  RequireEveryFileListed(archive, proved);
}

std::string ReadRequiredEntry(const ZipArchive& archive, std::string_view entry_name) {
  const std::optional<ZipEntryInfo> entry = archive.Find(entry_name);
  if (!entry) {
    throw StoreAppInstallStepException(
        kVerifySignatureStep,
        "Required package entry '" + std::string(entry_name) + "' is missing.");
  }
  return archive.ReadAll(*entry);
}

std::string ComputeSha256Hex(const ZipArchive& archive, const ZipEntryInfo& entry) {
  common::trust::IncrementalSha256 digest;
  archive.ReadInPieces(
      entry, [&digest](const char* data, std::size_t length) { digest.Update(data, length); });
  return digest.LowerHexFinal();
}

void RequireOfferedVersion(std::string_view label, const std::optional<std::string>& offered,
                           std::string_view packaged) {
  if (!offered || common::text::IsBlank(*offered)) return;
  if (common::text::EqualsIgnoreCase(*offered, packaged)) return;
  // Whoever answers for the store, or replays a package it once signed, must not move an
  // application to another version than the one the store offered.
  throw StoreAppInstallStepException(
      kVerifyVersionStep, "The Store offered version " + *offered + " of '" + std::string(label) +
                              "', but its signed package holds version " + std::string(packaged) +
                              ". A package of another version than the one offered is refused: "
                              "nothing of it was unpacked, and the downloaded file was removed.");
}

}  // namespace morvantel::core::store
