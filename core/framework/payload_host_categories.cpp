#include "core/framework/payload_host_categories.h"

#include <string>
#include <string_view>

#include "common/archive/entry_names.h"
#include "common/archive/zip_archive.h"
#include "common/fs/file_system.h"
#include "common/fs/path_text.h"
#include "core/framework/host_files.h"
#include "core/framework/instance_pool_router.h"
#include "core/framework/payload_materializer.h"

namespace morvantel::core::framework {

namespace {

namespace fs = std::filesystem;

constexpr FrameworkCategoryKind kHostCategoryKinds[] = {FrameworkCategoryKind::ApplicationService,
                                                        FrameworkCategoryKind::WorkflowService,
                                                        FrameworkCategoryKind::Web};

// Whether the payload entry's landing lies in a host category's folder, as the offline
// install reads the payload's categories (by their exact names).
bool LandsInHostCategory(std::string_view landing) {
  for (FrameworkCategoryKind kind : kHostCategoryKinds) {
    if (landing.starts_with(std::string(FrameworkCategoryName(kind)) + "/")) return true;
  }
  return false;
}

void UnpackHostCategoryEntries(const common::archive::ZipArchive& archive, const fs::path& root) {
  common::archive::RefuseEntriesWindowsCannotPlace(archive);
  for (const common::archive::LandingEntry& entry :
       common::archive::LandingEntriesBelow(archive, root)) {
    if (entry.folder || entry.entry->kind != common::archive::ZipEntryKind::File ||
        !LandsInHostCategory(entry.landing)) {
      continue;
    }
    const fs::path target = root / common::fs::PathFromUtf8(entry.landing);
    common::fs::Files().CreateFolders(target.parent_path());
    archive.WriteToFile(*entry.entry, target, /*overwrite=*/true);
  }
}

}  // namespace

std::map<FrameworkCategoryKind, fs::path> UnpackPayloadHostCategories(const fs::path& payload,
                                                                      const fs::path& folder) {
  const fs::path root = fs::absolute(folder).lexically_normal();
  common::fs::Files().CreateFolders(root);
  {
    const common::archive::ZipArchive archive = common::archive::ZipArchive::Open(payload);
    UnpackHostCategoryEntries(archive, root);
  }
  std::map<FrameworkCategoryKind, fs::path> sources;
  for (FrameworkCategoryKind kind : kHostCategoryKinds) {
    const fs::path category = root / common::fs::PathFromUtf8(FrameworkCategoryName(kind));
    if (!host_files::ReachesFolder(category)) continue;
    const auto layout =
        FrameworkPayloadMaterializer::ReadPayloadLayout(category / "manifest.json", nullptr);
    if (FrameworkPayloadMaterializer::RoutesPackages(layout)) {
      common::fs::Files().CreateFolders(category / "Binaries");
      FrameworkPayloadMaterializer::Materialize(category / "NuGetPackages", category / "Binaries",
                                                layout, nullptr);
    }
    sources[kind] = InstancePoolRouter::ResolveBinariesDir(category);
  }
  return sources;
}

}  // namespace morvantel::core::framework
