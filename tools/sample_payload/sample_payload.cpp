/*
 * Turns a release tree, built afresh in a temporary folder, into either one offline payload zip or
 * a set of separately signed category packages. Both writers build the whole tree first and then
 * pick files from it by entry name, so options that omit or move something act while zipping and
 * leave the tree on disk complete. The working folder lasts only as long as the call, so whatever
 * the caller is to keep must be zipped or copied out before the return. The builder's options and
 * store key are shared by both writers and stay unchanged.
 */
#include "tools/sample_payload/sample_payload.h"

#include <algorithm>
#include <stdexcept>

#include "common/fs/path_text.h"
#include "tools/package_builders/digest.h"
#include "tools/package_builders/file_bytes.h"
#include "tools/package_builders/unique_folder.h"
#include "tools/package_builders/zip_builder.h"
#include "tools/sample_payload/release_tree.h"

namespace morvantel::tools::sample_payload {

namespace fs = std::filesystem;
using package_builders::ZipBuilder;

namespace {

// A working folder of its own below the system's temporary folder, removed afterwards.
class WorkFolder {
 public:
  WorkFolder()
      : path_(package_builders::MakeUniqueFolder(fs::temp_directory_path(), "sample-payload")) {}
  // The error code overload keeps a failed removal from throwing out of the destructor; the folder
  // may then stay behind.
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would make two owners delete the same folder, the first of them while the other still
  // uses it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The comparison is case-sensitive, so a file ending in ".NUPKG" would be deflated like any other.
bool IsPackage(const fs::path& file) {
  const std::string extension = file.extension().string();
  return extension == ".nupkg" || extension == ".mvpck";
}

// Adds every file below the folder under the prefix; packages are stored, as deflating
// them again gains nothing.
void AddTree(ZipBuilder& zip, const fs::path& folder, const std::string& prefix, int level,
             const std::vector<std::string>& left_out = {}) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting gives the entries a repeatable one.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = prefix + fs::relative(file, folder).generic_string();
    // Left-out names are compared with the whole entry name, prefix included:
    // "Framework/manifest.json" under the prefix "Framework/", but plain "manifest.json" under an
    // empty one.
    if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
    zip.AddFile(name, file);
    if (IsPackage(file)) {
      zip.Stored();
    } else {
      zip.Level(level);
    }
  }
}

// The names, inside a category package, of what the release leaves to the feed.
std::vector<std::string> FeedOnlyEntries(const ReleaseCategory& category, bool from_feed) {
  std::vector<std::string> names;
  if (!from_feed) return names;
  for (const ReleasePackage& package : category.recipe_packages) {
    names.push_back("NuGetPackages/" + package.file.filename().string());
  }
  return names;
}

}  // namespace

// Each ReleaseTree refers to these options by reference, so they are held here, where they outlast
// the tree a writer makes.
SamplePayloadBuilder::SamplePayloadBuilder(SamplePayloadOptions options,
                                           package_builders::SigningKey store_key)
    : options_(std::move(options)), store_key_(std::move(store_key)) {}

std::string SamplePayloadBuilder::PackageVersion(std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) {
    version.remove_prefix(1);
  }
  std::string out;
  std::size_t at = 0;
  // The bound is inclusive so that an empty last part is still handled; "1." keeps its dot. For
  // "v1.04.2" the parts "1", "04" and "2" give "1.4.2", and a part "00" shrinks to "0" because one
  // digit is kept.
  while (at <= version.size()) {
    std::size_t end = version.find('.', at);
    if (end == std::string_view::npos) end = version.size();
    std::string_view part = version.substr(at, end - at);
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    if (!out.empty()) out += '.';
    out += part;
    at = end + 1;
  }
  return out;
}

