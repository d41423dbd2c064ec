#include "common/trust/ecdsa_p256.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace morvantel::common::trust {

struct EcdsaP256PublicKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

EcdsaP256PublicKey EcdsaP256PublicKey::FromSpki(std::span<const std::uint8_t> der,
                                                SpkiTrailingBytes trailing) {
  if (der.empty()) throw KeyImportError("The key is empty.");
  auto key = std::make_shared<Key>();
  const unsigned char* cursor = der.data();
  key->pkey = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  if (key->pkey == nullptr) {
    throw KeyImportError("The key is not DER SubjectPublicKeyInfo: " + OpenSslError());
  }
  if (EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_EC) {
    throw KeyImportError(std::string("The key is not an elliptic-curve key but ") +
                         EVP_PKEY_get0_type_name(key->pkey) + ".");
  }
  char group[64] = {0};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key->pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1) {
    throw KeyImportError("The key names no curve: " + OpenSslError());
  }
  if (std::string(group) != "prime256v1") {
    throw KeyCurveError("The key's curve is " + std::string(group) + ", not P-256.");
  }
  const auto consumed = static_cast<std::size_t>(cursor - der.data());
  if (trailing == SpkiTrailingBytes::Refused && consumed != der.size()) {
    throw KeyTrailingBytesError("The key is followed by " + std::to_string(der.size() - consumed) +
                                " bytes that belong to no structure.");
  }
  return EcdsaP256PublicKey(std::move(key));
}

bool EcdsaP256PublicKey::VerifySha256(std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t> der_signature) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1) {
    throw std::runtime_error("ECDSA verification could not start: " + OpenSslError());
  }
  static const unsigned char kNothing = 0;
  const int verdict = EVP_DigestVerify(
      context.get(), der_signature.empty() ? &kNothing : der_signature.data(), der_signature.size(),
      message.empty() ? &kNothing : message.data(), message.size());
  // 0 is a wrong signature, a negative value a malformed one; neither is valid.
  if (verdict != 1) ERR_clear_error();
  return verdict == 1;
}

}  // namespace morvantel::common::trust
