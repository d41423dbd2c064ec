#pragma once

// Digests of bytes that arrive whole or in pieces (a download, a file read or unpacked in
// chunks), in the algorithms that the product's lists of digests name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvantel::common::trust {

enum class DigestAlgorithm { kSha256, kSha512 };

// The algorithm a list of digests names: "sha256" or "sha-256", "sha512" or "sha-512",
// ASCII letter case ignored; nothing for any other name (this program computes no other).
std::optional<DigestAlgorithm> DigestAlgorithmNamed(std::string_view name);
// "SHA-256" or "SHA-512", as messages name them.
std::string_view DigestAlgorithmTitle(DigestAlgorithm algorithm);

class IncrementalDigest {
 public:
  explicit IncrementalDigest(DigestAlgorithm algorithm);
  ~IncrementalDigest();
  IncrementalDigest(const IncrementalDigest&) = delete;
  IncrementalDigest& operator=(const IncrementalDigest&) = delete;

  DigestAlgorithm algorithm() const { return algorithm_; }
  void Update(const void* data, std::size_t length);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything given so far, as hexadecimal text; the hasher is spent.
  std::string LowerHexFinal();
  std::string UpperHexFinal();

 private:
  struct Context;
  DigestAlgorithm algorithm_;
  std::unique_ptr<Context> context_;
};

// The digest as lower-case hexadecimal text.
std::string DigestHex(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);
// Of a whole file, read in pieces; a file that cannot be read throws
// std::filesystem::filesystem_error.
std::string DigestHexOfFile(DigestAlgorithm algorithm, const std::filesystem::path& file);

}  // namespace morvantel::common::trust
