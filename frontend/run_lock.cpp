/*
 * Turns an exclusive lock on one file under the installation folder into a guard for a whole run.
 * Take waits for the lock and then leaves a record of the running process in the file; a run that
 * cannot get it reads that record back and words its refusal from it.
 */
#include "frontend/run_lock.h"

#include <utility>

#include "common/fs/file_system.h"
#include "common/instance_layout/setup_run_files.h"
#include "frontend/run_lock_holder.h"

namespace morvantel::frontend {

namespace fs = std::filesystem;

common::errors::Parsed<InstallFolderRunLock, std::string> InstallFolderRunLock::Take(
    const fs::path& install_dir, std::string_view verb, common::time::Clock& clock) {
  const fs::path file = common::instance_layout::RunLockFile(install_dir);
  std::optional<platform::ExclusiveFileLock> lock =
      platform::ExclusiveFileLock::Take(file, clock, kWait, kPollInterval);
  if (!lock) return DescribeRefusal(install_dir, platform::ExclusiveFileLock::ReadHolder(file));
  // Written only once the lock is held, so a run that is refused in between may find no process id
  // yet; DescribeRunLockHolder has a wording for that.
  lock->WriteHolder(RunLockHolderRecord(verb, clock));
  return InstallFolderRunLock(std::move(*lock));
}

void InstallFolderRunLock::ReleaseAndPruneEmptiedFolders(bool may_remove_install_folder) {
  const fs::path setup_folder = lock_.file().parent_path();
  lock_.Release();
  common::fs::FileSystem& files = common::fs::Files();
  try {
    // A setup folder that is still there keeps its parent from being empty, so the parent is tried
    // only after the first removal reports success.
    if (!files.Remove(setup_folder) || !may_remove_install_folder) return;  // only when empty
    files.Remove(setup_folder.parent_path());
  } catch (const fs::filesystem_error&) {
    // A folder that holds more than the lock stays.
  }
}

std::string InstallFolderRunLock::DescribeRefusal(const fs::path& install_dir,
                                                  std::string_view holder_record) {
  const std::string holder = DescribeRunLockHolder(holder_record);
  // The cast drops fractions: 5000 ms reads as 5 seconds, and so would 5500 ms.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
  return "Another setup run is working in '" + install_dir.string() + "': " + holder +
         ". This run waited " + std::to_string(seconds) +
         " seconds for it and changed nothing; run it again once that run has ended.";
}

}  // namespace morvantel::frontend
