#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors/parsed.h"
#include "common/instance_layout/instance_name.h"
#include "common/time/clock.h"
#include "frontend/run_lock.h"
#include "platform/file_lock/exclusive_file_lock.h"

namespace morvantel::frontend {

// One run at a time per instance name on the machine. An instance's Windows services,
// IIS site and pool are named after it machine-wide, whichever installation folder holds
// its files, so two runs of one name in two folders would register the same services
// over each other. Install, reinstall and uninstall hold this lock beside the folder's
// own (InstallFolderRunLock), and take it first. The lock file lies in the program's own
// folder of the machine's ProgramData (common/instance_layout/setup_run_files.h); it and
// the folders it needed go when it is released.
class InstanceNameRunLock {
 public:
  // As long as the folder's lock waits for a run that is just ending.
  static constexpr std::chrono::milliseconds kWait = InstallFolderRunLock::kWait;
  static constexpr std::chrono::milliseconds kPollInterval = InstallFolderRunLock::kPollInterval;

  // Takes the lock of the instance name (normalised by the install's rule; letter case
  // does not count) for the verb, records this process and the installation folder it
  // works in, and holds it until the object is destroyed or Release is called. When another
  // run still holds it after the wait (every pause through the clock), the refusal that
  // names that run. Throws std::filesystem::filesystem_error when the lock file cannot be
  // made.
  static common::errors::Parsed<InstanceNameRunLock, std::string> Take(
      const std::filesystem::path& program_data_folder,
      const common::instance_layout::InstanceName& instance_name, std::string_view verb,
      std::optional<std::string_view> install_dir, common::time::Clock& clock);

  // The refusal for a name whose lock another run holds, from that run's record.
  static std::string DescribeRefusal(std::string_view instance_name,
                                     std::string_view holder_record);

  // Whether this lock guards the instance of that name (after normalisation, ignoring case).
  bool Guards(const common::instance_layout::InstanceName& instance_name) const;

  // Records the installation folder the run works in, once it is settled.
  void RecordInstallDir(std::string_view install_dir);

  // Lets go, and removes the lock's folders (the program's own in ProgramData) that are
  // left empty, whichever run made them. Once only.
  void Release();

  InstanceNameRunLock(InstanceNameRunLock&& other) noexcept;
  InstanceNameRunLock& operator=(InstanceNameRunLock&& other) noexcept;
  InstanceNameRunLock(const InstanceNameRunLock&) = delete;
  InstanceNameRunLock& operator=(const InstanceNameRunLock&) = delete;
  // Release.
  ~InstanceNameRunLock();

 private:
  InstanceNameRunLock(platform::ExclusiveFileLock lock, std::filesystem::path program_folder,
                      std::string key, std::string verb, std::string started);

  platform::ExclusiveFileLock lock_;
  // "<ProgramData>/morvantel-setup": pruned up to it, never above.
  std::filesystem::path program_folder_;
  // The lock file's name: the folded name it guards.
  std::string key_;
  std::string verb_;
  std::string started_;
  bool held_ = true;
};

}  // namespace morvantel::frontend
