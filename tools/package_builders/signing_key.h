#pragma once

// Signing keys made with OpenSSL: the release store's ECDSA P-256 package key (and keys of
// other kinds that the product must refuse), and a legacy Ed25519 key.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tools/package_builders/file_bytes.h"

namespace morvantel::tools::package_builders {

// Standard Base64 with padding.
std::string Base64Encode(const Bytes& bytes);

class SigningKey {
 public:
  // A fresh key: "P-256", "P-384" (EC curves), "RSA" (2048 bits) or "ED25519". Throws
  // std::runtime_error when OpenSSL cannot make it.
  static SigningKey Generate(std::string_view kind);
  // A private key from a PEM file, as WritePrivatePem writes it.
  static SigningKey LoadPrivatePem(const std::filesystem::path& file);

  // The public key as DER SubjectPublicKeyInfo, and its Base64 text (what the setting
  // "SetupCrypto:StorePublicKeyBase64" holds).
  Bytes SpkiDer() const;
  std::string SpkiBase64() const { return Base64Encode(SpkiDer()); }
  // The raw 32-byte public key of an Ed25519 key.
  Bytes RawPublicKey() const;

  // ECDSA (DER r,s) or RSA PKCS#1 signature over SHA-256 of the message; for Ed25519 the
  // 64-byte pure signature.
  Bytes Sign(std::string_view message) const;

  // PEM files for the openssl command line.
  void WritePublicPem(const std::filesystem::path& file) const;
  void WritePrivatePem(const std::filesystem::path& file) const;

 private:
  struct Key;
  SigningKey(std::shared_ptr<Key> key, bool ed25519) : key_(std::move(key)), ed25519_(ed25519) {}
  void WritePem(const std::filesystem::path& file, bool with_private) const;

  std::shared_ptr<Key> key_;
  bool ed25519_;
};

}  // namespace morvantel::tools::package_builders
