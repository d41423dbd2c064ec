#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace morvantel::core::framework {

// A source of the legacy Ed25519 manifest key (a vault, a key service). The product wires
// none; the online framework install takes one when a caller has it.
class ISignerKeyProvider {
 public:
  virtual ~ISignerKeyProvider() = default;
  // The raw public key, or nothing. Only a key of exactly 32 bytes is used. A failure may
  // be thrown; the install then goes on with the key of its options.
  virtual std::optional<std::vector<std::uint8_t>> GetSignerPublicKeyAsync(
      std::stop_token cancellation) = 0;
};

}  // namespace morvantel::core::framework
