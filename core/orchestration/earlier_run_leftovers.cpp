#include "core/orchestration/earlier_run_leftovers.h"

#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/path_safety.h"
#include "common/instance_layout/console_shortcut.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/setup_run_files.h"
#include "core/framework/staged_pool.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

using common::instance_layout::InstanceLayout;
using logging::ReportTo;
namespace layout_names = common::instance_layout::layout_names;

constexpr std::string_view kAtomicTemporaryMark = ".tmp-";

void ReportLeftoverRemoved(const fs::path& path, logging::ProgressSink* progress) {
  ReportTo(progress, "Removed what an earlier, interrupted run left: " + path.string());
}

void ReportLeftoverKept(const fs::path& path, const std::error_code& error,
                        logging::ProgressSink* progress) {
  ReportTo(progress, "[warn] Could not remove what an earlier, interrupted run left at " +
                         path.string() + ": " + error.message());
}

void RemoveLeftover(const fs::path& path, logging::ProgressSink* progress) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    ReportLeftoverKept(path, error, progress);
    return;
  }
  ReportLeftoverRemoved(path, progress);
}

std::vector<fs::path> StagingPools(const fs::path& version_dir) {
  std::vector<fs::path> pools;
  std::error_code error;
  for (fs::directory_iterator it(version_dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(framework::StagedPool::kFolderPrefix) && it->is_directory(error) &&
        !common::fs::IsLink(it->path())) {
      pools.push_back(it->path());
    }
  }
  return pools;
}

// The temporary files of atomic writes directly in the folder whose target's name the
// predicate accepts. Only that folder is listed, and only plain files are taken.
std::vector<fs::path> AtomicWriteTemporariesIn(
    const fs::path& folder, const std::function<bool(std::string_view)>& is_target) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t mark = name.rfind(kAtomicTemporaryMark);
    if (mark == std::string::npos || mark == 0) continue;
    const std::string_view target = std::string_view(name).substr(0, mark);
    if (!is_target(target) || !common::fs::IsAtomicWriteTemporaryOf(name, target)) continue;
    std::error_code status_error;
    if (fs::is_regular_file(it->symlink_status(status_error))) files.push_back(it->path());
  }
  return files;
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

}  // namespace

void RemoveEarlierRunLeftovers(const fs::path& install_dir, std::string_view instance_name,
                               const fs::path& temp_folder,
                               const std::optional<fs::path>& desktop_folder,
                               logging::ProgressSink* progress) {
  const InstanceLayout layout(install_dir, instance_name);
  const fs::path version_dir = layout.InstanceSubfolder(layout_names::kVersionFolder);
  if (!common::fs::PassesThroughLink(install_dir, version_dir)) {
    for (const fs::path& pool : StagingPools(version_dir)) RemoveLeftover(pool, progress);
  }

  std::vector<fs::path> temporaries;
  const auto add = [&temporaries](std::vector<fs::path> found) {
    temporaries.insert(temporaries.end(), found.begin(), found.end());
  };
  for (const auto& [folder, names] : AtomicWriteFolders(layout)) {
    add(AtomicWriteTemporariesIn(folder, [&names](std::string_view target) {
      for (const std::string& name : names) {
        if (name == target) return true;
      }
      return false;
    }));
  }
  const fs::path sites = layout.InstanceSubfolder(layout_names::kSitesFolder);
  if (!common::fs::PassesThroughLink(install_dir, sites)) {
    add(AtomicWriteTemporariesIn(sites, InstanceLayout::IsSiteRegistryEntryFileName));
  }
  if (desktop_folder) {
    const std::string shortcut = common::instance_layout::ShortcutFileName(layout.InstanceName());
    add(AtomicWriteTemporariesIn(
        *desktop_folder, [&shortcut](std::string_view target) { return target == shortcut; }));
  }
  for (const fs::path& file : temporaries) RemoveLeftover(file, progress);

  const fs::path staging = common::instance_layout::OfflineStagingFolder(temp_folder, install_dir,
                                                                         layout.InstanceName());
  std::error_code error;
  if (common::instance_layout::RemoveOfflineStagingFolder(temp_folder, install_dir,
                                                          layout.InstanceName(), error)) {
    if (error) {
      ReportLeftoverKept(staging, error, progress);
    } else {
      ReportLeftoverRemoved(staging, progress);
    }
  }
}

}  // namespace morvantel::core::orchestration
