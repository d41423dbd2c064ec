#include "common/process/shared_library.h"

#include <dlfcn.h>

namespace morvantel::common::process {

namespace {

std::string LoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

class LoadedSharedObject final : public SharedLibrary {
 public:
  explicit LoadedSharedObject(void* handle) : handle_(handle) {}
  void* Symbol(const char* name) const override { return ::dlsym(handle_, name); }
  std::string SymbolError() const override { return LoaderError(); }

 private:
  void* handle_;  // never closed: the functions are used until the process ends
};

}  // namespace

std::string SharedLibraryFileName(std::string_view name, int version) {
  return "lib" + std::string(name) + ".so." + std::to_string(version);
}

LoadedLibrary LoadSharedLibrary(const std::string& file_name) {
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return LoaderError();
  return std::unique_ptr<SharedLibrary>(std::make_unique<LoadedSharedObject>(handle));
}

}  // namespace morvantel::common::process
