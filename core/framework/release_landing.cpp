#include "core/framework/release_landing.h"

#include <memory>
#include <utility>

#include "common/archive/contained_path.h"
#include "common/fs/path_text.h"
#include "common/fs/whole_file.h"
#include "common/text/ascii_text.h"
#include "common/text/unicode_text.h"
#include "common/time/date_time.h"
#include "core/errors/setup_error.h"
#include "core/errors/setup_exceptions.h"
#include "core/framework/host_files.h"
#include "core/framework/install_swap.h"
#include "core/framework/nuget_payload_layout.h"
#include "core/framework/payload_materializer.h"
#include "core/framework/staged_pool.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

using common::archive::ZipArchive;
using common::archive::ZipEntryInfo;
using common::text::EqualsIgnoreCase;
using common::text::StartsWithIgnoreCase;

constexpr std::string_view kBinaries = "Binaries/";
constexpr std::string_view kPackages = "NuGetPackages/";
constexpr std::string_view kManifest = "manifest.json";

// The files of one category in an archive: each name below the category's folder with the
// entry that holds it.
using ArchiveFiles = std::vector<std::pair<std::string, const ZipEntryInfo*>>;

ArchiveFiles FilesBelow(const ZipArchive& archive, std::string_view prefix) {
  ArchiveFiles files;
  for (const ZipEntryInfo& entry : archive.Entries()) {
    if (entry.kind != common::archive::ZipEntryKind::File) continue;
    std::string name = common::archive::ToForwardSlashes(entry.name);
    if (name.ends_with('/') || !StartsWithIgnoreCase(name, prefix)) continue;
    files.emplace_back(name.substr(prefix.size()), &entry);
  }
  return files;
}

const ZipEntryInfo* EntryNamed(const ArchiveFiles& files, const std::string& name) {
  for (const auto& [file, entry] : files) {
    if (EqualsIgnoreCase(file, name)) return entry;
  }
  return nullptr;
}

CategoryTree TreeOf(const ZipArchive& archive, ArchiveFiles files) {
  auto shared = std::make_shared<const ArchiveFiles>(std::move(files));
  CategoryTree tree;
  for (const auto& [file, entry] : *shared) tree.files.push_back(file);
  tree.open_package = [&archive, shared](const std::string& name) -> std::optional<ZipArchive> {
    const ZipEntryInfo* entry = EntryNamed(*shared, name);
    if (entry == nullptr) return std::nullopt;
    return archive.OpenStoredEntry(*entry);
  };
  tree.read_text = [&archive, shared](const std::string& name) -> std::optional<std::string> {
    const ZipEntryInfo* entry = EntryNamed(*shared, name);
    if (entry == nullptr) return std::nullopt;
    return archive.ReadAll(*entry);
  };
  return tree;
}

// The file of that name in the tree, ignoring letter case as the machine finds it.
std::optional<std::string> FileNamed(const CategoryTree& tree, std::string_view name) {
  for (const std::string& file : tree.files) {
    if (EqualsIgnoreCase(file, name)) return file;
  }
  return std::nullopt;
}

