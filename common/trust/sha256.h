#pragma once

// SHA-256, the digest of most of the product's proofs (downloads, receipts, package
// declarations, key pins), in the words its callers use.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/trust/digest.h"

namespace morvantel::common::trust {

class IncrementalSha256 final : public IncrementalDigest {
 public:
  IncrementalSha256() : IncrementalDigest(DigestAlgorithm::kSha256) {}
};

// SHA-256 as lower-case hexadecimal text.
inline std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  return DigestHex(DigestAlgorithm::kSha256, bytes);
}
// Of a text's bytes as they stand (UTF-8 here).
inline std::string Sha256Hex(std::string_view text) {
  return Sha256Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}
// Of a whole file, read in pieces; a file that cannot be read throws
// std::filesystem::filesystem_error.
inline std::string Sha256HexOfFile(const std::filesystem::path& file) {
  return DigestHexOfFile(DigestAlgorithm::kSha256, file);
}

}  // namespace morvantel::common::trust
