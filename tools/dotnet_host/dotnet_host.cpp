// "dotnet.exe" of a Windows test server: lists the two runtime sets the installer needs, as
// installed beside it ("shared\<set>"), and runs no application.
//
//   dotnet.exe --list-runtimes   one line per runtime: "<set> <version> [<folder>]"
//   dotnet.exe --list-sdks       no SDK: nothing, exit 0

#include <windows.h>

#include <string>
#include <string_view>

namespace {

constexpr std::wstring_view kRuntimeVersion = L"10.0.1";
constexpr std::wstring_view kRuntimeSets[] = {L"Microsoft.AspNetCore.App",
                                              L"Microsoft.NETCore.App"};

std::wstring OwnFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\'));
}

void WriteLine(DWORD stream, std::wstring_view line) {
  std::wstring text(line);
  text += L"\r\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view argument = argc == 2 ? argv[1] : L"";
  if (argument == L"--list-sdks") return 0;
  if (argument != L"--list-runtimes") {
    WriteLine(STD_ERROR_HANDLE,
              L"This dotnet host of the test server only lists what is installed "
              L"(--list-runtimes, --list-sdks); it runs no applications.");
    return 1;
  }
  const std::wstring shared = OwnFolder() + L"\\shared\\";
  for (const std::wstring_view set : kRuntimeSets) {
    WriteLine(STD_OUTPUT_HANDLE, std::wstring(set) + L" " + std::wstring(kRuntimeVersion) + L" [" +
                                     shared + std::wstring(set) + L"]");
  }
  return 0;
}