// The recipe of the category's manifest, when it routes packages. A manifest the install
// would refuse is the install's to refuse, with its own words.
std::optional<serialization::FrameworkManifestPayloadLayout> RecipeOf(const CategoryTree& tree) {
  const std::optional<std::string> manifest = FileNamed(tree, kManifest);
  if (!manifest || !tree.read_text) return std::nullopt;
  try {
    const std::optional<std::string> text = tree.read_text(*manifest);
    if (!text) return std::nullopt;
    auto layout = FrameworkPayloadMaterializer::ParsePayloadLayout(*text, *manifest, nullptr);
    if (!FrameworkPayloadMaterializer::RoutesPackages(layout)) return std::nullopt;
    return layout;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the recipe's packages put below the host directory: each row's "lib/<tfm>/" and
// "tools/<tfm>/" content in the row's folder.
void AddRoutedFiles(const CategoryTree& tree,
                    const serialization::FrameworkManifestPayloadLayout& layout,
                    std::vector<std::string>& files) {
  for (const serialization::FrameworkManifestPayloadEntry& row : *layout.Entries) {
    const std::optional<std::string> file =
        FileNamed(tree, std::string(kPackages) + row.Id.value_or("") + "." +
                            row.Version.value_or("") + ".nupkg");
    if (!file || !tree.open_package) continue;
    const std::string folder = FrameworkPayloadMaterializer::RowFolder(row.Target.value_or(""));
    try {
      const std::optional<ZipArchive> package = tree.open_package(*file);
      if (!package) continue;
      for (const ZipEntryInfo& entry : package->Entries()) {
        const std::optional<std::string> rest = FrameworkPayloadMaterializer::StripFrameworkPrefix(
            common::archive::ToForwardSlashes(entry.name));
        if (!rest) continue;
        files.push_back(folder.empty() ? *rest : folder + "/" + *rest);
      }
    } catch (const std::exception&) {
      // A package that cannot be read is refused when it is materialised.
    }
  }
}

// The package files directly in the category's package folder.
std::vector<std::string> PackageFilesOfTree(const CategoryTree& tree) {
  std::vector<std::string> packages;
  for (const std::string& file : tree.files) {
    if (!StartsWithIgnoreCase(file, kPackages)) continue;
    const std::string_view name = std::string_view(file).substr(kPackages.size());
    if (name.find('/') == std::string_view::npos &&
        common::text::EndsWithIgnoreCase(name, ".nupkg")) {
      packages.push_back(file);
    }
  }
  return packages;
}

}  // namespace

CategoryTree CategoryTree::InArchive(const ZipArchive& archive, std::string prefix) {
  return TreeOf(archive, FilesBelow(archive, prefix));
}

CategoryTree CategoryTree::InFolder(const fs::path& folder) {
  CategoryTree tree;
  for (const fs::path& file : host_files::ListFilesRecursive(folder)) {
    tree.files.push_back(file.generic_string());
  }
  tree.open_package = [folder](const std::string& name) -> std::optional<ZipArchive> {
    try {
      return ZipArchive::Open(folder / common::fs::PathFromUtf8(name));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  tree.read_text = [folder](const std::string& name) {
    return common::fs::TryReadWholeFile(folder / common::fs::PathFromUtf8(name));
  };
  return tree;
}

ReleaseLanding::ReleaseLanding(InstanceFrameworkPaths paths, std::int64_t utc_ticks)
    : paths_(std::move(paths)), utc_ticks_(utc_ticks) {}

std::vector<std::string> ReleaseLanding::HostFiles(const CategoryTree& tree) {
  const std::optional<serialization::FrameworkManifestPayloadLayout> recipe = RecipeOf(tree);
  bool binaries = recipe.has_value();
  for (const std::string& file : tree.files)
    binaries = binaries || StartsWithIgnoreCase(file, kBinaries);
  std::vector<std::string> files;
  for (const std::string& file : tree.files) {
    if (!binaries) {
      files.push_back(file);
    } else if (StartsWithIgnoreCase(file, kBinaries)) {
      files.push_back(file.substr(kBinaries.size()));
    }
  }
  if (recipe) AddRoutedFiles(tree, *recipe, files);
  return files;
}

void ReleaseLanding::MeasureCategory(FrameworkCategoryKind kind, const CategoryTree& tree,
                                     common::fs::LongestWindowsPath& longest) const {
  if (kind != FrameworkCategoryKind::Framework) {
    const fs::path host = paths_.CategoryDirectory(kind);
    const std::string build =
        longest.Below(host.parent_path() /
                      common::fs::PathFromUtf8(InstallLayoutRouter::BuildName(host, utc_ticks_)));
    for (const std::string& file : HostFiles(tree)) longest.ConsiderBelow(build, file);
    return;
  }
  const std::string pool = longest.Below(
      StagedPool(paths_.VersionDir, common::time::FormatFolderStamp(utc_ticks_)).ReplacedFolder());
  for (const std::string& file : HostFiles(tree)) {
    if (StartsWithIgnoreCase(file, "NugetLibs/") || StartsWithIgnoreCase(file, "runtimes/")) {
      longest.ConsiderBelow(pool, file);
    }
  }
  for (const std::string& file : PackageFilesOfTree(tree)) {
    longest.ConsiderBelow(pool, "NugetPkgs/" + file.substr(kPackages.size()));
    if (!tree.open_package) continue;
    try {
      const std::optional<ZipArchive> package = tree.open_package(file);
      if (!package) continue;
      for (const std::string& placed : NuGetPayloadLayout::PoolPathsOf(*package)) {
        longest.ConsiderBelow(pool, placed);
      }
    } catch (const std::exception&) {
      // A package without a usable identity is refused when the pool is installed.
    }
  }
}

std::string DescribeTooLongPath(const common::fs::LongestWindowsPath& longest,
                                std::string_view instance_name, std::string_view measured) {
  const std::size_t limit = common::fs::kMaxWindowsPathLength;
  const std::size_t folder = common::text::Utf16Length(longest.RootWindowsPath());
  const std::size_t over = longest.Length() > limit ? longest.Length() - limit : 0;
  // "C:\" and one character at the least.
  const std::string advice =
      folder >= over + 4
          ? "Choose an install directory of at most " + std::to_string(folder - over) +
                " characters, or a shorter instance name."
          : std::string("No install directory is short enough: give the instance a shorter name.");
  return "Install directory '" + common::text::EscapeControlCharacters(longest.RootWindowsPath()) +
         "' leaves too little room for the files the install writes below it: the longest, '" +
         common::text::EscapeControlCharacters(longest.Longest()) + "', is " +
         std::to_string(longest.Length()) + " characters long, and Windows allows at most " +
         std::to_string(limit) + " in a path. Measured over the install directory (" +
         std::to_string(folder) + " characters), the folders and files of instance '" +
         common::text::EscapeControlCharacters(instance_name) + "'" + std::string(measured) + ". " +
         advice;
}

void RefuseTooLongPath(const common::fs::LongestWindowsPath& longest,
                       std::string_view instance_name, std::string_view measured) {
  if (!longest.OverLimit()) return;
  throw errors::InstallationAbortedException(errors::setup_error_codes::kInstallFailed,
                                             DescribeTooLongPath(longest, instance_name, measured));
}

std::vector<std::pair<FrameworkCategoryKind, CategoryTree>> PayloadCategories(
    const ZipArchive& payload) {
  const ArchiveFiles top_packages = FilesBelow(payload, kPackages);
  std::vector<std::pair<FrameworkCategoryKind, CategoryTree>> categories;
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    ArchiveFiles files = FilesBelow(payload, std::string(FrameworkCategoryName(kind)) + "/");
    if (kind == FrameworkCategoryKind::Framework && !top_packages.empty()) {
      // The packages at the top are the ones installed, with the manifest beside them.
      const ZipEntryInfo* top_manifest = nullptr;
      for (const ZipEntryInfo& entry : payload.Entries()) {
        if (entry.name == kManifest) top_manifest = &entry;
      }
      std::erase_if(files, [&](const auto& file) {
        return StartsWithIgnoreCase(file.first, kPackages) ||
               (top_manifest != nullptr && EqualsIgnoreCase(file.first, kManifest));
      });
      for (const auto& [name, entry] : top_packages) {
        files.emplace_back(std::string(kPackages) + name, entry);
      }
      if (top_manifest != nullptr) files.emplace_back(std::string(kManifest), top_manifest);
    }
    categories.emplace_back(kind, TreeOf(payload, std::move(files)));
  }
  return categories;
}

}  // namespace morvantel::core::framework
