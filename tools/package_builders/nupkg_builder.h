#pragma once

// Builds NuGet packages (".nupkg"): a root ".nuspec" with the identity, and any
// lib/<tfm>/, runtimes/<rid>/<kind>/ or raw entries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/package_builders/zip_builder.h"

namespace morvantel::tools::package_builders {

class NupkgBuilder {
 public:
  NupkgBuilder(std::string id, std::string version);

  // Replaces the generated ".nuspec" text entirely.
  NupkgBuilder& NuspecText(std::string xml);
  // The entry name of the ".nuspec" (default "<id>.nuspec" at the archive root); an empty
  // name leaves it out.
  NupkgBuilder& NuspecEntryName(std::string name);
  NupkgBuilder& Lib(std::string_view tfm, std::string_view file, std::string_view content);
  NupkgBuilder& Runtime(std::string_view rid, std::string_view kind, std::string_view file,
                        std::string_view content);
  NupkgBuilder& Entry(std::string name, std::string_view content);
  // An entry whose content is streamed from the file when the package is written.
  NupkgBuilder& EntryFromFile(std::string name, std::filesystem::path source);
  // The compression level of the entries added after this call (see ZipBuilder::Level).
  NupkgBuilder& Level(int level);

  std::string Nuspec() const;
  const std::string& id() const { return id_; }
  const std::string& version() const { return version_; }

  // The conventional file name "<id>.<version>.nupkg".
  std::string FileName() const { return id_ + "." + version_ + ".nupkg"; }

  std::filesystem::path WriteTo(const std::filesystem::path& file) const;
  // Writes "<folder>/<FileName()>".
  std::filesystem::path WriteInto(const std::filesystem::path& folder) const;

 private:
  std::string id_;
  std::string version_;
  std::optional<std::string> nuspec_text_;
  std::optional<std::string> nuspec_name_;
  int level_ = 0;
  ZipBuilder zip_;
};

}  // namespace morvantel::tools::package_builders
