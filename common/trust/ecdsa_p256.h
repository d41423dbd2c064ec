#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

namespace morvantel::common::trust {

// A public key that cannot serve as a P-256 verification key: not DER SubjectPublicKeyInfo,
// not an elliptic-curve key, or on another curve.
class KeyImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An elliptic-curve key that imported but lies on another curve than P-256.
class KeyCurveError : public KeyImportError {
 public:
  using KeyImportError::KeyImportError;
};

// A SubjectPublicKeyInfo followed by bytes that belong to no structure.
class KeyTrailingBytesError : public KeyImportError {
 public:
  using KeyImportError::KeyImportError;
};

// Whether bytes after the DER structure of a key are tolerated. A pin that must stand for
// exactly one byte sequence refuses them, so two different pinned values never verify as
// the same key.
enum class SpkiTrailingBytes { Ignored, Refused };

// An ECDSA P-256 public key (OpenSSL underneath), the form in which the release store's
// package key is pinned.
class EcdsaP256PublicKey {
 public:
  // Imports DER SubjectPublicKeyInfo. Throws KeyImportError for anything but a P-256 key:
  // a signature checked under a P-384 or RSA key would not be the check that was pinned.
  // An elliptic-curve key on another curve is a KeyCurveError; with trailing bytes
  // refused, bytes after the structure are a KeyTrailingBytesError (checked last, so a key
  // of the wrong kind is reported as such whatever follows it).
  static EcdsaP256PublicKey FromSpki(std::span<const std::uint8_t> der,
                                     SpkiTrailingBytes trailing = SpkiTrailingBytes::Ignored);

  // True when the DER (ASN.1 SEQUENCE of r and s) signature is valid for SHA-256 over the
  // message. A signature that is not well-formed DER is simply not valid.
  bool VerifySha256(std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> der_signature) const;

 private:
  struct Key;
  explicit EcdsaP256PublicKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
  std::shared_ptr<Key> key_;
};

}  // namespace morvantel::common::trust
