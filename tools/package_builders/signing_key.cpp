/*
 * Creates or loads OpenSSL key pairs, signs messages with them and exports them as DER, raw bytes
 * or PEM. Generate and LoadPrivatePem both end by handing a non-null EVP_PKEY to a shared Key
 * holder and recording whether it is Ed25519; Sign relies on that flag to choose the digest.
 * Copies of a SigningKey share one EVP_PKEY, which is freed with the last copy.
 */
#include "tools/package_builders/signing_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace morvantel::tools::package_builders {

// Owns one EVP_PKEY reference. Copying is deleted because two holders would free the same pointer
// twice.
struct SigningKey::Key {
  explicit Key(EVP_PKEY* key) : pkey(key) {}
  ~Key() { EVP_PKEY_free(pkey); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  EVP_PKEY* pkey;
};

std::string Base64Encode(const Bytes& bytes) {
  if (bytes.empty()) return {};
  // Each group of up to three bytes becomes four characters, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the extra byte. Four input bytes need 4 * 2 + 1 = 9; the call returns
  // 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

SigningKey SigningKey::Generate(std::string_view kind) {
  EVP_PKEY* key = nullptr;
  if (kind == "RSA") {
    // The bit count travels through a variadic argument that OpenSSL reads as size_t, so the cast
    // must stay.
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  } else if (kind == "ED25519") {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  } else {
    // Any other kind is taken as an EC curve name, so an unknown one shows up as a null key below.
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", std::string(kind).c_str());
  }
  if (key == nullptr) throw std::runtime_error("key generation failed: " + std::string(kind));
  return SigningKey(std::make_shared<Key>(key), kind == "ED25519");
}

SigningKey SigningKey::LoadPrivatePem(const std::filesystem::path& file) {
  const std::string pem = ReadText(file);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) throw std::runtime_error("no private key in " + file.string());
  const bool ed25519 = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
  return SigningKey(std::make_shared<Key>(key), ed25519);
}

Bytes SigningKey::SpkiDer() const {
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself; it is copied and then released with
  // OPENSSL_free.
  const int length = i2d_PUBKEY(key_->pkey, &der);
  if (length <= 0) throw std::runtime_error("i2d_PUBKEY failed");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

Bytes SigningKey::RawPublicKey() const {
  std::size_t length = 0;
  EVP_PKEY_get_raw_public_key(key_->pkey, nullptr, &length);
  Bytes out(length);
  if (EVP_PKEY_get_raw_public_key(key_->pkey, out.data(), &length) != 1) {
    throw std::runtime_error("no raw public key");
  }
  return out;
}

Bytes SigningKey::Sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // Ed25519 does its own hashing and must be given no digest here.
  const EVP_MD* digest = ed25519_ ? nullptr : EVP_sha256();
  if (EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key_->pkey) != 1) {
    throw std::runtime_error("EVP_DigestSignInit failed");
  }
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t length = 0;
  if (EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) {
    throw std::runtime_error("EVP_DigestSign (size) failed");
  }
  Bytes signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, data, message.size()) != 1) {
    throw std::runtime_error("EVP_DigestSign failed");
  }
  // The size query returns an upper bound. DER-encoded ECDSA signatures vary in length, for P-256
  // up to 72 bytes and often 70 or 71, so the buffer is cut to what was written.
  signature.resize(length);
  return signature;
}

void SigningKey::WritePublicPem(const std::filesystem::path& file) const {
  WritePem(file, false);
}

void SigningKey::WritePrivatePem(const std::filesystem::path& file) const {
  WritePem(file, true);
}

void SigningKey::WritePem(const std::filesystem::path& file, bool with_private) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  const int ok = with_private ? PEM_write_bio_PrivateKey(bio.get(), key_->pkey, nullptr, nullptr, 0,
                                                         nullptr, nullptr)
                              : PEM_write_bio_PUBKEY(bio.get(), key_->pkey);
  if (ok != 1) throw std::runtime_error("PEM export failed");
  char* data = nullptr;
  // The pointer refers to memory the BIO owns, so the file must be written while bio is alive.
  const long length = BIO_get_mem_data(bio.get(), &data);
  WriteFile(file, std::string_view(data, static_cast<std::size_t>(length)));
}

}  // namespace morvantel::tools::package_builders
