#include "frontend/instance_run_lock.h"

#include <utility>

#include "common/fs/file_system.h"
#include "common/instance_layout/instance_name.h"
#include "common/instance_layout/setup_run_files.h"
#include "common/time/date_time.h"
#include "frontend/run_lock_holder.h"

namespace morvantel::frontend {

namespace fs = std::filesystem;

common::errors::Parsed<InstanceNameRunLock, std::string> InstanceNameRunLock::Take(
    const fs::path& program_data_folder, const common::instance_layout::InstanceName& instance_name,
    std::string_view verb, std::optional<std::string_view> install_dir,
    common::time::Clock& clock) {
  const fs::path file =
      common::instance_layout::InstanceRunLockFile(program_data_folder, instance_name);
  std::optional<platform::ExclusiveFileLock> lock =
      platform::ExclusiveFileLock::Take(file, clock, kWait, kPollInterval);
  if (!lock) {
    return DescribeRefusal(instance_name.Text(), platform::ExclusiveFileLock::ReadHolder(file));
  }
  std::string started = common::time::FormatSetupLogTime(clock.UtcNowTicks());
  lock->WriteHolder(RunLockHolderRecord(verb, started, install_dir));
  // The folder above "instance-runs": the program's own folder in ProgramData.
  fs::path program_folder = file.parent_path().parent_path();
  return InstanceNameRunLock(std::move(*lock), std::move(program_folder), file.stem().string(),
                             std::string(verb), std::move(started));
}

std::string InstanceNameRunLock::DescribeRefusal(std::string_view instance_name,
                                                 std::string_view holder_record) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kWait).count();
  return "Another setup run is working on instance '" + std::string(instance_name) +
         "': " + DescribeRunLockHolder(holder_record) + ". This run waited " +
         std::to_string(seconds) +
         " seconds for it and changed nothing; run it again once that run has ended.";
}

InstanceNameRunLock::InstanceNameRunLock(platform::ExclusiveFileLock lock, fs::path program_folder,
                                         std::string key, std::string verb, std::string started)
    : lock_(std::move(lock)),
      program_folder_(std::move(program_folder)),
      key_(std::move(key)),
      verb_(std::move(verb)),
      started_(std::move(started)) {}

InstanceNameRunLock::InstanceNameRunLock(InstanceNameRunLock&& other) noexcept
    : lock_(std::move(other.lock_)),
      program_folder_(std::move(other.program_folder_)),
      key_(std::move(other.key_)),
      verb_(std::move(other.verb_)),
      started_(std::move(other.started_)),
      held_(std::exchange(other.held_, false)) {}

InstanceNameRunLock& InstanceNameRunLock::operator=(InstanceNameRunLock&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::move(other.lock_);
    program_folder_ = std::move(other.program_folder_);
    key_ = std::move(other.key_);
    verb_ = std::move(other.verb_);
    started_ = std::move(other.started_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

InstanceNameRunLock::~InstanceNameRunLock() {
  Release();
}

bool InstanceNameRunLock::Guards(const common::instance_layout::InstanceName& instance_name) const {
  const fs::path file =
      common::instance_layout::InstanceRunLockFile(program_folder_.parent_path(), instance_name);
  return held_ && file.stem().string() == key_;
}

void InstanceNameRunLock::RecordInstallDir(std::string_view install_dir) {
  if (held_) lock_.WriteHolder(RunLockHolderRecord(verb_, started_, install_dir));
}

void InstanceNameRunLock::Release() {
  if (!held_) return;
  held_ = false;
  const fs::path runs_folder = lock_.file().parent_path();
  lock_.Release();
  // Another run of another name may have made them and be gone already; they are the
  // program's own, and an empty one is no one's.
  common::fs::FileSystem& files = common::fs::Files();
  for (const fs::path& folder : {runs_folder, program_folder_}) {
    try {
      if (files.Status(folder).type() != fs::file_type::directory) break;
      if (!files.Remove(folder)) break;  // only when empty
    } catch (const fs::filesystem_error&) {
      break;
    }
  }
}

}  // namespace morvantel::frontend
