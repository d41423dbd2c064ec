#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/time/clock.h"
#include "core/errors/refusal.h"
#include "frontend/instance_run_lock.h"
#include "frontend/run_lock.h"

namespace morvantel::frontend {

// The run locks of one run of a verb ("install", "uninstall", "retry-register"), taken the
// same way by all of them: the machine-wide lock of the instance's name first, then the
// installation folder's, each refused with the same words, every failure to make a lock
// file caught and named. Released in the reverse order of taking.
//
// A lock not taken is refused with exit code 1, the run having changed nothing: as
// "RUN_IN_PROGRESS" when another run holds it (HeldByAnotherRun), and under the verb's own
// failure code when its file could not be made. The verb adds its setup-log line.
class VerbRunLocks {
 public:
  VerbRunLocks(std::string verb, std::string_view unmade_lock_code, common::time::Clock& clock);
  VerbRunLocks(const VerbRunLocks&) = delete;
  VerbRunLocks& operator=(const VerbRunLocks&) = delete;
  ~VerbRunLocks();

  // Takes the lock of the instance's name (normalised by the install's rule) on the
  // machine whose ProgramData folder is given, recording the folder the run works in when
  // it is known; the refusal when another run holds it or it cannot be made.
  std::optional<core::errors::Refusal> TakeName(
      const std::filesystem::path& program_data_folder,
      const common::instance_layout::InstanceName& instance_name,
      std::optional<std::string_view> install_dir);
  // Takes the installation folder's lock; the refusal when another run holds it or it
  // cannot be made.
  std::optional<core::errors::Refusal> TakeFolder(const std::filesystem::path& install_dir);

  // Whether the refusal of a lock says that another run holds it.
  static bool HeldByAnotherRun(const core::errors::Refusal& refusal);

  // Whether the name's lock is held and guards that name; whether the folder's lock is held
  // for that folder.
  bool GuardsName(const common::instance_layout::InstanceName& instance_name) const;
  bool GuardsFolder(const std::filesystem::path& install_dir) const;

  // The locks held, or nothing.
  InstanceNameRunLock* NameLock() { return name_ ? &*name_ : nullptr; }
  InstallFolderRunLock* FolderLock() { return folder_ ? &*folder_ : nullptr; }

  void ReleaseFolder();
  // The folder's, then the name's.
  void ReleaseAll();

  // "The run lock <file> could not be taken: <error>. The <verb> changed nothing; run it
  // again once the lock file can be made." The error is the system's words for it, and the
  // path it names when that is another than the lock file.
  static std::string DescribeUnmadeLock(std::string_view verb, const std::filesystem::path& file,
                                        const std::exception& failure);

 private:
  core::errors::Refusal Refused(std::string_view code, std::string message) const;

  std::string verb_;
  std::string unmade_lock_code_;
  common::time::Clock& clock_;
  std::optional<InstanceNameRunLock> name_;
  std::optional<InstallFolderRunLock> folder_;
  std::filesystem::path folder_path_;
};

}  // namespace morvantel::frontend
