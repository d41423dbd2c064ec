/*
 * Lays out a release on disk under a work folder, one folder per category, plus a signed
 * application package. Build makes the framework category and three host categories; each writes
 * its binaries or packages first and its manifest afterwards, because the manifest digests
 * whatever the folder then holds. A host category ships either as loose files or, as a recipe,
 * inside one package built from the same file list. Deliberate damage is applied after the
 * manifest is written. The constructor sets the version, the host program's bytes and the options
 * that the steps share.
 */
#include "tools/sample_payload/release_tree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "common/fs/path_text.h"
#include "tools/package_builders/digest.h"
#include "tools/package_builders/file_bytes.h"
#include "tools/package_builders/nupkg_builder.h"
#include "tools/package_builders/pe_builder.h"
#include "tools/package_builders/zip_builder.h"
#include "tools/sample_payload/release_manifest.h"

namespace morvantel::tools::sample_payload {

namespace fs = std::filesystem;
using package_builders::Bytes;
using package_builders::NupkgBuilder;
using package_builders::PeBuilder;
using package_builders::ToText;
using package_builders::WriteFile;

namespace {

constexpr std::string_view kTargetFramework = "net8.0";
constexpr std::string_view kPlaceholderHost = "#!/bin/sh\nexit 0\n";
// Shared by the seed app and BuildPortalPackage, so the bundled MVPortal and the signed package
// carry the same version and, with the constant below, the same solution id.
constexpr std::string_view kPortalVersion = "1.0.0";
constexpr std::string_view kPortalSolutionId = "6f1c2a9e-3b4d-4c8e-9a71-0d52e8f4b613";

// An assembly of the release: a PE image whose product version names the release.
std::string Assembly(std::string_view name, std::string_view product_version) {
  return ToText(PeBuilder()
                    .ProductVersion(std::string(product_version))
                    .String("FileDescription", std::string(name))
                    .Build());
}

std::string HostSettings(std::string_view category) {
  return "{\n  \"Logging\": { \"LogLevel\": { \"Default\": \"Information\" } },\n"
         "  \"Host\": { \"Role\": \"" +
         std::string(category) + "\" }\n}\n";
}

// Library data that compresses about as well as real assemblies do: four bits of
// randomness per byte.
void WriteFillerData(const fs::path& file, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::array<char, 1 << 20> chunk;
  // The generator below stays at zero once its state is zero, so the added 1 makes even seed 0
  // usable. Equal seeds give equal data.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::uint64_t written = 0; written < size;) {
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (std::size_t b = 0; b < 8 && i + b < chunk.size(); ++b) {
        // Each byte keeps 0x4 as its high half and takes one random nibble as its low half: a
        // nibble of 0xB gives 0x4B. The eight bytes use the low 32 bits of the state.
        chunk[i + b] = static_cast<char>(0x40 | ((state >> (4 * b)) & 0x0F));
      }
    }
    // The last piece is cut to size: 1.5 MiB (1572864 bytes) is written as 1048576 and then
    // 524288.
    const std::uint64_t piece = std::min<std::uint64_t>(chunk.size(), size - written);
    out.write(chunk.data(), static_cast<std::streamsize>(piece));
    written += piece;
  }
  // Stream errors stick, so one check after the loop catches a failed open as well as an earlier
  // failed write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string AppXml(std::string_view name, std::string_view solution_id) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<App>\n  <Name>" + std::string(name) +
         "</Name>\n  <SolutionId>" + std::string(solution_id) + "</SolutionId>\n</App>\n";
}

