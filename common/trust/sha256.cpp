#include "common/trust/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace morvantel::common::trust {

struct IncrementalSha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> evp{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

IncrementalSha256::IncrementalSha256() : context_(std::make_unique<Context>()) {
  if (!context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 could not start.");
  }
}

IncrementalSha256::~IncrementalSha256() = default;

void IncrementalSha256::Update(const void* data, std::size_t length) {
  if (EVP_DigestUpdate(context_->evp.get(), data, length) != 1) {
    throw std::runtime_error("SHA-256 could not take more data.");
  }
}

namespace {

std::string Hex(const unsigned char* digest, unsigned int length, const char* digits) {
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::string IncrementalSha256::LowerHexFinal() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 could not finish.");
  }
  return Hex(digest.data(), length, "0123456789abcdef");
}

std::string IncrementalSha256::UpperHexFinal() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 could not finish.");
  }
  return Hex(digest.data(), length, "0123456789ABCDEF");
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  IncrementalSha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.LowerHexFinal();
}

std::string Sha256HexOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error(
        "cannot open the file", file, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  IncrementalSha256 digest;
  std::array<char, 64 * 1024> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0) digest.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read the file", file,
                                            std::make_error_code(std::errc::io_error));
  }
  return digest.LowerHexFinal();
}

}  // namespace morvantel::common::trust
