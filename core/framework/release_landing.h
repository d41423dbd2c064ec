#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/zip_archive.h"
#include "common/fs/longest_windows_path.h"
#include "core/framework/framework_category_kind.h"
#include "core/framework/instance_framework_paths.h"

namespace morvantel::core::framework {

// Where the files of a framework release land below the installation folder, so that an
// install judges the longest path it will write before it writes it, from the release as
// it stands (an archive's central directory, or the unpacked category on disk), the same
// way the framework drivers place it:
//  - a host category's files in the folder its host directory's swap builds, beside the
//    host directory (".building-<host>-<stamp>"), from its "Binaries" (or the category
//    itself without one) and from the packages its recipe routes there;
//  - the Framework category's packages, their libraries and runtime assets in the staged
//    pool ("Version\.staging-pool-<stamp>", its "replaced" folder being the longer of the
//    two it writes), and its prebuilt "NugetLibs" and "runtimes";
// Packages that cannot be opened without unpacking them (compressed inside an archive) are
// judged where they are placed, by the same measure over the unpacked category.

// One category of a release: its files relative to the category's folder, "/"-separated,
// and how to read what the measure reads of them.
struct CategoryTree {
  std::vector<std::string> files;
  // The package file of that name as an archive, when it can be read where it is.
  std::function<std::optional<common::archive::ZipArchive>(const std::string& name)> open_package;
  // The text of that file (the category's "manifest.json"), when it can be read.
  std::function<std::optional<std::string>(const std::string& name)> read_text;

  // The category as the entries of an archive below a prefix ("ApplicationService/" in a
  // payload, "" for a category package); the archive must outlive the tree.
  static CategoryTree InArchive(const common::archive::ZipArchive& archive, std::string prefix);
  // The category as the files below a folder on disk.
  static CategoryTree InFolder(const std::filesystem::path& folder);
};

class ReleaseLanding {
 public:
  // The swap's build folders and the staged pool are named after the run's moment.
  ReleaseLanding(InstanceFrameworkPaths paths, std::int64_t utc_ticks);

  // Considers every file the category's tree makes the install write.
  void MeasureCategory(FrameworkCategoryKind kind, const CategoryTree& tree,
                       common::fs::LongestWindowsPath& longest) const;

  // The files a host category's tree puts into its host directory, relative to it: its
  // "Binaries" (or, without one and without a recipe, the whole category) and what its
  // recipe's packages put there. The provisioning reads the Application Service's.
  static std::vector<std::string> HostFiles(const CategoryTree& tree);

 private:
  InstanceFrameworkPaths paths_;
  std::int64_t utc_ticks_;
};

// The refusal of an install whose longest path is over the limit, for the operator:
// "Install directory '<folder>' leaves too little room for the files the install writes
// below it: the longest, '<path>', is <n> characters long, and Windows allows at most 259 in
// a path. Measured over the install directory (<n> characters), the folders and files of
// instance '<name>'" + measured + ". Choose an install directory of at most <n> characters,
// or a shorter instance name." (or, when no folder is short enough, "No install directory is
// short enough: give the instance a shorter name.").
std::string DescribeTooLongPath(const common::fs::LongestWindowsPath& longest,
                                std::string_view instance_name, std::string_view measured);

// Throws core::errors::InstallationAbortedException code 6 with DescribeTooLongPath when the
// longest path is over the limit.
void RefuseTooLongPath(const common::fs::LongestWindowsPath& longest,
                       std::string_view instance_name, std::string_view measured);

// The offline payload's categories as the offline install reads them: the four category
// folders, with the Framework's packages and manifest from the payload's top when they
// travel there.
std::vector<std::pair<FrameworkCategoryKind, CategoryTree>> PayloadCategories(
    const common::archive::ZipArchive& payload);

}  // namespace morvantel::core::framework
