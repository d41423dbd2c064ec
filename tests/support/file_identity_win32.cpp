#include <winsock2.h>
// After Winsock 2, which windows.h would otherwise bring in its old form (a unity batch may
// hold a file that speaks Winsock 2 after this one):
#include <windows.h>

#include <system_error>

#include "tests/support/file_identity.h"

namespace morvantel::testing {

std::uint64_t FileIdentity(const std::filesystem::path& file) {
  const HANDLE handle = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info);
  const DWORD error = ::GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  if (!read) {
    throw std::filesystem::filesystem_error(
        "GetFileInformationByHandle", file,
        std::error_code(static_cast<int>(error), std::system_category()));
  }
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace morvantel::testing
