// Windows' own data protection in local-machine scope (DPAPI, CRYPTPROTECT_LOCAL_MACHINE):
// every account of the machine can unprotect what any of them protected, and no other
// machine can. No key of ours: Windows keeps it.
#include <windows.h>
// dpapi.h needs windows.h before it.
#include <dpapi.h>

#include "platform/protection/machine_data_protection.h"

namespace morvantel::platform {

namespace {

// The data as the blob DPAPI reads; DPAPI never writes into its input.
DATA_BLOB BlobOf(const std::vector<std::uint8_t>& data) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(data.size());
  blob.pbData = const_cast<BYTE*>(data.data());
  return blob;
}

std::vector<std::uint8_t> TakeBlob(DATA_BLOB& blob) {
  std::vector<std::uint8_t> bytes(blob.pbData, blob.pbData + blob.cbData);
  ::LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

MachineDataProtection::MachineDataProtection(Machine machine, common::random::RandomSource& random)
    : machine_(std::move(machine)), random_(&random) {}

// Windows keeps the machine's key itself; there is no file of it.
std::filesystem::path MachineDataProtection::KeyFile() const {
  return {};
}

std::vector<std::uint8_t> MachineDataProtection::Protect(
    const std::vector<std::uint8_t>& data) const {
  DATA_BLOB input = BlobOf(data);
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    throw DataProtectionError("Windows could not protect the data (error " +
                              std::to_string(::GetLastError()) + ").");
  }
  return TakeBlob(output);
}

std::vector<std::uint8_t> MachineDataProtection::Unprotect(
    const std::vector<std::uint8_t>& protected_data) const {
  DATA_BLOB input = BlobOf(protected_data);
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
    throw DataProtectionError(
        "The data cannot be unprotected on this machine: it is damaged or was protected on "
        "another machine.");
  }
  return TakeBlob(output);
}

}  // namespace morvantel::platform
