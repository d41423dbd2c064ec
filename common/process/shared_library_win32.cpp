#include "common/process/shared_library.h"

#include <windows.h>

#include <system_error>

#include "common/text/wide_text.h"

namespace morvantel::common::process {

namespace {

std::string LastErrorText() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

class LoadedDll final : public SharedLibrary {
 public:
  explicit LoadedDll(HMODULE module) : module_(module) {}
  void* Symbol(const char* name) const override {
    return reinterpret_cast<void*>(::GetProcAddress(module_, name));
  }
  std::string SymbolError() const override { return LastErrorText(); }

 private:
  HMODULE module_;  // never freed: the functions are used until the process ends
};

}  // namespace

std::string SharedLibraryFileName(std::string_view name, int version) {
  return "lib" + std::string(name) + "-" + std::to_string(version) + ".dll";
}

LoadedLibrary LoadSharedLibrary(const std::string& file_name) {
  // The program's own folder and System32 only: never the current folder or PATH, where
  // anyone may have put a library of that name.
  HMODULE module =
      ::LoadLibraryExW(text::WideFromUtf8(file_name).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return LastErrorText();
  return std::unique_ptr<SharedLibrary>(std::make_unique<LoadedDll>(module));
}

}  // namespace morvantel::common::process
