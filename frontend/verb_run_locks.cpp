/*
 * Keeps at most one name lock and one folder lock for a run, each in an optional that is filled
 * only when its take succeeded. Both takes go the same way: give up the lock held before, try, and
 * turn a lock held elsewhere or a thrown std::exception into a refusal. An empty result therefore
 * means that the lock is held. Nothing here checks that the name is taken before the folder; that
 * order is left to the caller.
 */
#include "frontend/verb_run_locks.h"

#include <exception>
#include <utility>

#include "common/fs/path_safety.h"
#include "common/instance_layout/setup_run_files.h"
#include "core/errors/result_codes.h"

namespace morvantel::frontend {

namespace fs = std::filesystem;
namespace result_codes = core::errors::result_codes;

VerbRunLocks::VerbRunLocks(std::string verb, std::string_view unmade_lock_code,
                           common::time::Clock& clock)
    : verb_(std::move(verb)), unmade_lock_code_(unmade_lock_code), clock_(clock) {}

VerbRunLocks::~VerbRunLocks() {
  ReleaseAll();
}

std::optional<core::errors::Refusal> VerbRunLocks::TakeName(
    const fs::path& program_data_folder, const common::instance_layout::InstanceName& instance_name,
    std::optional<std::string_view> install_dir) {
  // An earlier lock is given up before the try, so after a refusal no name is held, not even the
  // one held before.
  name_.reset();
  try {
    auto taken =
        InstanceNameRunLock::Take(program_data_folder, instance_name, verb_, install_dir, clock_);
    if (!taken) return Refused(result_codes::kRunInProgress, taken.Refusal());
    name_ = std::move(*taken);
  } catch (const std::exception& failure) {
    return Refused(
        unmade_lock_code_,
        DescribeUnmadeLock(
            verb_, common::instance_layout::InstanceRunLockFile(program_data_folder, instance_name),
            failure));
  }
  return std::nullopt;
}

std::optional<core::errors::Refusal> VerbRunLocks::TakeFolder(const fs::path& install_dir) {
  folder_.reset();
  try {
    auto taken = InstallFolderRunLock::Take(install_dir, verb_, clock_);
    if (!taken) return Refused(result_codes::kRunInProgress, taken.Refusal());
    folder_ = std::move(*taken);
  } catch (const std::exception& failure) {
    return Refused(
        unmade_lock_code_,
        DescribeUnmadeLock(verb_, common::instance_layout::RunLockFile(install_dir), failure));
  }
  // Set only once the lock is held, since GuardsFolder compares against it.
  folder_path_ = install_dir;
  return std::nullopt;
}

bool VerbRunLocks::HeldByAnotherRun(const core::errors::Refusal& refusal) {
  return refusal.code == result_codes::kRunInProgress;
}

core::errors::Refusal VerbRunLocks::Refused(std::string_view code, std::string message) const {
  // Both kinds of refusal carry the same exit code; only the refusal's code tells them apart,
  // which is what HeldByAnotherRun reads.
  return core::errors::Refusal::Of(code, std::move(message))
      .WithExitCode(core::errors::exit_codes::kFailed);
}

bool VerbRunLocks::GuardsName(const common::instance_layout::InstanceName& instance_name) const {
  return name_ && name_->Guards(instance_name);
}

bool VerbRunLocks::GuardsFolder(const fs::path& install_dir) const {
  // The lock is tested first because folder_path_ keeps its last value after a release.
  return folder_ && common::fs::SameFolder(folder_path_, install_dir);
}

void VerbRunLocks::ReleaseFolder() {
  folder_.reset();
}

void VerbRunLocks::ReleaseAll() {
  // Resetting an empty optional does nothing, so this may follow ReleaseFolder or run twice.
  folder_.reset();
  name_.reset();
}

std::string VerbRunLocks::DescribeUnmadeLock(std::string_view verb, const fs::path& file,
                                             const std::exception& failure) {
  std::string error = failure.what();
  // A filesystem error gives its bare system message, since the sentence already names the lock
  // file; a path is added only when it differs, such as a parent folder.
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
