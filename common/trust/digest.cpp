#include "common/trust/digest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "common/fs/file_system.h"
#include "common/text/ascii_text.h"

namespace morvantel::common::trust {

namespace {

const EVP_MD* EvpDigestOf(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kSha256:
      return EVP_sha256();
    case DigestAlgorithm::kSha512:
      return EVP_sha512();
  }
  throw std::invalid_argument("unknown digest algorithm");
}

std::string LowerHexDigits(const unsigned char* digest, unsigned int length) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::optional<DigestAlgorithm> DigestAlgorithmNamed(std::string_view name) {
  if (text::EqualsIgnoreCase(name, "sha256") || text::EqualsIgnoreCase(name, "sha-256")) {
    return DigestAlgorithm::kSha256;
  }
  if (text::EqualsIgnoreCase(name, "sha512") || text::EqualsIgnoreCase(name, "sha-512")) {
    return DigestAlgorithm::kSha512;
  }
  return std::nullopt;
}

std::string_view DigestAlgorithmTitle(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha512 ? "SHA-512" : "SHA-256";
}

struct IncrementalDigest::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> evp{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

IncrementalDigest::IncrementalDigest(DigestAlgorithm algorithm)
    : algorithm_(algorithm), context_(std::make_unique<Context>()) {
  if (!context_->evp ||
      EVP_DigestInit_ex(context_->evp.get(), EvpDigestOf(algorithm), nullptr) != 1) {
    throw std::runtime_error(std::string(DigestAlgorithmTitle(algorithm)) + " could not start.");
  }
}

IncrementalDigest::~IncrementalDigest() = default;

void IncrementalDigest::Update(const void* data, std::size_t length) {
  if (EVP_DigestUpdate(context_->evp.get(), data, length) != 1) {
    throw std::runtime_error(std::string(DigestAlgorithmTitle(algorithm_)) +
                             " could not take more data.");
  }
}

std::string IncrementalDigest::LowerHexFinal() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) != 1) {
    throw std::runtime_error(std::string(DigestAlgorithmTitle(algorithm_)) + " could not finish.");
  }
  return LowerHexDigits(digest.data(), length);
}

std::string IncrementalDigest::UpperHexFinal() {
  return text::ToUpperAscii(LowerHexFinal());
}

std::string DigestHex(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
  IncrementalDigest digest(algorithm);
  digest.Update(bytes.data(), bytes.size());
  return digest.LowerHexFinal();
}

std::string DigestHexOfFile(DigestAlgorithm algorithm, const std::filesystem::path& file) {
  const std::unique_ptr<fs::OpenedFile> handle = fs::Files().Open(file, fs::OpenMode::Read);
  IncrementalDigest digest(algorithm);
  std::array<char, 64 * 1024> buffer;
  while (const std::size_t read = handle->Read(buffer.data(), buffer.size())) {
    digest.Update(buffer.data(), read);
  }
  return digest.LowerHexFinal();
}

}  // namespace morvantel::common::trust
