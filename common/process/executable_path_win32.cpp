#include "common/process/executable_path.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace morvantel::common::process {

std::filesystem::path ExecutablePath() {
  // The module's name may be longer than MAX_PATH under a long-path prefix: the buffer
  // grows until the whole name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) {
      throw std::filesystem::filesystem_error(
          "cannot tell the program's own file",
          std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace morvantel::common::process
