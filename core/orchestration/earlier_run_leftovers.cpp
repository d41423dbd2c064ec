#include "core/orchestration/earlier_run_leftovers.h"

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/instance_layout/console_shortcut.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/run_folder_names.h"
#include "common/instance_layout/setup_run_files.h"
#include "core/framework/install_swap.h"
#include "core/framework/instance_framework_paths.h"
#include "core/framework/staged_pool.h"
#include "core/install_folder/folder_run_leftovers.h"
#include "core/store/version_folder_sibling.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

using common::instance_layout::InstanceLayout;
using logging::ReportTo;
namespace layout_names = common::instance_layout::layout_names;

using install_folder::RemoveRunLeftover;
using install_folder::ReportRunLeftoverKept;
using install_folder::ReportRunLeftoverRemoved;

// The folder's entries; none when it cannot be listed.
std::vector<common::fs::FolderEntry> EntriesOf(const fs::path& folder) {
  try {
    return common::fs::Files().List(folder);
  } catch (const fs::filesystem_error&) {
    return {};
  }
}

std::vector<fs::path> StagingPools(const fs::path& version_dir) {
  std::vector<fs::path> pools;
  for (const common::fs::FolderEntry& entry : EntriesOf(version_dir)) {
    // The entry's own status: a link to a folder is not a pool of this tree.
    if (entry.path.filename().string().starts_with(framework::StagedPool::kFolderPrefix) &&
        fs::is_directory(entry.status)) {
      pools.push_back(entry.path);
    }
  }
  return pools;
}

// The folders below the installation folder whose atomic writes' temporaries are looked
// for, each with the names of the files written there. A folder reached through a link
// is another tree's, and is left alone.
std::map<fs::path, std::vector<std::string>> AtomicWriteFolders(const InstanceLayout& layout) {
  std::map<fs::path, std::vector<std::string>> folders;
  for (const fs::path& file : layout.AtomicallyWrittenFiles()) {
    if (common::fs::PassesThroughLink(layout.InstallDir(), file.parent_path())) continue;
    folders[file.parent_path()].push_back(file.filename().string());
  }
  return folders;
}

// The installation folder's host folders, as the framework installs swap them.
std::vector<fs::path> SwappedHostFolders(
    const fs::path& install_dir, const common::instance_layout::InstanceName& instance_name) {
  const auto paths = framework::InstanceFrameworkPaths::For(install_dir, instance_name);
  std::vector<fs::path> folders;
  for (framework::FrameworkCategoryKind kind : framework::kAllFrameworkCategories) {
    if (kind != framework::FrameworkCategoryKind::Framework) {
      folders.push_back(paths.CategoryDirectory(kind));
    }
  }
  return folders;
}

// A host folder's swap that a killed run left is undone, or finished, as its record says.
void SettleInterruptedSwaps(const fs::path& install_dir,
                            const common::instance_layout::InstanceName& instance_name,
                            logging::ProgressSink* progress) {
  for (const fs::path& host : SwappedHostFolders(install_dir, instance_name)) {
    if (common::fs::PassesThroughLink(install_dir, host)) continue;
    try {
      framework::InstallLayoutRouter::SettleInterruptedSwap(host, install_dir, progress);
    } catch (const std::exception& failure) {
      ReportTo(progress, "[warn] Could not settle the swap of " + host.string() +
                             " that an earlier, interrupted run left: " + failure.what());
    }
  }
}

// The online install's staging folders, directly in the installation folder.
std::vector<fs::path> InstallStagingFolders(const fs::path& install_dir) {
  std::vector<fs::path> folders;
  for (const common::fs::FolderEntry& entry : EntriesOf(install_dir)) {
    if (common::instance_layout::IsInstallStagingFolderName(entry.path.filename().string()) &&
        fs::is_directory(entry.status)) {
      folders.push_back(entry.path);
    }
  }
  return folders;
}

// The folders a killed run left: the online install's staging, the staging pools and the
// store applications' staging folders.
std::vector<fs::path> KilledRunFolders(const InstanceLayout& layout) {
  std::vector<fs::path> folders = InstallStagingFolders(layout.InstallDir());
  const fs::path version_dir = layout.InstanceSubfolder(layout_names::kVersionFolder);
  if (!common::fs::PassesThroughLink(layout.InstallDir(), version_dir)) {
    for (fs::path& pool : StagingPools(version_dir)) folders.push_back(std::move(pool));
  }
  if (!common::fs::PassesThroughLink(layout.InstallDir(), layout.InstanceDir())) {
    for (fs::path& attempt : store::KilledAttemptStagingFolders(layout.InstanceDir())) {
      folders.push_back(std::move(attempt));
    }
  }
  return folders;
}

// The temporaries of the atomic writes a killed run was in.
std::vector<fs::path> AtomicWriteTemporaries(const InstanceLayout& layout,
                                             const std::optional<fs::path>& desktop_folder) {
  std::vector<fs::path> temporaries;
  const auto add = [&temporaries](std::vector<fs::path> found) {
    temporaries.insert(temporaries.end(), found.begin(), found.end());
  };
  for (const auto& [folder, names] : AtomicWriteFolders(layout)) {
    add(common::fs::AtomicWriteTemporariesIn(folder, [&names](std::string_view target) {
      for (const std::string& name : names) {
        if (name == target) return true;
      }
      return false;
    }));
  }
  const fs::path sites = layout.InstanceSubfolder(layout_names::kSitesFolder);
  if (!common::fs::PassesThroughLink(layout.InstallDir(), sites)) {
    add(common::fs::AtomicWriteTemporariesIn(sites, InstanceLayout::IsSiteRegistryEntryFileName));
  }
  if (desktop_folder) {
    const std::string shortcut = common::instance_layout::ShortcutFileName(layout.InstanceName());
    add(common::fs::AtomicWriteTemporariesIn(
        *desktop_folder, [&shortcut](std::string_view target) { return target == shortcut; }));
  }
  return temporaries;
}

void RemoveOfflineStaging(const InstanceLayout& layout, const fs::path& temp_folder,
                          logging::ProgressSink* progress) {
  const fs::path staging = common::instance_layout::OfflineStagingFolder(
      temp_folder, layout.InstallDir(), layout.InstanceName());
  std::error_code error;
  if (common::instance_layout::RemoveOfflineStagingFolder(temp_folder, layout.InstallDir(),
                                                          layout.InstanceName(), error)) {
    if (error) {
      ReportRunLeftoverKept(staging, error, progress);
    } else {
      ReportRunLeftoverRemoved(staging, progress);
    }
  }
}

}  // namespace

void RemoveEarlierRunLeftovers(const fs::path& install_dir,
                               const common::instance_layout::InstanceName& instance_name,
                               const fs::path& temp_folder,
                               const std::optional<fs::path>& desktop_folder,
                               logging::ProgressSink* progress) {
  const InstanceLayout layout(install_dir, instance_name);
  SettleInterruptedSwaps(install_dir, layout.Name(), progress);
  for (const fs::path& folder : KilledRunFolders(layout)) RemoveRunLeftover(folder, progress);
  for (const fs::path& file : AtomicWriteTemporaries(layout, desktop_folder)) {
    RemoveRunLeftover(file, progress);
  }
  // The installation folder's own, whichever run of which verb left them.
  install_folder::RemoveFolderRunLeftovers(install_dir, &layout, progress);
  RemoveOfflineStaging(layout, temp_folder, progress);
}

}  // namespace morvantel::core::orchestration
