#pragma once

// The categories of a sample release laid out in a working folder, one folder per
// category ("manifest.json", "Binaries/", "NuGetPackages/"), from which both the offline
// payload and the store's category packages are zipped.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/package_builders/nupkg_builder.h"
#include "tools/sample_payload/sample_payload.h"

namespace morvantel::tools::sample_payload {

struct ReleasePackage {
  std::string id;
  std::string version;
  std::filesystem::path file;  // the ".nupkg" in the category's "NuGetPackages/"
};

// A host's files by their name below its binaries root, the host executable first.
using HostFiles = std::vector<std::pair<std::string, std::string>>;

struct ReleaseCategory {
  std::string name;
  std::filesystem::path folder;  // <work>/<name>
  bool recipe = false;
  // The host package a recipe category routes into its binaries root.
  std::vector<ReleasePackage> recipe_packages;
};

class ReleaseTree {
 public:
  ReleaseTree(const SamplePayloadOptions& options, std::filesystem::path work);

  // Writes every category below the working folder, in category order.
  std::vector<ReleaseCategory> Build() const;
  // "MVPortal.mvpck", signed with the key, in the working folder.
  std::filesystem::path BuildPortalPackage(const package_builders::SigningKey& key) const;

 private:
  ReleaseCategory BuildFramework() const;
  ReleaseCategory BuildHost(std::string_view category, std::string_view host) const;
  package_builders::NupkgBuilder HostPackage(std::string_view category,
                                             const HostFiles& files) const;
  void AlterAfterManifest(const ReleaseCategory& category, std::string_view host,
                          HostFiles files) const;
  std::vector<ReleasePackage> FillerPackages(const std::filesystem::path& package_dir) const;

  const SamplePayloadOptions& options_;
  std::filesystem::path work_;
  std::string package_version_;
  // The host program's bytes, read once: every host category packs them.
  std::string host_binary_;
};

}  // namespace morvantel::tools::sample_payload
