#pragma once

// Builds a minimal Windows PE image: headers, one ".rsrc" section and a VS_VERSIONINFO
// resource whose string table carries the given version texts. Nothing in it runs; it only
// has to look like an assembly to a version-resource reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tools/package_builders/file_bytes.h"

namespace morvantel::tools::package_builders {

class PeBuilder {
 public:
  // A PE32 image (as AnyCPU .NET assemblies are) unless PE32+ is asked for.
  PeBuilder& Pe32Plus(bool value = true);
  PeBuilder& ProductVersion(std::string text) { return String("ProductVersion", std::move(text)); }
  PeBuilder& String(std::string key, std::string value);
  // The string table's language and code page key, "040904b0" by default.
  PeBuilder& StringTableKey(std::string key);
  // Leaves the version resource out altogether.
  PeBuilder& NoVersionResource();

  Bytes Build() const;
  std::filesystem::path WriteTo(const std::filesystem::path& file) const;

 private:
  Bytes VersionInfo() const;
  // Root directory (type 16, RT_VERSION) -> name 1 -> language 0x0409 -> data entry.
  Bytes ResourceSection(std::uint32_t section_rva, std::size_t& resource_size) const;

  bool pe32_plus_ = false;
  bool with_resource_ = true;
  std::string table_key_ = "040904b0";
  std::map<std::string, std::string> strings_;
};

}  // namespace morvantel::tools::package_builders