// The Application Service's bundled base-app seed ("BaseApps", laid out as an instance's
// "Applications" folder), which provisioning copies into a new instance. The Management
// app ships under a seed marker instead of a version, as seeds do.
void AddBaseAppSeed(HostFiles& files) {
  struct SeedApp {
    std::string_view name;
    std::string_view version;
    std::string_view solution_id;
  };
  constexpr SeedApp kSeedApps[] = {
      {"MVPortal", kPortalVersion, kPortalSolutionId},
      {"Workflow", "1.3.0", "0b7e4d2c-5a61-4f38-9c1e-2d3f4a5b6c7d"},
      {"Management", "seed", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
  };
  for (const SeedApp& app : kSeedApps) {
    const std::string folder =
        "BaseApps/Applications/" + std::string(app.name) + "/" + std::string(app.version) + "/";
    files.emplace_back(folder + "app.xml", AppXml(app.name, app.solution_id));
    files.emplace_back(folder + "index.html",
                       "<!DOCTYPE html>\n<title>" + std::string(app.name) + "</title>\n");
  }
}

// The framework's management site ("BaseSites/ManagementSite/Site"), from which
// provisioning materialises an instance's default site.
void AddManagementSite(HostFiles& files) {
  const std::string folder = "BaseSites/ManagementSite/Site/";
  files.emplace_back(folder + "settings.xml",
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<Site xmlns:Morvantel=\"1.0.0\">\n"
                     "\t<Name>Management Console</Name>\n"
                     "\t<Aliases>\n"
                     "\t\t<Alias>\n"
                     "\t\t\t<VirtualUrl>console.morvantel.local</VirtualUrl>\n"
                     "\t\t\t<IsRedirect>False</IsRedirect>\n"
                     "\t\t</Alias>\n"
                     "\t</Aliases>\n"
                     "\t<Applications />\n"
                     "</Site>\n");
  files.emplace_back(folder + "index.html",
                     "<!DOCTYPE html>\n<title>Morvantel Management Console</title>\n");
}

// Keeps the path of the written file, from which the manifest later computes the package's digest.
ReleasePackage WritePackage(const NupkgBuilder& builder, const fs::path& package_dir) {
  return {builder.id(), builder.version(), builder.WriteInto(package_dir)};
}

}  // namespace

ReleaseTree::ReleaseTree(const SamplePayloadOptions& options, fs::path work)
    : options_(options),
      work_(std::move(work)),
      package_version_(SamplePayloadBuilder::PackageVersion(options.version)),
      host_binary_(options.host_binary.empty() ? std::string(kPlaceholderHost)
                                               : package_builders::ReadText(options.host_binary)) {}

std::vector<ReleaseCategory> ReleaseTree::Build() const {
  return {BuildFramework(), BuildHost(kApplicationService, kApplicationServiceHost),
          BuildHost(kWorkflowService, kWorkflowServiceHost), BuildHost(kWeb, kWebPortalHost)};
}

// The Morvantel assemblies are written twice from the same bytes, loose under Binaries and inside
// their package, while the third-party packages have no loose copy. The packages are declared but
// not routed, so this manifest has no payload layout.
ReleaseCategory ReleaseTree::BuildFramework() const {
  ReleaseCategory category{std::string(kFramework), work_ / kFramework, false, {}};
  const fs::path binaries = category.folder / "Binaries";
  const fs::path packages = category.folder / "NuGetPackages";
  const std::string stamp = package_version_ + "+sample";
  const int level = options_.compression_level;
  std::vector<ReleasePackage> declared;
  for (std::string_view id : {"Morvantel.Gate", "Morvantel.Core"}) {
    const std::string dll = std::string(id) + ".dll";
    const std::string assembly = Assembly(id, stamp);
    WriteFile(binaries / common::fs::PathFromUtf8(dll), assembly);
    declared.push_back(WritePackage(NupkgBuilder(std::string(id), package_version_)
                                        .Level(level)
                                        .Lib(kTargetFramework, dll, assembly),
                                    packages));
  }
  declared.push_back(WritePackage(
      NupkgBuilder("Newtonsoft.Json", "13.0.3")
          .Level(level)
          .Lib(kTargetFramework, "Newtonsoft.Json.dll", Assembly("Newtonsoft.Json", "13.0.3"))
          .Lib("netstandard2.0", "Newtonsoft.Json.dll", Assembly("Newtonsoft.Json", "13.0.3")),
      packages));
  declared.push_back(WritePackage(
      NupkgBuilder("SQLitePCLRaw.lib.e_sqlite3", "2.1.6")
          .Level(level)
          .Runtime("win-x64", "native", "e_sqlite3.dll", Assembly("e_sqlite3", "2.1.6"))
          .Runtime("linux-x64", "native", "libe_sqlite3.so", "sample native library"),
      packages));
  for (ReleasePackage& filler : FillerPackages(packages)) declared.push_back(std::move(filler));
  // Has to come last: files added after this would be missing from the manifest's list.
  WriteFile(category.folder / "manifest.json",
            ReleaseManifestJson(options_, kFramework, declared, {}, category.folder));
  return category;
}

