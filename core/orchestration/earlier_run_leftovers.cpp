#include "core/orchestration/earlier_run_leftovers.h"

#include <string>
#include <system_error>
#include <vector>

#include "common/fs/atomic_file.h"
#include "common/fs/path_safety.h"
#include "common/instance_layout/setup_run_files.h"
#include "core/framework/staged_pool.h"

namespace morvantel::core::orchestration {

namespace fs = std::filesystem;

namespace {

using logging::ReportTo;

void RemoveLeftover(const fs::path& path, logging::ProgressSink* progress) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    ReportTo(progress, "[warn] Could not remove what an earlier, interrupted run left at " +
                           path.string() + ": " + error.message());
    return;
  }
  ReportTo(progress, "Removed what an earlier, interrupted run left: " + path.string());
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

// The temporary files of atomic writes below the installation folder. Links are not
// followed, and the folders of other instances are theirs to clean.
std::vector<fs::path> AtomicWriteTemporaries(const fs::path& install_dir,
                                             const fs::path& instances_dir,
                                             const fs::path& own_instance_dir) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator it(install_dir, fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code status_error;
    const fs::file_status status = it->symlink_status(status_error);
    if (fs::is_directory(status)) {
      if (path.parent_path() == instances_dir && path != own_instance_dir) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (fs::is_regular_file(status) &&
        common::fs::IsAtomicWriteTemporary(path.filename().string())) {
      files.push_back(path);
    }
  }
  return files;
}

}  // namespace

void RemoveEarlierRunLeftovers(const fs::path& install_dir, std::string_view instance_name,
                               const fs::path& temp_folder, logging::ProgressSink* progress) {
  const fs::path instances_dir = install_dir / "Apps" / "Instance";
  const fs::path own_instance_dir = instances_dir / std::string(instance_name);
  for (const fs::path& pool : StagingPools(own_instance_dir / "Version")) {
    RemoveLeftover(pool, progress);
  }
  for (const fs::path& file :
       AtomicWriteTemporaries(install_dir, instances_dir, own_instance_dir)) {
    RemoveLeftover(file, progress);
  }
  const fs::path staging =
      common::instance_layout::OfflineStagingFolder(temp_folder, install_dir, instance_name);
  std::error_code error;
  if (fs::exists(fs::symlink_status(staging, error))) RemoveLeftover(staging, progress);
}

}  // namespace morvantel::core::orchestration
