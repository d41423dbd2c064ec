#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/errors/parsed.h"

namespace morvantel::common::process {

// A library loaded at run time, for a facility the program reaches only when it is used.
// The library stays loaded until the process ends: its functions may be kept anywhere.
class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The function or object of that name; nullptr when the library has none.
  virtual void* Symbol(const char* name) const = 0;
  // The loader's reason for the last Symbol that found nothing.
  virtual std::string SymbolError() const = 0;
};

// The file name this system gives the library of that name and interface version:
// "libsodium.so.23" here for ("sodium", 23), "libsodium-23.dll" on Windows.
std::string SharedLibraryFileName(std::string_view name, int version);

// The library loaded from that file name as the system's loader finds it (on Windows the
// program's own folder first), or the loader's reason why it cannot be.
using LoadedLibrary = errors::Parsed<std::unique_ptr<SharedLibrary>, std::string>;
LoadedLibrary LoadSharedLibrary(const std::string& file_name);

}  // namespace morvantel::common::process