// Spreads the filler bytes over numbered packages and returns them for the manifest. No bytes or
// no packages gives an empty list, which also avoids a division by zero below.
std::vector<ReleasePackage> ReleaseTree::FillerPackages(const fs::path& package_dir) const {
  std::vector<ReleasePackage> fillers;
  if (options_.filler_bytes == 0 || options_.filler_packages <= 0) return fillers;
  const auto count = static_cast<std::uint64_t>(options_.filler_packages);
  // Each package gets at least one file. The inner max turns a negative count into 0 before the
  // cast, which would make it huge. Ten files over four packages are split 3, 3, 2, 2.
  const std::uint64_t files_in_all = std::max<std::uint64_t>(
      count, static_cast<std::uint64_t>(std::max(options_.filler_files, 0)));
  // Whole division, so the total can fall short by less than one byte per file: 10485760 bytes
  // over three files give 3495253 each, one byte short.
  const std::uint64_t file_bytes = options_.filler_bytes / files_in_all;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string id = "Sample.Filler." + std::to_string(i + 1);
    // The files left over after an even spread go one each to the first packages.
    const std::uint64_t files = files_in_all / count + (i < files_in_all % count ? 1 : 0);
    NupkgBuilder package(id, "1.0.0");
    package.Level(options_.compression_level);
    for (std::uint64_t f = 0; f < files; ++f) {
      const std::string name = files == 1 ? id : id + ".Part" + std::to_string(f + 1);
      const fs::path data =
          work_ / "filler" / common::fs::PathFromUtf8(id) / common::fs::PathFromUtf8(name + ".dll");
      // The seed is different for each file, because i is below count: with four packages, i = 1
      // and f = 2 give 10.
      WriteFillerData(data, file_bytes, f * count + i + 1);
      package.EntryFromFile("lib/net8.0/" + name + ".dll", data);
    }
    fillers.push_back(WritePackage(package, package_dir));
    // The scratch files go as soon as their package is written, so the raw filler of only one
    // package takes up disk space at a time.
    fs::remove_all(work_ / "filler" / common::fs::PathFromUtf8(id));
  }
  return fillers;
}

// Collects the files in memory first, so that both forms ship the same content: loose under
// Binaries, or in one package that is passed to the manifest as both declared and routed.
ReleaseCategory ReleaseTree::BuildHost(std::string_view name, std::string_view host) const {
  ReleaseCategory category{std::string(name),
                           work_ / common::fs::PathFromUtf8(name),
                           options_.recipe_categories.contains(name),
                           {}};
  // Drops the last four characters, so a host name has to end in an extension like ".exe":
  // "Name.exe" gives "Name.dll".
  const std::string dll = std::string(host.substr(0, host.size() - 4)) + ".dll";
  // The host program must stay first, since AlterAfterManifest takes it from the front of the
  // list.
  HostFiles files = {{std::string(host), host_binary_},
                     {dll, Assembly(dll, package_version_ + "+sample")},
                     {"appsettings.json", HostSettings(name)}};
  if (name == kWeb) files.emplace_back("web.config", "<configuration />\n");
  if (name == kApplicationService) {
    AddBaseAppSeed(files);
    AddManagementSite(files);
  }
  if (!category.recipe) {
    for (const auto& [file, content] : files)
      WriteFile(category.folder / "Binaries" / common::fs::PathFromUtf8(file), content);
    WriteFile(category.folder / "manifest.json",
              ReleaseManifestJson(options_, name, {}, {}, category.folder));
  } else {
    category.recipe_packages.push_back(
        WritePackage(HostPackage(name, files), category.folder / "NuGetPackages"));
    WriteFile(category.folder / "manifest.json",
              ReleaseManifestJson(options_, name, category.recipe_packages,
                                  category.recipe_packages, category.folder));
  }
  // Must follow the manifest, or the damage would be digested and listed like everything else.
  AlterAfterManifest(category, host, files);
  return category;
}