void SamplePayloadBuilder::WritePayload(const fs::path& out_zip) const {
  const WorkFolder work;
  const ReleaseTree tree(options_, work.path());
  const std::vector<ReleaseCategory> categories = tree.Build();
  const fs::path portal = tree.BuildPortalPackage(store_key_);
  const int level = options_.compression_level;

  ZipBuilder zip;
  if (options_.write_payload_version) {
    zip.Add("payload.version", options_.payload_version_text.value_or(options_.version) + "\n");
  }
  for (const ReleaseCategory& category : categories) {
    // An unset option equals no name, so nothing is skipped by default.
    if (options_.omit_category == category.name) continue;
    std::vector<std::string> left_out;
    if (category.name == kFramework && options_.packages_at_top) {
      // What goes to the top of the zip is listed here so that the AddTree call for the category
      // folder doesn't add it a second time.
      left_out = {"Framework/manifest.json"};
      for (const auto& entry : fs::directory_iterator(category.folder / "NuGetPackages")) {
        left_out.push_back("Framework/NuGetPackages/" + entry.path().filename().string());
      }
      if (!options_.omit_framework_manifest) {
        zip.AddFile("manifest.json", category.folder / "manifest.json").Level(level);
      }
      AddTree(zip, category.folder / "NuGetPackages", "NuGetPackages/", level);
    }
    if (category.name == kFramework && options_.omit_framework_manifest) {
      left_out.push_back("Framework/manifest.json");
    }
    AddTree(zip, category.folder, category.name + "/", level, left_out);
  }
  // The loop skips an omitted Framework before reaching its top-level entries, so they are added
  // here. This works because the tree wrote the folder to disk regardless of the omission.
  if (options_.packages_at_top && options_.omit_category == kFramework) {
    // The packages still travel at the top even when the Framework folder does not.
    AddTree(zip, work.path() / kFramework / "NuGetPackages", "NuGetPackages/", level);
    if (!options_.omit_framework_manifest) {
      zip.AddFile("manifest.json", work.path() / kFramework / "manifest.json").Level(level);
    }
  }
  zip.AddFile(std::string("MVPortal.mvpck"), portal).Stored();
  if (options_.extra_entry) zip.Add(*options_.extra_entry, "not part of any release\n");
  zip.WriteTo(out_zip);
}

StoreRelease SamplePayloadBuilder::WriteStoreRelease(const fs::path& folder) const {
  const WorkFolder work;
  const ReleaseTree tree(options_, work.path());
  StoreRelease release;
  release.version = options_.version;
  for (const ReleaseCategory& category : tree.Build()) {
    const fs::path file =
        folder / common::fs::PathFromUtf8(options_.version + "-" + category.name + ".mvpck");
    // The signature covers exactly this text, and the same string becomes the entry. Signing one
    // reading and packing another could let the two differ.
    const std::string manifest = package_builders::ReadText(category.folder / "manifest.json");
    ZipBuilder zip;
    zip.Add("manifest.json", manifest);
    zip.Add("manifest.sig.store", package_builders::Base64Encode(store_key_.Sign(manifest)) + "\n");
    // The manifest is already in the zip, so AddTree must pass over it.
    std::vector<std::string> left_out = {"manifest.json"};
    for (std::string& name : FeedOnlyEntries(category, options_.recipes_from_feed)) {
      left_out.push_back(std::move(name));
    }
    AddTree(zip, category.folder, "", options_.compression_level, left_out);
    const std::string prefix = category.name + "/";
    // "Web/Binaries/x" becomes "Binaries/x" in the Web package; a name below no category's folder
    // is added to none of them.
    if (options_.extra_entry && options_.extra_entry->starts_with(prefix)) {
      zip.Add(options_.extra_entry->substr(prefix.size()), "not part of any release\n");
    }
    zip.WriteTo(file);
    // The digest is taken from the finished file, so it has to follow WriteTo.
    release.packages.push_back({category.name, file, package_builders::Sha256HexOfFile(file)});
    if (!options_.recipes_from_feed) continue;
    for (const ReleasePackage& package : category.recipe_packages) {
      const fs::path served = folder / "feed" / package.file.filename();
      fs::create_directories(served.parent_path());
      // The package lies in the working folder, which is gone after the return, so the feed gets a
      // copy. A file left by an earlier run into the same folder is replaced.
      fs::copy_file(package.file, served, fs::copy_options::overwrite_existing);
      release.feed_packages.push_back(served);
    }
  }
  return release;
}

void SamplePayloadBuilder::WritePublicKey(const fs::path& file) const {
  package_builders::WriteFile(file, store_key_.SpkiBase64());
}

}  // namespace morvantel::tools::sample_payload
