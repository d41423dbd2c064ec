#include "tools/package_builders/digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace morvantel::tools::package_builders {

namespace {

class EvpDigest {
 public:
  explicit EvpDigest(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), algorithm, nullptr) != 1) {
      throw std::runtime_error("digest unavailable");
    }
  }
  void Update(const char* data, std::size_t length) {
    EVP_DigestUpdate(context_.get(), data, length);
  }
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

std::string HexOf(const EVP_MD* algorithm, std::string_view bytes) {
  EvpDigest digest(algorithm);
  digest.Update(bytes.data(), bytes.size());
  return digest.Hex();
}

std::string HexOfFile(const EVP_MD* algorithm, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  EvpDigest digest(algorithm);
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    digest.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return digest.Hex();
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  return HexOf(EVP_sha256(), bytes);
}

std::string Sha256HexOfFile(const std::filesystem::path& file) {
  return HexOfFile(EVP_sha256(), file);
}

std::string Sha512Hex(std::string_view bytes) {
  return HexOf(EVP_sha512(), bytes);
}

std::string Sha512HexOfFile(const std::filesystem::path& file) {
  return HexOfFile(EVP_sha512(), file);
}

}  // namespace morvantel::tools::package_builders
