#include <stdlib.h>
#include <windows.h>

#include "common/text/wide_text.h"
#include "platform/machine/environment.h"

namespace morvantel::platform {

// The environment as Windows keeps it, in UTF-16 (names ignore case there), read as UTF-8.
EnvironmentLookup ProcessEnvironmentLookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = common::text::WideFromUtf8(name);
    std::wstring value(128, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        return common::text::Utf8FromWide(value);
      }
      value.resize(length);
    }
  };
}

// Through the C library, which keeps its own copy for getenv and hands the change on to
// Windows' block.
void SetProcessEnvironmentVariable(std::string_view name, std::string_view value, bool overwrite) {
  if (!overwrite && ProcessEnvironmentLookup()(name)) return;
  ::_wputenv_s(common::text::WideFromUtf8(name).c_str(), common::text::WideFromUtf8(value).c_str());
}

std::vector<std::string> CurrentProcessEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // The per-drive current folders ("=C:=C:\...") are the shell's, not variables.
    if (!text.starts_with(L'=')) entries.push_back(common::text::Utf8FromWide(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace morvantel::platform
