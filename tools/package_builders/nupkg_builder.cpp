#include "tools/package_builders/nupkg_builder.h"
#include "common/fs/path_text.h"

#include <utility>

namespace morvantel::tools::package_builders {

NupkgBuilder::NupkgBuilder(std::string id, std::string version)
    : id_(std::move(id)), version_(std::move(version)) {}

NupkgBuilder& NupkgBuilder::NuspecText(std::string xml) {
  nuspec_text_ = std::move(xml);
  return *this;
}

NupkgBuilder& NupkgBuilder::NuspecEntryName(std::string name) {
  nuspec_name_ = std::move(name);
  return *this;
}

NupkgBuilder& NupkgBuilder::Lib(std::string_view tfm, std::string_view file,
                                std::string_view content) {
  return Entry("lib/" + std::string(tfm) + "/" + std::string(file), content);
}

NupkgBuilder& NupkgBuilder::Runtime(std::string_view rid, std::string_view kind,
                                    std::string_view file, std::string_view content) {
  return Entry("runtimes/" + std::string(rid) + "/" + std::string(kind) + "/" + std::string(file),
               content);
}

NupkgBuilder& NupkgBuilder::Entry(std::string name, std::string_view content) {
  zip_.Add(std::move(name), content);
  if (level_ != 0) zip_.Level(level_);
  return *this;
}

NupkgBuilder& NupkgBuilder::EntryFromFile(std::string name, std::filesystem::path source) {
  zip_.AddFile(std::move(name), std::move(source));
  if (level_ != 0) zip_.Level(level_);
  return *this;
}

NupkgBuilder& NupkgBuilder::Level(int level) {
  level_ = level;
  return *this;
}

std::string NupkgBuilder::Nuspec() const {
  if (nuspec_text_) return *nuspec_text_;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<package xmlns=\"http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd\">\n"
         "  <metadata>\n"
         "    <id>" +
         id_ + "</id>\n    <version>" + version_ +
         "</version>\n"
         "    <authors>test</authors>\n"
         "  </metadata>\n"
         "</package>\n";
}

std::filesystem::path NupkgBuilder::WriteTo(const std::filesystem::path& file) const {
  ZipBuilder zip;
  const std::string nuspec_name = nuspec_name_.value_or(id_ + ".nuspec");
  if (!nuspec_name.empty()) zip.Add(nuspec_name, Nuspec());
  zip.Add("[Content_Types].xml", "<Types/>");
  // Entries added by the caller follow the package's own files, in the order given.
  zip.Append(zip_);
  return zip.WriteTo(file);
}

std::filesystem::path NupkgBuilder::WriteInto(const std::filesystem::path& folder) const {
  return WriteTo(folder / common::fs::PathFromUtf8(FileName()));
}

}  // namespace morvantel::tools::package_builders
