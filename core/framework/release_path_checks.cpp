#include "core/framework/release_path_checks.h"

#include <string>
#include <string_view>

#include "common/archive/zip_archive.h"
#include "common/fs/path_text.h"
#include "core/framework/host_files.h"
#include "core/framework/release_landing.h"

namespace morvantel::core::framework {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackagesWhereUnpacked =
    " and the release's packages where the install unpacks and places them";

ReleaseLanding LandingOf(const FrameworkInstallServices& services,
                         const InstanceFrameworkPaths& paths) {
  return ReleaseLanding(paths, services.clock->UtcNowTicks());
}

}  // namespace

common::fs::LongestWindowsPath LongestBelowInstallRoot(const FrameworkInstallServices& services,
                                                       const InstanceFrameworkPaths& paths) {
  const fs::path& root = paths.InstallRoot;
  return common::fs::LongestWindowsPath(
      root, services.windows_path ? services.windows_path(root) : root.string());
}

void JudgeDownloadedPackagePaths(const FrameworkInstallServices& services,
                                 const InstanceFrameworkPaths& paths, const fs::path& staging,
                                 const FrameworkDownloads& downloads) {
  common::fs::LongestWindowsPath longest = LongestBelowInstallRoot(services, paths);
  const ReleaseLanding landing = LandingOf(services, paths);
  for (const auto& [kind, download] : downloads) {
    try {
      const common::archive::ZipArchive package =
          common::archive::ZipArchive::Open(download.PackagePath);
      const CategoryTree tree = CategoryTree::InArchive(package, "");
      const std::string unpack = longest.Below(
          staging / common::fs::PathFromUtf8(std::string(FrameworkCategoryName(kind)) + "-unpack"));
      for (const std::string& file : tree.files) longest.ConsiderBelow(unpack, file);
      landing.MeasureCategory(kind, tree, longest);
    } catch (const common::archive::ArchiveError&) {
      // Refused, in its own words, when it is unpacked.
    }
  }
  RefuseTooLongPath(longest, paths.InstanceName.Text(), kPackagesWhereUnpacked);
}

void JudgeUnpackedCategoryPaths(const FrameworkInstallServices& services,
                                const InstanceFrameworkPaths& paths, FrameworkCategoryKind kind,
                                const fs::path& unpack_dir) {
  common::fs::LongestWindowsPath longest = LongestBelowInstallRoot(services, paths);
  const CategoryTree tree = CategoryTree::InFolder(unpack_dir);
  const std::string binaries = longest.Below(unpack_dir / "Binaries");
  for (const std::string& file : ReleaseLanding::HostFiles(tree)) {
    longest.ConsiderBelow(binaries, file);
  }
  LandingOf(services, paths).MeasureCategory(kind, tree, longest);
  RefuseTooLongPath(longest, paths.InstanceName.Text(), kPackagesWhereUnpacked);
}

void JudgeStagedPayloadPaths(const FrameworkInstallServices& services,
                             const InstanceFrameworkPaths& paths, const fs::path& staging,
                             const fs::path& package_dir) {
  common::fs::LongestWindowsPath longest = LongestBelowInstallRoot(services, paths);
  const ReleaseLanding landing = LandingOf(services, paths);
  for (FrameworkCategoryKind kind : kAllFrameworkCategories) {
    const fs::path folder = kind == FrameworkCategoryKind::Framework
                                ? package_dir.parent_path()
                                : staging / common::fs::PathFromUtf8(FrameworkCategoryName(kind));
    if (!host_files::ReachesFolder(folder)) continue;
    landing.MeasureCategory(kind, CategoryTree::InFolder(folder), longest);
  }
  RefuseTooLongPath(longest, paths.InstanceName.Text(),
                    " and the offline payload's files where the install places them");
}

}  // namespace morvantel::core::framework
