#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/zip_archive.h"
#include "common/time/clock.h"
#include "common/trust/verified_install_receipt.h"
#include "core/store/store_app_install_step_exception.h"

namespace morvantel::core::store {

// The pinned key's bytes. Throws StoreAppInstallStepException ("verify-signature") for a
// blank text and for text that is not Base64.
std::vector<std::uint8_t> ReadStorePublicKey(std::string_view pinned_key_base64);

// Checks the store's signature ("manifest.sig.store") over the package's manifest with
// the key, and returns the receipt of that check. Throws StoreAppInstallStepException
// ("verify-signature") when the package, its signature or the key does not hold; file
// errors as they come.
common::trust::VerifiedInstallReceipt VerifyStoreSignature(const std::filesystem::path& package,
                                                           std::span<const std::uint8_t> key);

// Every file entry of the package must be listed in the signed manifest's
// "checksum.files" with the SHA-256 of its content; only directory entries and the
// reserved root entries are exempt, so nothing is ever unpacked that the signature does
// not cover. Throws StoreAppInstallStepException ("verify-checksums"; "verify-signature"
// for a missing manifest), StoreAppInstallCancelledError. The clock is the one the manifest
// is read with.
void VerifyPerFileChecksums(const std::filesystem::path& package, const common::time::Clock& clock,
                            std::stop_token cancellation = {});

// The version the package holds (the version folder of its files, which the signed
// manifest lists) must be the one the catalogue offered and the grant was asked for, when
// it offered one that is not blank: the same text ignoring letter case. Otherwise throws
// StoreAppInstallStepException ("verify-version") naming the application and both
// versions; the store's texts are shown escaped.
void RequireOfferedVersion(std::string_view label, const std::optional<std::string>& offered,
                           std::string_view packaged);

// The whole entry of exactly that name. Throws StoreAppInstallStepException
// ("verify-signature") when the archive has none.
std::string ReadRequiredEntry(const common::archive::ZipArchive& archive,
                              std::string_view entry_name);

// SHA-256 of the entry's content (streamed): 64 lower-case hexadecimal digits.
std::string ComputeSha256Hex(const common::archive::ZipArchive& archive,
                             const common::archive::ZipEntryInfo& entry);

}  // namespace morvantel::core::store
