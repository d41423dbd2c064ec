/*
 * Sweeps away what killed runs left in an installation folder. The sweep first collects the full
 * list of leftover files, then puts each through one remover that turns a filesystem failure into
 * a warning line and a false result, so one stuck file does not stop the rest. The registration
 * queue comes last and separately, because it goes only when it is empty and not behind a link.
 * The caller must already hold the folder's run lock, since nothing here checks whether a run is
 * still using these files.
 */
#include "core/install_folder/folder_run_leftovers.h"

#include <string>
#include <vector>

#include "common/fs/file_system.h"
#include "common/fs/path_safety.h"
#include "common/instance_layout/instance_layout.h"
#include "common/instance_layout/run_leftover_files.h"
#include "core/registration/retry_queue.h"

namespace morvantel::core::install_folder {

namespace fs = std::filesystem;
using logging::ReportTo;

void ReportRunLeftoverRemoved(const fs::path& path, logging::ProgressSink* progress) {
  ReportTo(progress, "Removed what an earlier, interrupted run left: " + path.string());
}

void ReportRunLeftoverKept(const fs::path& path, const std::error_code& error,
                           logging::ProgressSink* progress) {
  ReportTo(progress, "[warn] Could not remove what an earlier, interrupted run left at " +
                         path.string() + ": " + error.message());
}

// Only filesystem errors are turned into a warning; an exception of another type leaves this
// function and ends the caller's sweep.
bool RemoveRunLeftover(const fs::path& path, logging::ProgressSink* progress) {
  try {
    common::fs::Files().RemoveTree(path);
  } catch (const fs::filesystem_error& failure) {
    ReportRunLeftoverKept(path, failure.code(), progress);
    return false;
  }
  ReportRunLeftoverRemoved(path, progress);
  return true;
}

bool RemoveFolderRunLeftovers(const fs::path& install_dir,
                              const common::instance_layout::InstanceLayout* instance,
                              logging::ProgressSink* progress) {
  std::vector<fs::path> leftovers = common::instance_layout::FolderRunLeftoverFiles(install_dir);
  // A run of no instance holds the folder's lock all the same: no instance's record is being
  // written, so what any of them left is as dead as the rest.
  for (fs::path& file : instance != nullptr
                            ? common::instance_layout::InstanceRecordLeftoverFiles(*instance)
                            : common::instance_layout::InstanceRecordLeftoverFilesIn(install_dir)) {
    leftovers.push_back(std::move(file));
  }
  bool removed = false;
  // The removal stands left of the || on purpose: with the operands swapped, the first success
  // would short-circuit the calls for all later files.
  for (const fs::path& file : leftovers) removed = RemoveRunLeftover(file, progress) || removed;
  const fs::path queue =
      common::instance_layout::InstallFolderLayout(install_dir).RegisterQueuePath();
  // Reached through a link it would be another tree's file.
  if (common::fs::PassesThroughLink(install_dir, queue)) return removed;
  // A false result reports nothing here. A filesystem error is only warned about, so the result
  // still tells whether the files above were removed.
  try {
    if (registration::RemoveEmptiedQueue(queue)) {
      ReportTo(progress, "Removed the registration queue " + queue.string() +
                             ": it holds no registration any more.");
      return true;
    }
  } catch (const fs::filesystem_error& failure) {
    ReportTo(progress, "[warn] Could not remove the registration queue " + queue.string() +
                           ", which holds no registration any more: " + failure.code().message());
  }
  return removed;
}

}  // namespace morvantel::core::install_folder
