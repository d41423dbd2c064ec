#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/random/random_source.h"
#include "platform/machine/machine.h"

namespace morvantel::platform {

// Protected bytes that cannot be given back on this machine: no key, a damaged key, or
// data that was damaged or protected on another machine. The message never carries the
// data.
class DataProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Windows' data protection in local-machine scope, without additional entropy, as the
// simulated machine has it: every account of the machine can unprotect what any of them
// protected, and no other machine can. The secret is one random 256-bit key in the
// machine's state folder, owner-only, made by the first protection.
//
// Protected form: one format byte, a 24-byte nonce, then the XSalsa20-Poly1305 box of
// the data (libsodium's secretbox), so damage anywhere is detected.
class MachineDataProtection {
 public:
  static constexpr std::string_view kKeyFileName = "data-protection.key";

  MachineDataProtection(Machine machine, common::random::RandomSource& random);

  // Creates the machine's key when it has none yet. Throws DataProtectionError when the
  // key file exists but is damaged (it is never replaced: that would lose everything
  // protected with it), the file system's error when it cannot be written.
  std::vector<std::uint8_t> Protect(const std::vector<std::uint8_t>& data) const;

  // Throws DataProtectionError for data not protected with this machine's key or
  // changed since; never creates a key.
  std::vector<std::uint8_t> Unprotect(const std::vector<std::uint8_t>& protected_data) const;

  std::filesystem::path KeyFile() const;

 private:
  Machine machine_;
  common::random::RandomSource* random_;
};

}  // namespace morvantel::platform