// Builds both the first package and the changed one, so the two have the same id, version and file
// names.
NupkgBuilder ReleaseTree::HostPackage(std::string_view name, const HostFiles& files) const {
  NupkgBuilder package("Morvantel." + std::string(name) + ".Host", package_version_);
  package.Level(options_.compression_level);
  for (const auto& [file, content] : files) package.Lib(kTargetFramework, file, content);
  return package;
}

// The damaged releases: bytes that differ from what the finished manifest lists.
void ReleaseTree::AlterAfterManifest(const ReleaseCategory& category, std::string_view host,
                                     HostFiles files) const {
  if (options_.changed_host_category == category.name) {
    for (auto& [file, content] : files) {
      // Flips the lowest bit of the last byte, which keeps the size the same: the placeholder's
      // final 0x0A becomes 0x0B.
      if (file == host) content.back() ^= 0x01;
    }
    if (category.recipe) {
      // A recipe has no loose host, so its package is rebuilt around the changed bytes while the
      // manifest keeps the earlier package's digest.
      WritePackage(HostPackage(category.name, files), category.folder / "NuGetPackages");
    } else {
      WriteFile(category.folder / "Binaries" / common::fs::PathFromUtf8(host),
                files.front().second);
    }
  }
  if (options_.unlisted_file_category == category.name) {
    WriteFile(category.folder / "Binaries" / "Unlisted.Extra.dll", Assembly("Unlisted", "1.0.0"));
  }
}

// Makes the signed MVPortal package: the manifest holds a digest of each file and the signature
// covers the manifest, so it vouches for the files as well. The result lies in the work folder
// outside the category folders, so no category manifest lists it.
fs::path ReleaseTree::BuildPortalPackage(const package_builders::SigningKey& key) const {
  const std::string folder = "Applications/MVPortal/" + std::string(kPortalVersion) + "/";
  const std::vector<std::pair<std::string, std::string>> files = {
      {folder + "app.xml",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<App>\n  <Name>MVPortal</Name>\n  "
       "<SolutionId>" +
           std::string(kPortalSolutionId) + "</SolutionId>\n</App>\n"},
      {folder + "index.html", "<!DOCTYPE html>\n<title>MVPortal</title>\n"}};
  std::string digests;
  for (const auto& [name, content] : files) {
    if (!digests.empty()) digests += ",\n";
    digests += "      \"" + name + "\": \"" + package_builders::Sha256Hex(content) + "\"";
  }
  const std::string manifest =
      "{\n  \"id\": \"MVPortal\",\n  \"name\": \"MVPortal\",\n"
      "  \"version\": \"" +
      std::string(kPortalVersion) +
      "\",\n  \"appType\": \"Web\",\n  \"checksum\": {\n"
      "    \"algorithm\": \"sha-256\",\n    \"files\": {\n" +
      digests + "\n    }\n  }\n}\n";
  package_builders::ZipBuilder zip;
  zip.Add("manifest.json", manifest);
  // The signature is over the exact text added above; even a changed space or line break would
  // invalidate it.
  zip.Add("manifest.sig.store", package_builders::Base64Encode(key.Sign(manifest)) + "\n");
  for (const auto& [name, content] : files) zip.Add(name, content);
  return zip.WriteTo(work_ / "MVPortal.mvpck");
}

}  // namespace morvantel::tools::sample_payload
