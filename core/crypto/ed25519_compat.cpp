#include "core/crypto/ed25519_compat.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/errors/argument_error.h"
#include "common/process/shared_library.h"

namespace morvantel::core::crypto {

namespace {

using common::errors::ArgumentError;
using common::errors::ArgumentNullError;

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr int kSodiumVersion = 23;

using SodiumInit = int (*)();
using VerifyDetached = int (*)(const unsigned char* sig, const unsigned char* m,
                               unsigned long long mlen, const unsigned char* pk);

// The loaded library, made once per process on first use. A failure to load is kept and
// reported on every verification instead of being retried, so the outcome does not depend
// on how many checks came before.
class Sodium {
 public:
  Sodium() {
    const std::string file_name = common::process::SharedLibraryFileName("sodium", kSodiumVersion);
    common::process::LoadedLibrary loaded = common::process::LoadSharedLibrary(file_name);
    if (!loaded) {
      error_ = "libsodium could not be loaded (" + file_name + "): " + loaded.Refusal();
      return;
    }
    library_ = std::move(*loaded);
    auto init = reinterpret_cast<SodiumInit>(library_->Symbol("sodium_init"));
    verify_ =
        reinterpret_cast<VerifyDetached>(library_->Symbol("crypto_sign_ed25519_verify_detached"));
    if (init == nullptr || verify_ == nullptr) {
      error_ =
          "libsodium (" + file_name +
          ") lacks sodium_init or crypto_sign_ed25519_verify_detached: " + library_->SymbolError();
      verify_ = nullptr;
      return;
    }
    // 0 on the first call, 1 when already initialised; -1 means unusable.
    if (init() < 0) {
      error_ = "libsodium could not be initialised (sodium_init failed).";
      verify_ = nullptr;
    }
  }

  bool Verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> public_key) const {
    if (verify_ == nullptr) throw std::runtime_error(error_);
    static const unsigned char kNoBytes = 0;
    const unsigned char* data = message.empty() ? &kNoBytes : message.data();
    return verify_(signature.data(), data, message.size(), public_key.data()) == 0;
  }

 private:
  std::unique_ptr<common::process::SharedLibrary> library_;
  VerifyDetached verify_ = nullptr;
  std::string error_;
};

const Sodium& Library() {
  static const Sodium sodium;
  return sodium;
}

}  // namespace

bool Ed25519Compat::Verify(OptionalBytes signature, OptionalBytes message,
                           OptionalBytes public_key) {
  if (!signature) throw ArgumentNullError("signature");
  if (!message) throw ArgumentNullError("message");
  if (!public_key) throw ArgumentNullError("publicKey");
  if (signature->empty()) throw ArgumentError("signature", "Signature must not be empty.");
  if (signature->size() != kSignatureBytes) {
    throw ArgumentError("signature", "Ed25519 signature must be exactly 64 bytes, got " +
                                         std::to_string(signature->size()) + ".");
  }
  if (public_key->size() != kPublicKeyBytes) {
    throw ArgumentError("publicKey", "Ed25519 public key must be exactly 32 bytes, got " +
                                         std::to_string(public_key->size()) + ".");
  }
  return Library().Verify(*signature, *message, *public_key);
}

}  // namespace morvantel::core::crypto
