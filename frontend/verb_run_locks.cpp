#include "frontend/verb_run_locks.h"

#include <exception>
#include <utility>

#include "common/fs/path_safety.h"
#include "common/instance_layout/setup_run_files.h"

namespace morvantel::frontend {

namespace fs = std::filesystem;

VerbRunLocks::VerbRunLocks(std::string verb, common::time::Clock& clock)
    : verb_(std::move(verb)), clock_(clock) {}

VerbRunLocks::~VerbRunLocks() {
  ReleaseAll();
}

std::optional<RunLockRefusal> VerbRunLocks::TakeName(const fs::path& program_data_folder,
    const common::instance_layout::InstanceName& instance_name,
    std::optional<std::string_view> install_dir) {
  name_.reset();
  RunLockRefusal refusal;
  try {
    name_ = InstanceNameRunLock::Take(program_data_folder, instance_name, verb_, install_dir,
                                      clock_, refusal.message);
  } catch (const std::exception& failure) {
    refusal.held_by_another_run = false;
    refusal.message = DescribeUnmadeLock(
        verb_, common::instance_layout::InstanceRunLockFile(program_data_folder, instance_name),
        failure);
  }
  if (name_) return std::nullopt;
  return refusal;
}

std::optional<RunLockRefusal> VerbRunLocks::TakeFolder(const fs::path& install_dir) {
  folder_.reset();
  RunLockRefusal refusal;
  try {
    folder_ = InstallFolderRunLock::Take(install_dir, verb_, clock_, refusal.message);
  } catch (const std::exception& failure) {
    refusal.held_by_another_run = false;
    refusal.message =
        DescribeUnmadeLock(verb_, common::instance_layout::RunLockFile(install_dir), failure);
  }
  if (!folder_) return refusal;
  folder_path_ = install_dir;
  return std::nullopt;
}

bool VerbRunLocks::GuardsName(const common::instance_layout::InstanceName& instance_name) const {
  return name_ && name_->Guards(instance_name);
}

bool VerbRunLocks::GuardsFolder(const fs::path& install_dir) const {
  return folder_ && common::fs::SameFolder(folder_path_, install_dir);
}

void VerbRunLocks::ReleaseFolder() {
  folder_.reset();
}

void VerbRunLocks::ReleaseAll() {
  folder_.reset();
  name_.reset();
}

std::string VerbRunLocks::DescribeUnmadeLock(std::string_view verb, const fs::path& file,
                                             const std::exception& failure) {
  std::string error = failure.what();
  if (const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&failure)) {
    error = file_error->code().message();
    if (!file_error->path1().empty() && file_error->path1() != file) {
      error += " (" + file_error->path1().string() + ")";
    }
  }
  return "The run lock " + file.string() + " could not be taken: " + error + ". The " +
         std::string(verb) + " changed nothing; run it again once the lock file can be made.";
}

}  // namespace morvantel::frontend
