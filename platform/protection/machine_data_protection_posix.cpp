/*
 * Encrypts and decrypts bytes with libsodium's secretbox under a key kept in a file of the
 * machine's state folder. Both directions initialise libsodium and load the key into an object
 * that wipes itself on the way out, also when an exception is thrown. Protecting makes a missing
 * key; unprotecting reports it as data that cannot be opened. Both rely on the same header
 * offsets, so changing them makes stored data unreadable.
 */
#include "platform/protection/machine_data_protection.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/whole_file.h"
#include "platform/machine_state/state_files.h"

namespace morvantel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
// The box starts at 1 + 24 = 25. With secretbox's 16-byte tag, empty data takes 41 bytes, the
// least Unprotect accepts.
constexpr std::size_t kHeaderSize = 1 + kNonceSize;

static_assert(kKeySize == 32 && kNonceSize == 24);

// The key held in memory only as long as one operation needs it.
class Key {
 public:
  Key() = default;
  // sodium_memzero is not optimised away, as a plain memset on dying memory may be. Copying is
  // deleted so that no second copy escapes the wipe.
  ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::string_view text() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

void RequireSodium() {
  // The static runs the initialisation once even when threads arrive together, and keeps a failure
  // for later calls.
  static const int ready = sodium_init();
  if (ready < 0) throw DataProtectionError("libsodium could not be initialised.");
}

[[noreturn]] void NotProtectedHere() {
  throw DataProtectionError(
      "The data cannot be unprotected on this machine: it is damaged or was protected on "
      "another machine.");
}

// False when the machine has no key yet.
bool ReadKey(const fs::path& file, Key& key) {
  std::error_code error;
  if (!fs::exists(file, error)) return false;
  // A read that yields nothing becomes empty text and fails the size check, so an existing key
  // file is reported as damaged and not taken for a missing one.
  std::string content = common::fs::TryReadWholeFile(file).value_or("");
  if (content.size() != kKeySize) {
    sodium_memzero(content.data(), content.size());
    throw DataProtectionError("The machine's data protection key " + file.string() +
                              " is damaged.");
  }
  std::copy(content.begin(), content.end(), key.data());
  sodium_memzero(content.data(), content.size());
  return true;
}

}  // namespace

MachineDataProtection::MachineDataProtection(Machine machine, common::random::RandomSource& random)
    : machine_(std::move(machine)), random_(&random) {}

fs::path MachineDataProtection::KeyFile() const {
  return machine_.StateFolder() / kKeyFileName;
}

std::vector<std::uint8_t> MachineDataProtection::Protect(
    const std::vector<std::uint8_t>& data) const {
  RequireSodium();
  Key key;
  if (!ReadKey(KeyFile(), key)) {
    // Two first protections at once must agree on one key, or the loser's data would
    // never unprotect again: decide under the machine's state lock.
    const StateLock lock(machine_);
    // Read again, since another process may have stored its key between the first look and the
    // lock.
    if (!ReadKey(KeyFile(), key)) {
      random_->Fill(key.data(), kKeySize);
      common::fs::WriteFileAtomically(KeyFile(), key.text(),
                                      common::fs::FilePermissions::OwnerOnly);
    }
  }

  std::vector<std::uint8_t> out(kHeaderSize + crypto_secretbox_MACBYTES + data.size());
  out[0] = kFormatVersion;
  std::uint8_t* nonce = out.data() + 1;
  // The nonce must not repeat under one key; 24 random bytes are enough to draw it afresh for each
  // call. Protecting the same data twice therefore gives different bytes.
  random_->Fill(nonce, kNonceSize);
  crypto_secretbox_easy(out.data() + kHeaderSize, data.data(), data.size(), nonce, key.data());
  return out;
}

std::vector<std::uint8_t> MachineDataProtection::Unprotect(
    const std::vector<std::uint8_t>& protected_data) const {
  RequireSodium();
  // The length check also keeps the size subtractions below from wrapping around.
  if (protected_data.size() < kHeaderSize + crypto_secretbox_MACBYTES ||
      protected_data[0] != kFormatVersion) {
    NotProtectedHere();
  }
  Key key;
  if (!ReadKey(KeyFile(), key)) NotProtectedHere();

  const std::uint8_t* nonce = protected_data.data() + 1;
  const std::uint8_t* box = protected_data.data() + kHeaderSize;
  const std::size_t box_size = protected_data.size() - kHeaderSize;
  std::vector<std::uint8_t> data(box_size - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(data.data(), box, box_size, nonce, key.data()) != 0) {
    NotProtectedHere();
  }
  return data;
}

}  // namespace morvantel::platform
